// The watcher service end to end on real folders, with its real change events and clock:
//
//   burst:    10,000 files written into a watched folder at once. Each must be offered
//             exactly once; the time from the last file's settling (its last write plus the
//             settle time) to the import that carries it is set against the settle time.
//             With --renames N, N of the files are renamed over the 3 s after the burst, while
//             the service lists and reads them; with --restart, the service is then stopped and
//             started again, and its catch-up counts as an offer. Each file must still be
//             offered once, under one of its names. The files are of one size, mostly share
//             their last-write times with others, and differ in content, as footage does:
//             renames must be told apart by fingerprint. (Identical copies of one size and time
//             cannot be, and are offered under both names.) The files that were never offered
//             or offered twice are shown with every message that named them.
//   idle:     an unchanged watched tree of 100,000 files; the process's CPU time over 60 s once
//             the catch-up is done, against one plain listing of the same tree.
//   projects: 20,000 projects of 10 KB each sent by one connection, as a program that says it
//             is the plug-in might: the projects kept, what the process grew by, and the time
//             a reload of the path context takes, which handles every kept project again.
//             Run it with 2>/dev/null: every refused project is a log line.
//
//   watcher_service_bench [burst|idle|projects|both] [--files N] [--renames N] [--restart]
//                         [--folders N] [--seconds N] [--projects N]
#include "agent/core/settings_store.hpp"
#include "agent/watcher/file_filter.hpp"
#include "agent/watcher/folder_scan.hpp"
#include "agent/watcher/snapshot.hpp"
#include "agent/watcher/watcher_service.hpp"
#include "base/files.hpp"
#include "base/test_support.hpp"
#include "bench/footage.hpp"
#include "bench/watcher_context.hpp"
#include "platform/folder_events.hpp"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fmt/format.h>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace zilk;
using namespace zilk::watcher;
using zilk::bench::movie;
using zilk::bench::numbered_movie;
namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// What the plug-in received: when each file was first offered and how often, which files the
// catch-ups listed, the projects told their folder's state and the machine messages.
class Inbox {
public:
    struct Seen {
        size_t count = 0;
        size_t live = 0;
        Steady::time_point at;
    };
    struct State {
        std::map<std::string, Seen> offered;
        std::set<std::string> caught_up;
        std::set<std::string> told;
        // Every message that named a file, by the file's name, in arrival order.
        std::map<std::string, std::vector<std::string>> history;
        size_t imports = 0;
        size_t messages = 0;
        size_t machines = 0;
    };

    void take(const Json& message) {
        std::lock_guard guard(lock_);
        ++state_.messages;
        const Json& type = message["type"];
        if (type == "import") {
            const bool catch_up = message["catchUp"] == true;
            for (const Json& item : message["files"]) {
                const std::string rel = item["rel"].get<std::string>();
                auto& seen = state_.offered[rel];
                if (seen.count++ == 0) {
                    seen.at = Steady::now();
                }
                state_.history[rel].push_back(catch_up ? "catch-up" : "import");
                if (catch_up) {
                    state_.caught_up.insert(rel);
                } else {
                    ++seen.live;
                }
            }
            ++state_.imports;
        } else if (type == "relink") {
            for (const Json& pair : message["renames"]) {
                const std::string from = pair["from"]["rel"].get<std::string>();
                const std::string to = pair["to"]["rel"].get<std::string>();
                state_.history[from].push_back("relink to " + to);
                state_.history[to].push_back("relink from " + from);
            }
        } else if (type == "removed" || type == "rejected") {
            for (const Json& item : message["files"]) {
                state_.history[item["rel"].get<std::string>()].push_back(
                    type.get<std::string>() +
                    (item.contains("why") ? ": " + item["why"].get<std::string>() : ""));
            }
        } else if (type == "folderState") {
            state_.told.insert(message["project"].get<std::string>());
        } else if (type == "machine") {
            ++state_.machines;
        }
        changed_.notify_all();
    }
    // Waits until the test holds, or the limit has passed; answers whether it holds.
    bool wait(const std::function<bool(const State&)>& test, std::chrono::seconds limit) {
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, limit, [&] { return test(state_); });
    }
    // Waits until `count` files were offered and `imports` imports arrived.
    bool wait(size_t count, size_t imports, std::chrono::seconds limit) {
        return wait(
            [&](const State& s) { return s.offered.size() >= count && s.imports >= imports; },
            limit);
    }
    template <typename F> auto read(F f) {
        std::lock_guard guard(lock_);
        return f(state_);
    }
    size_t twice() {
        return read([](const State& s) {
            size_t n = 0;
            for (const auto& [rel, seen] : s.offered) {
                n += seen.count > 1 ? 1 : 0;
            }
            return n;
        });
    }
    Steady::time_point offered_at(const std::string& rel) {
        return read([&](const State& s) { return s.offered.at(rel).at; });
    }
    size_t messages() {
        return read([](const State& s) { return s.messages; });
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    State state_;
};

struct RunningService {
    RunningService(const fs::path& home, Inbox& inbox)
        : channel(std::make_shared<WatcherChannel>()) {
        WatcherContext context = bench::watcher_context(
            home, [&inbox](uint64_t, const Json& message) { inbox.take(message); },
            bench::LiveEvents::real);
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

std::string clip_name(const char* stem, size_t i) {
    char name[32];
    std::snprintf(name, sizeof name, "%s%06zu.mov", stem, i);
    return name;
}

// Renames `count` of the files, spread over `span` from now: some before the service has listed
// them, some between its listing and its reads, some after. Answers each file's last name.
std::vector<std::string> rename_some(const fs::path& folder, std::vector<std::string> names,
                                     size_t count, Steady::duration span) {
    const auto start = Steady::now();
    for (size_t r = 0; r < count; ++r) {
        std::this_thread::sleep_until(start + span * r / count);
        // A step that shares no factor with the count of files visits each file once.
        const size_t i = (r * 7919 + 13) % names.size();
        std::string moved = clip_name("moved", i);
        std::error_code ec;
        fs::rename(folder / names[i], folder / moved, ec);
        if (!ec) {
            names[i] = std::move(moved);
        }
    }
    return names;
}

bool burst(size_t files, size_t renames, bool restart) {
    test::TempDir dir;
    fs::path folder = dir.path() / "footage";
    fs::create_directories(folder);
    Inbox inbox;
    auto service = std::make_unique<RunningService>(dir.path(), inbox);
    constexpr double settle = 1.0;
    service->watch(folder, settle);
    if (!inbox.wait(0, 1, 30s)) {
        std::printf("burst: no catch-up\n");
        return false;
    }
    std::vector<std::string> names;
    for (size_t i = 0; i < files; ++i) {
        names.push_back(clip_name("clip", i));
        if (!write_file(folder / names.back(), numbered_movie(i))) {
            std::printf("burst: cannot write %s\n", names.back().c_str());
            return false;
        }
    }
    auto last_write = Steady::now();
    const std::vector<std::string> first_names = names;
    if (renames > 0) {
        names = rename_some(folder, names, std::min(renames, files), 3s);
    }
    if (restart) {
        service.reset();
        service = std::make_unique<RunningService>(dir.path(), inbox);
        service->watch(folder, settle);
    }
    // A file is offered once it came in an import under either of its names, or, after a
    // restart, in the catch-up under its last name.
    auto offered = [&](const Inbox::State& s, size_t i, size_t* live) {
        auto live_under = [&](const std::string& name) {
            auto found = s.offered.find(name);
            return found == s.offered.end() ? size_t{0} : found->second.live;
        };
        size_t n =
            live_under(first_names[i]) + (names[i] != first_names[i] ? live_under(names[i]) : 0);
        if (live) {
            *live = n;
        }
        return n > 0 || s.caught_up.contains(names[i]);
    };
    auto all_offered = [&](const Inbox::State& s) {
        for (size_t i = 0; i < files; ++i) {
            if (!offered(s, i, nullptr)) {
                return false;
            }
        }
        return true;
    };
    bool all = inbox.wait(all_offered, 300s);
    auto [lost, twice] = inbox.read([&](const Inbox::State& s) {
        size_t lost = 0, twice = 0;
        auto tell = [&](const char* what, size_t i) {
            std::printf("burst: %s: %s -> %s:", what, first_names[i].c_str(), names[i].c_str());
            for (const std::string& name : {first_names[i], names[i]}) {
                auto found = s.history.find(name);
                if (found != s.history.end()) {
                    for (const std::string& line : found->second) {
                        std::printf(" [%s: %s]", name.c_str(), line.c_str());
                    }
                }
                if (names[i] == first_names[i]) {
                    break;
                }
            }
            std::printf("\n");
        };
        for (size_t i = 0; i < files; ++i) {
            size_t live = 0;
            bool seen = offered(s, i, &live);
            if (!seen && lost++ < 5) {
                tell("never", i);
            }
            if (live > 1 && twice++ < 5) {
                tell("twice", i);
            }
        }
        return std::pair(lost, twice);
    });
    std::printf("burst: %zu files written, %zu renamed%s: %s offered, %zu never, %zu offered "
                "twice\n",
                files, std::min(renames, files), restart ? ", service restarted" : "",
                all ? "all" : "NOT all", lost, twice);
    if (renames == 0 && !restart && all) {
        auto settled = last_write + std::chrono::duration_cast<Steady::duration>(
                                        std::chrono::duration<double>(settle));
        double latency =
            std::chrono::duration<double>(inbox.offered_at(names.back()) - settled).count();
        std::printf("burst: last file settled -> its import: %.0f ms, settle time %.0f ms "
                    "(%.2f of the settle time)\n",
                    latency * 1000, settle * 1000, latency / settle);
    }
    return all && twice == 0;
}

long resident_kb() {
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    long pages = 0, resident = 0;
    if (statm) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) {
            resident = 0;
        }
        std::fclose(statm);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

bool projects(size_t count, size_t bytes) {
    test::TempDir dir;
    Inbox inbox;
    RunningService service(dir.path(), inbox);
    const long before = resident_kb();
    const std::string padding(bytes, 'x');
    const std::string missing = path_to_utf8(dir.path() / "not here");
    const auto start = Steady::now();
    for (size_t i = 0; i < count; ++i) {
        Json message = {{"type", "watchProject"},
                        {"project",
                         {{"guid", fmt::format("g{}", i)},
                          {"name", fmt::format("P{}", i)},
                          {"path", "/jobs/p.prproj"},
                          {"notes", padding}}},
                        {"folders", Json::array({{{"id", "f"}, {"path", missing}}})}};
        (void)service.channel->send(WatchProject{1, std::move(message)});
    }
    (void)service.channel->send(GetMachine{1});
    if (!inbox.wait([](const Inbox::State& s) { return s.machines >= 1; }, 600s)) {
        std::printf("projects: not handled\n");
        return false;
    }
    const double handled = std::chrono::duration<double>(Steady::now() - start).count();
    const long grown = resident_kb() - before;
    // Every kept project's folder is reported offline once a tick has passed.
    inbox.wait([](const Inbox::State& s) { return !s.told.empty(); }, 30s);
    std::this_thread::sleep_for(1s);
    const size_t kept = inbox.read([](const Inbox::State& s) { return s.told.size(); });
    const auto reload_start = Steady::now();
    (void)service.channel->send(ReloadPathContext{});
    if (!inbox.wait([](const Inbox::State& s) { return s.machines >= 2; }, 600s)) {
        std::printf("projects: no reload\n");
        return false;
    }
    const double reload = std::chrono::duration<double>(Steady::now() - reload_start).count();
    std::printf("projects: %zu projects of %zu KB from one connection handled in %.1f s; %zu "
                "kept\n",
                count, bytes / 1024, handled, kept);
    std::printf("projects: the process grew by %.1f MB; a reload took %.0f ms\n", grown / 1024.0,
                reload * 1000);
    return true;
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
    size_t renames = 0;
    bool restart = false;
    int folders = 1000;
    int seconds = 60;
    size_t project_count = 20000;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--restart") {
            restart = true;
        } else if (i + 1 >= argc) {
            break;
        } else if (arg == "--files") {
            files = std::strtoul(argv[++i], nullptr, 10);
        } else if (arg == "--renames") {
            renames = std::strtoul(argv[++i], nullptr, 10);
        } else if (arg == "--folders") {
            folders = std::atoi(argv[++i]);
        } else if (arg == "--seconds") {
            seconds = std::atoi(argv[++i]);
        } else if (arg == "--projects") {
            project_count = std::strtoul(argv[++i], nullptr, 10);
        }
    }
    bool ok = true;
    if (mode == "burst" || mode == "both") {
        ok &= burst(files, renames, restart);
    }
    if (mode == "projects") {
        ok &= projects(project_count, 10 * 1024);
    }
    if (mode == "idle" || mode == "both") {
        ok &= idle(folders, 100, seconds);
    }
    return ok ? 0 : 1;
}
