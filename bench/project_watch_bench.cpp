// A project's `watchProject` message beside folders already watched, on the service's own thread
// as the agent handles it: real empty folders (their paths located and their identities read),
// snapshots that do not exist yet, change events stood in for (their cost does not depend on
// the message). Each message names folders of its own, and is handled beside `beside` folders
// that another project watches; it is timed when first handled and when sent again unchanged.
//
// Goals: a 2,000-folder message beside 2,000 watched folders within 500 ms, and the cost per
// folder of a 4,000-folder message within 1.5 times that of a 400-folder one.
//
//   project_watch_bench [--beside N] [--runs N]
#include "agent/core/settings_store.hpp"
#include "agent/watcher/project_watch.hpp"
#include "agent/watcher/snapshot.hpp"
#include "base/files.hpp"
#include "base/test_support.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fmt/format.h>
#include <string>
#include <vector>

using namespace zilk;
using namespace zilk::watcher;
namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

namespace {

class NoEvents final : public platform::FolderEvents {
public:
    std::optional<std::string> lost() const override { return std::nullopt; }
};

WatcherContext bench_context(const fs::path& home) {
    WatcherContext context;
    context.clock = std::make_shared<SteadyClock>();
    context.wall_seconds = unix_time_seconds;
    context.send = [](uint64_t, const Json&) {};
    context.set_status = [](std::optional<std::string>) {};
    context.settings = std::make_shared<core::SettingsStore>(
        [home] { return home / "settings.json"; }, [](std::string_view) {});
    context.environment = [](std::string_view) { return std::nullopt; };
    context.is_folder = existing_folder_probe();
    context.start_live = [](const fs::path&, bool, std::function<void()>)
        -> Result<std::unique_ptr<platform::FolderEvents>> { return std::make_unique<NoEvents>(); };
    context.snapshot_folder = home / "snapshots";
    // Far above the agent's limits, which refuse more than 1,000 folders of one connection.
    context.limits.folders_per_connection = 100'000;
    context.limits.folders_in_all = 100'000;
    return context;
}

Json message(const std::string& guid, const std::vector<fs::path>& folders) {
    Json list = Json::array();
    for (size_t i = 0; i < folders.size(); ++i) {
        list.push_back({{"id", fmt::format("f{}", i)},
                        {"path", path_to_utf8(folders[i])},
                        {"settleSeconds", 1}});
    }
    return {{"type", "watchProject"},
            {"project", {{"guid", guid}, {"name", guid}, {"path", "/bench/" + guid + ".prproj"}}},
            {"folders", std::move(list)}};
}

std::vector<fs::path> make_folders(const fs::path& root, size_t count) {
    std::vector<fs::path> folders;
    for (size_t i = 0; i < count; ++i) {
        folders.push_back(root / fmt::format("card_{:05}", i));
        fs::create_directories(folders.back());
    }
    return folders;
}

double ms_since(Steady::time_point start) {
    return std::chrono::duration<double, std::milli>(Steady::now() - start).count();
}

struct Timing {
    double first = 0;
    double again = 0;
};

// The median over `runs` services, each watching `beside` folders first.
Timing time_message(const fs::path& home, const std::vector<fs::path>& watched,
                    const std::vector<fs::path>& named, int runs) {
    std::vector<double> first;
    std::vector<double> again;
    const Json theirs = message("watched", watched);
    const Json mine = message("bench", named);
    for (int run = 0; run < runs; ++run) {
        WatcherService service(bench_context(home), std::make_shared<WatcherChannel>());
        watch_project(service, 1, theirs);
        auto start = Steady::now();
        watch_project(service, 2, mine);
        first.push_back(ms_since(start));
        start = Steady::now();
        watch_project(service, 2, mine);
        again.push_back(ms_since(start));
        if (service.folders.size() != watched.size() + named.size()) {
            std::printf("the service watches %zu folders, not %zu\n", service.folders.size(),
                        watched.size() + named.size());
            std::exit(1);
        }
    }
    std::sort(first.begin(), first.end());
    std::sort(again.begin(), again.end());
    return {first[first.size() / 2], again[again.size() / 2]};
}

} // namespace

int main(int argc, char** argv) {
    size_t beside = 2000;
    int runs = 5;
    for (int i = 1; i + 1 < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--beside") {
            beside = std::strtoul(argv[++i], nullptr, 10);
        } else if (arg == "--runs") {
            runs = std::atoi(argv[++i]);
        }
    }
    test::TempDir dir;
    const std::vector<fs::path> watched = make_folders(dir.path() / "watched", beside);
    const std::vector<fs::path> named = make_folders(dir.path() / "named", 4000);

    std::printf("watchProject beside %zu watched folders (median of %d runs):\n", beside, runs);
    std::vector<std::pair<size_t, Timing>> timings;
    for (size_t count : {400u, 2000u, 4000u}) {
        const std::vector<fs::path> some(named.begin(), named.begin() + count);
        const Timing t = time_message(dir.path(), watched, some, runs);
        timings.emplace_back(count, t);
        std::printf("  %5zu folders: %8.1f ms first (%.1f us a folder), %8.1f ms again (%.1f us "
                    "a folder)\n",
                    count, t.first, 1000 * t.first / count, t.again, 1000 * t.again / count);
    }
    const double at_2000 = timings[1].second.first;
    const double ratio = (timings[2].second.first / 4000) / (timings[0].second.first / 400);
    const double ratio_again = (timings[2].second.again / 4000) / (timings[0].second.again / 400);
    const bool fast = at_2000 <= 500;
    const bool linear = ratio <= 1.5 && ratio_again <= 1.5;
    std::printf("goal: 2,000 folders beside %zu within 500 ms: %.1f ms: %s\n", beside, at_2000,
                fast ? "met" : "NOT met");
    std::printf("goal: a folder of a 4,000-folder message within 1.5x one of a 400-folder "
                "message: %.2fx first, %.2fx again: %s\n",
                ratio, ratio_again, linear ? "met" : "NOT met");
    return fast && linear ? 0 : 1;
}
