// The watcher service end to end on real folders, with its real change events and clock:
//
//   burst: 10,000 files written into a watched folder at once. Each must be offered exactly
//          once; the time from the last file's settling (its last write plus the settle time)
//          to the import that carries it is set against the settle time.
//   idle:  an unchanged watched tree of 100,000 files; the process's CPU time over 60 s once
//          the catch-up is done, against one plain listing of the same tree.
//
//   watcher_service_bench [burst|idle|both] [--files N] [--folders N] [--seconds N]
#include "agent/core/settings_store.hpp"
#include "agent/watcher/file_filter.hpp"
#include "agent/watcher/folder_scan.hpp"
#include "agent/watcher/snapshot.hpp"
#include "agent/watcher/watcher_service.hpp"
#include "base/files.hpp"
#include "base/test_support.hpp"
#include "platform/folder_events.hpp"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <sys/resource.h>
#include <thread>

using namespace zilk;
using namespace zilk::watcher;
namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

const std::string movie = std::string("\0\0\0\x14", 4) + "ftypqt  " + std::string(20, 'x');

double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// What the plug-in received: when each file was first offered and how often.
class Inbox {
public:
    void take(const Json& message) {
        std::lock_guard guard(lock_);
        ++messages_;
        if (message["type"] == "import") {
            for (const Json& item : message["files"]) {
                auto& seen = offered_[item["rel"].get<std::string>()];
                if (seen.count++ == 0) {
                    seen.at = Steady::now();
                }
            }
            ++imports_;
        }
        changed_.notify_all();
    }
    // Waits until `count` files were offered and `imports` imports arrived.
    bool wait(size_t count, size_t imports, std::chrono::seconds limit) {
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, limit,
                                 [&] { return offered_.size() >= count && imports_ >= imports; });
    }
    size_t twice() {
        std::lock_guard guard(lock_);
        size_t n = 0;
        for (const auto& [rel, seen] : offered_) {
            n += seen.count > 1 ? 1 : 0;
        }
        return n;
    }
    Steady::time_point offered_at(const std::string& rel) {
        std::lock_guard guard(lock_);
        return offered_.at(rel).at;
    }
    size_t messages() {
        std::lock_guard guard(lock_);
        return messages_;
    }

private:
    struct Seen {
        size_t count = 0;
        Steady::time_point at;
    };
    std::mutex lock_;
    std::condition_variable changed_;
    std::map<std::string, Seen> offered_;
    size_t imports_ = 0;
    size_t messages_ = 0;
};

struct RunningService {
    RunningService(const fs::path& home, Inbox& inbox)
        : channel(std::make_shared<WatcherChannel>()) {
        WatcherContext context;
        context.clock = std::make_shared<SteadyClock>();
        context.wall_seconds = unix_time_seconds;
        context.send = [&inbox](uint64_t, const Json& message) { inbox.take(message); };
        context.set_status = [](std::optional<std::string>) {};
        context.settings = std::make_shared<core::SettingsStore>(
            [home] { return home / "settings.json"; }, [](std::string_view) {});
        context.environment = [](std::string_view) { return std::nullopt; };
        context.is_folder = existing_folder_probe();
        context.start_live = [](const fs::path& folder, bool recursive,
                                std::function<void()> on_event) {
            return platform::watch_folder_events(folder, recursive, std::move(on_event));
        };
        context.snapshot_path = [home](const FolderConfig& config) {
            return home / "snapshots" / snapshot_file_name(config);
        };
        thread = std::thread([channel = channel, context = std::move(context)]() mutable {
            run_watcher_service(channel, std::move(context));
        });
    }
    ~RunningService() {
        channel->close();
        thread.join();
    }
    void watch(const fs::path& folder, double settle) {
        Json message = {{"type", "watchProject"},
                        {"project", {{"guid", "g"}, {"name", "Bench"}, {"path", "/bench.prproj"}}},
                        {"folders", Json::array({{{"id", "f"},
                                                  {"path", path_to_utf8(folder)},
                                                  {"settleSeconds", settle}}})}};
        (void)channel->send(WatchProject{1, std::move(message)});
    }

    std::shared_ptr<WatcherChannel> channel;
    std::thread thread;
};

bool burst(size_t files) {
    test::TempDir dir;
    fs::path folder = dir.path() / "footage";
    fs::create_directories(folder);
    Inbox inbox;
    RunningService service(dir.path(), inbox);
    constexpr double settle = 1.0;
    service.watch(folder, settle);
    if (!inbox.wait(0, 1, 30s)) {
        std::printf("burst: no catch-up\n");
        return false;
    }
    std::string last;
    for (size_t i = 0; i < files; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "clip%06zu.mov", i);
        last = name;
        if (!write_file(folder / name, movie)) {
            std::printf("burst: cannot write %s\n", name);
            return false;
        }
    }
    auto last_write = Steady::now();
    bool all = inbox.wait(files, 2, 300s);
    auto settled = last_write + std::chrono::duration_cast<Steady::duration>(
                                    std::chrono::duration<double>(settle));
    double latency = std::chrono::duration<double>(inbox.offered_at(last) - settled).count();
    size_t twice = inbox.twice();
    std::printf("burst: %zu files written, %s offered, %zu offered twice\n", files,
                all ? "all" : "NOT all", twice);
    std::printf("burst: last file settled -> its import: %.0f ms, settle time %.0f ms "
                "(%.2f of the settle time)\n",
                latency * 1000, settle * 1000, latency / settle);
    return all && twice == 0;
}

void make_tree(const fs::path& root, int folders, int per_folder) {
    for (int f = 0; f < folders; ++f) {
        fs::path folder =
            root / ("shoot_" + std::to_string(f / 100)) / ("card_" + std::to_string(f));
        fs::create_directories(folder);
        for (int i = 0; i < per_folder; ++i) {
            if (!write_file(folder / ("clip_" + std::to_string(i) + ".mov"), movie)) {
                std::fprintf(stderr, "cannot write the tree\n");
                std::exit(1);
            }
        }
    }
}

bool idle(int folders, int per_folder, int seconds) {
    test::TempDir dir;
    fs::path root = dir.path() / "tree";
    make_tree(root, folders, per_folder);
    const size_t files = static_cast<size_t>(folders) * per_folder;

    double before_listing = cpu_seconds();
    ScanResult listing = scan_folder(root, default_file_filter(), true);
    double one_listing = cpu_seconds() - before_listing;

    Inbox inbox;
    RunningService service(dir.path(), inbox);
    service.watch(root, 0);
    if (!inbox.wait(files, 1, 600s)) {
        std::printf("idle: the tree was not offered\n");
        return false;
    }
    // Let the pass that followed the catch-up and its messages finish.
    std::this_thread::sleep_for(2s);
    size_t messages = inbox.messages();
    double start = cpu_seconds();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    double used = cpu_seconds() - start;
    std::printf("idle: %zu files (%zu listed), one plain listing %.3f s CPU\n", files,
                listing.files.size(), one_listing);
    std::printf("idle: %.3f s CPU over %d s (%.2f%% of one core, %.1f plain listings), "
                "%zu messages\n",
                used, seconds, 100 * used / seconds, one_listing > 0 ? used / one_listing : 0,
                inbox.messages() - messages);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    std::string mode = argc > 1 && argv[1][0] != '-' ? argv[1] : "both";
    size_t files = 10000;
    int folders = 1000;
    int seconds = 60;
    for (int i = 1; i + 1 < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--files") {
            files = std::strtoul(argv[++i], nullptr, 10);
        } else if (arg == "--folders") {
            folders = std::atoi(argv[++i]);
        } else if (arg == "--seconds") {
            seconds = std::atoi(argv[++i]);
        }
    }
    bool ok = true;
    if (mode == "burst" || mode == "both") {
        ok &= burst(files);
    }
    if (mode == "idle" || mode == "both") {
        ok &= idle(folders, 100, seconds);
    }
    return ok ? 0 : 1;
}
