// The main thread's time for a settings change from its page (the settings page's
// `settings_change`, through the agent's command table as the agent dispatches it) and for
// "forget this recent item" (`bar_forget_recent`), with the settings file and the usage counts
// written on the calling thread, as the agent wrote them before its file saver (the baseline),
// and through the saver (the agent now). Each change waits, untimed, until the file is written,
// as changes a user makes one after the other do; the two sides take turns in each round, so
// both see the same load on a shared machine.
//
// Three disks: the machine's own; every flush made slow by a test delay, as on a Windows disk
// where a flush takes several to tens of milliseconds; and the machine's own while another
// thread copies a large file and flushes it, over and over.
//
//   settings_save_bench [--rounds N] [--delay MS] [--copy MB]
//
// The files lie in the temporary folder; set TMPDIR to measure another disk.
#include "agent/app/commands.hpp"
#include "agent/core/settings_store.hpp"
#include "agent/launcher/launcher_commands.hpp"
#include "agent/launcher/usage_store.hpp"
#include "base/files.hpp"
#include "base/test_support.hpp"
#include "bench/paired.hpp"
#include "platform/file_save.hpp"
#include "platform/file_saver.hpp"

#include <fmt/format.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <future>
#include <string>
#include <thread>
#include <unistd.h>

using namespace zilk;
namespace fs = std::filesystem;

namespace {

// A settings section of a realistic size: the Launcher's, with custom commands and hotkeys.
Json launcher_section() {
    Json commands = Json::array();
    for (int i = 0; i < 40; ++i) {
        Json steps = Json::array();
        for (int s = 0; s < 5; ++s) {
            steps.push_back({{"item",
                              {{"id", fmt::format("videoEffect:Effect {}", s)},
                               {"kind", "videoEffect"},
                               {"name", fmt::format("Effect {}", s)}}}});
        }
        commands.push_back({{"id", fmt::format("c{}", i)},
                            {"name", fmt::format("Command {}", i)},
                            {"steps", steps}});
    }
    Json hotkeys = Json::array();
    for (int i = 0; i < 20; ++i) {
        hotkeys.push_back(
            {{"key", fmt::format("Ctrl+Shift+{}", i % 10)},
             {"item", {{"id", fmt::format("videoEffect:Effect {}", i)}, {"name", "Effect"}}}});
    }
    return {{"barKey", "Alt+Space"}, {"commands", commands}, {"hotkeys", hotkeys}};
}

// One side: a shell with the agent's commands and the Launcher's, a settings store and usage
// counts in a folder of its own, written through `saver` or, without one, on the calling thread.
struct Side {
    fs::path folder;
    std::shared_ptr<platform::FileSaver> saver;
    shell::App app{shell::ShellConfig{}};
    shell::CommandTable table;
    std::shared_ptr<launcher::Launcher> launcher = std::make_shared<launcher::Launcher>();
    int change = 0;

    Side(fs::path where, std::shared_ptr<platform::FileSaver> with)
        : folder(std::move(where)), saver(std::move(with)) {
        fs::create_directories(folder);
        auto store = std::make_shared<core::SettingsStore>(
            [file = folder / "settings.json"] { return file; }, [](std::string_view) {}, saver);
        if (!store->save("launcher", launcher_section())) {
            std::fprintf(stderr, "cannot write %s\n", folder.c_str());
            std::exit(1);
        }
        app.handle().manage(store);
        launcher->settings = store;
        launcher->usage = std::make_shared<launcher::UsageStore>(
            folder / "usage.json", [] { return std::uint64_t{1700000000000}; }, saver);
        app.handle().manage(launcher);
        auto commands = app::agent_commands();
        for (auto& command : launcher::launcher_commands()) {
            commands.push_back(std::move(command));
        }
        table = shell::CommandTable(std::move(commands));
        table.set_quick_executor([](std::function<void()> work) { work(); });
    }

    // The main thread's time to carry out the command; then, untimed, the wait for its answer.
    double run(const std::string& command, Json args) {
        std::promise<void> answered;
        auto done = answered.get_future();
        shell::Reply reply([&answered](bool ok, Json value) {
            if (!ok) {
                std::fprintf(stderr, "refused: %s\n", value.dump().c_str());
                std::exit(1);
            }
            answered.set_value();
        });
        shell::InvokeRequest request{command, std::move(args), "settings", app.handle().core(),
                                     reply};
        const double ms = bench::time_ms([&] { table.invoke(request); });
        done.wait();
        return ms;
    }

    double settings_change() {
        ++change;
        Json changes = Json::array({{{"op", "set"}, {"key", "recents"}, {"value", change % 30}}});
        return run("settings_change", {{"section", "launcher"}, {"changes", changes}});
    }

    double forget_recent() {
        for (int i = 0; i < 50; ++i) {
            launcher->usage->count_usage(fmt::format("videoEffect:Effect {}", i));
        }
        return run("bar_forget_recent", {{"id", "videoEffect:Effect 7"}});
    }
};

// Another program's large copy: writes `megabytes` and flushes them, over and over.
class Copy {
public:
    Copy(fs::path file, size_t megabytes) : file_(std::move(file)) {
        thread_ = std::thread([this, bytes = megabytes << 20] {
            std::string block(1 << 20, 'x');
            while (!stop_) {
                int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                for (size_t done = 0; fd >= 0 && done < bytes && !stop_; done += block.size()) {
                    if (::write(fd, block.data(), block.size()) < 0) {
                        break;
                    }
                }
                if (fd >= 0) {
                    (void)::fsync(fd);
                    ::close(fd);
                }
            }
        });
    }
    ~Copy() {
        stop_ = true;
        thread_.join();
        std::error_code ignored;
        fs::remove(file_, ignored);
    }

private:
    fs::path file_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

struct Times {
    std::vector<double> before, after;
};

double p90(std::vector<double> xs) {
    std::sort(xs.begin(), xs.end());
    return xs[xs.size() * 9 / 10];
}

void report(const char* what, const Times& t) {
    std::printf("  %-22s before: median %7.3f ms, p90 %7.3f ms, max %7.3f ms\n", what,
                bench::median(t.before), p90(t.before),
                *std::max_element(t.before.begin(), t.before.end()));
    std::printf("  %-22s after:  median %7.3f ms, p90 %7.3f ms, max %7.3f ms (%.0fx less)\n", "",
                bench::median(t.after), p90(t.after),
                *std::max_element(t.after.begin(), t.after.end()),
                bench::median(t.before) / bench::median(t.after));
}

void measure(const char* disk, const fs::path& folder, int rounds) {
    Side before(folder / "before", nullptr);
    Side after(folder / "after", std::make_shared<platform::FileSaver>());
    Times change, forget;
    for (int r = 0; r < rounds; ++r) {
        // Which side goes first alternates.
        Side& first = r % 2 ? after : before;
        Side& second = r % 2 ? before : after;
        double a = first.settings_change();
        double b = second.settings_change();
        (r % 2 ? change.after : change.before).push_back(a);
        (r % 2 ? change.before : change.after).push_back(b);
        a = first.forget_recent();
        b = second.forget_recent();
        (r % 2 ? forget.after : forget.before).push_back(a);
        (r % 2 ? forget.before : forget.after).push_back(b);
    }
    std::printf("%s (%d rounds)\n", disk, rounds);
    report("settings change", change);
    report("forget a recent item", forget);
}

} // namespace

int main(int argc, char** argv) {
    int rounds = 40;
    int delay = 10;
    size_t copy = 256;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string arg = argv[i];
        if (arg == "--rounds") {
            rounds = std::atoi(argv[i + 1]);
        } else if (arg == "--delay") {
            delay = std::atoi(argv[i + 1]);
        } else if (arg == "--copy") {
            copy = std::strtoul(argv[i + 1], nullptr, 10);
        }
    }
    test::TempDir dir;
    measure("this machine's disk", dir.path() / "plain", rounds);
    platform::delay_flushes_for_tests(std::chrono::milliseconds(delay));
    measure(fmt::format("every flush {} ms", delay).c_str(), dir.path() / "slow", rounds);
    platform::delay_flushes_for_tests(std::chrono::milliseconds(0));
    {
        Copy beside(dir.path() / "copy.bin", copy);
        measure(fmt::format("beside a copy of {} MB, flushed", copy).c_str(),
                dir.path() / "copying", rounds);
    }
    return 0;
}
