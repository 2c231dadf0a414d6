// The upgrade of the Watcher's records saved before each local folder kept a list of its records,
// with 100,000 of them, each of a folder of its own (what years of projects leave behind) and so
// named in two lists, on the agent's own saver of records, which flushes every file.
//
// The first start: a project met at once whose folder's own record is the newest of them reaches
// its folder's state while the others are still being found, against a first start without them;
// then a folder with no record of its own, met meanwhile, waits for them all (its time is shown);
// and the time until every one is in its folders' lists and the upgrade is marked done.
//
// A later start, each in a process of its own: the Watcher with its saver, the same project met,
// to its folder's state; its time and the process's peak memory against a later start with no
// such records, in turns. Goals: at most 100 ms and 10 MB more.
//
// A start after a first start that the agent ended `--ended-after` seconds in (2 unless told),
// before every record was found and folded: a folder with no record of its own, which waits for
// every record to be found, met at once, to its state; its time and peak memory against the same
// start with no such records, each run on a copy of the ended start's home. Aim: at most 300 ms
// and 20 MB more.
//
// Quits: a first start that the agent ends 0.1, 1 and 3 s in, and halfway through the folding of
// the records into their lists, each on a home of its own: the time the end takes (the Watcher's
// thread and the saver's line). Goal: every one within 5 s.
//
// With `--against PROGRAM` (this benchmark built from another version), the first start's peak
// memory, each run on a copy of one home, in turns with that version's. Goal: at most 1.1 times
// the other's.
//
//   record_upgrade_bench [--records N] [--runs N] [--ended-after SECONDS] [--against PROGRAM]
//                        [--only first|later|ended|quits]
#include "agent/core/settings_store.hpp"
#include "agent/watcher/file_filter.hpp"
#include "agent/watcher/folder_history.hpp"
#include "agent/watcher/folder_scan.hpp"
#include "agent/watcher/snapshot.hpp"
#include "agent/watcher/watcher_service.hpp"
#include "base/files.hpp"
#include "base/test_support.hpp"
#include "bench/child_run.hpp"
#include "bench/footage.hpp"
#include "bench/paired.hpp"
#include "bench/records_home.hpp"
#include "bench/watcher_context.hpp"
#include "platform/file_saver.hpp"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fmt/format.h>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace zilk;
using namespace zilk::watcher;
namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;
using namespace std::chrono_literals;
using zilk::bench::copy_home;
using zilk::bench::give_up;
using zilk::bench::ms_since;
using zilk::bench::peak_kb;
using zilk::bench::run_child;

namespace {

// The folders that have told their state.
class States {
public:
    void take(const Json& message) {
        if (message.value("type", "") != "folderState") {
            return;
        }
        std::lock_guard held(lock_);
        seen_.insert(message.value("folderId", ""));
        changed_.notify_all();
    }
    void wait(const std::string& folder) {
        std::unique_lock held(lock_);
        if (!changed_.wait_for(held, 30min, [&] { return seen_.contains(folder); })) {
            give_up("no state of " + folder + " came");
        }
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::set<std::string> seen_;
};

// The Watcher on a thread of its own, with a saver of records as the agent has it; its end waits
// for what is still in line, as the agent's does.
struct RunningService {
    RunningService(const fs::path& home, States& states)
        : watcher(
              home, [&states](uint64_t, const Json& message) { states.take(message); },
              bench::LiveEvents::none) {}
    void watch(const std::string& folder_id, const fs::path& folder) {
        watcher.watch(folder_id, Json::array({{{"id", folder_id},
                                               {"path", path_to_utf8(folder)},
                                               {"settleSeconds", 1}}}));
    }
    bench::RunningWatcher watcher;
};

// A home whose records folder holds `others` records of other folders saved before lists were
// kept, and then the footage folder's own, the newest; the footage folder holds one clip, which
// its record tells of.
void make_home(const fs::path& home, size_t others) {
    const fs::path snapshots = home / "snapshots";
    fs::create_directories(snapshots);
    fs::create_directories(home / "footage");
    (void)write_file(home / "footage" / "clip.mov", bench::movie);
    Snapshot some;
    for (int i = 0; i < 3; ++i) {
        Entry clip;
        clip.size = bench::movie.size();
        clip.mtime = 1'600'000'000'000'000'000 + i;
        clip.seen = 1'600'000'000;
        some.files.emplace(fmt::format("clip{}.mov", i), clip);
    }
    const uint64_t saved = unix_time_seconds() - others - 10;
    for (size_t i = 0; i < others; ++i) {
        bench::leave_record(snapshots, home / fmt::format("other_{:06}", i),
                            platform::FolderIdentity{9, 0, i + 1}, some, saved + i);
    }
    Snapshot own;
    for (auto& [rel, entry] :
         scan_folder(home / "footage", *build_file_filter({}, {}, {}), true).files) {
        entry.seen = 1'600'000'000;
        own.files.emplace(rel, entry);
    }
    auto identity = platform::folder_identity(home / "footage");
    bench::leave_record(snapshots, home / "footage",
                        identity ? std::optional(*identity) : std::nullopt, own, saved + others);
}

// In a process of its own: the first start. Prints the time from the start to the state of the
// footage folder, met at once; from a folder with no record, met once that one was served, to its
// state; to the mark that every record is in its lists; the list files written; and the
// process's peak memory.
int first_start(const fs::path& home) {
    States states;
    fs::create_directories(home / "new");
    const auto begun = Steady::now();
    double met = 0;
    double new_met = 0;
    double done = 0;
    {
        RunningService service(home, states);
        service.watch("footage", home / "footage");
        states.wait("footage");
        met = ms_since(begun);
        const auto sent = Steady::now();
        service.watch("new", home / "new");
        states.wait("new");
        new_met = ms_since(sent);
        const fs::path mark = home / "snapshots" / "folders" / "upgraded.json";
        while (!fs::exists(mark)) {
            if (ms_since(begun) > 3'600'000) {
                give_up("the upgrade did not end within an hour");
            }
            std::this_thread::sleep_for(10ms);
        }
        done = ms_since(begun);
    }
    size_t lists = 0;
    for (const auto& entry : fs::directory_iterator(home / "snapshots" / "folders")) {
        lists += entry.path().filename().string().ends_with(".json") ? 1 : 0;
    }
    std::printf("%.3f %.3f %.3f %zu %ld\n", met, new_met, done, lists, peak_kb());
    return 0;
}

// In a process of its own: a start to the state of the folder `name` of the home; prints its
// time and the process's peak memory.
int start_to_state(const fs::path& home, const std::string& name) {
    States states;
    const auto begun = Steady::now();
    double met = 0;
    {
        RunningService service(home, states);
        service.watch(name, home / name);
        states.wait(name);
        met = ms_since(begun);
    }
    std::printf("%.3f %ld\n", met, peak_kb());
    return 0;
}

// In a process of its own: a first start that the agent ends `seconds` in, the footage folder met
// at once.
int ended_start(const fs::path& home, double seconds) {
    States states;
    const auto begun = Steady::now();
    {
        RunningService service(home, states);
        service.watch("footage", home / "footage");
        states.wait("footage");
        while (ms_since(begun) < seconds * 1000) {
            std::this_thread::sleep_for(10ms);
        }
    }
    std::printf("%.3f\n", ms_since(begun));
    return 0;
}

// In a process of its own: a first start that the agent ends `seconds` in, the footage folder met
// at once; prints the time the end took.
int quit_after(const fs::path& home, double seconds) {
    States states;
    RunningService service(home, states);
    service.watch("footage", home / "footage");
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    std::printf("%.3f\n", service.watcher.quit());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    size_t records = 100'000;
    int runs = 5;
    double ended_after = 2;
    std::string against;
    std::string only;
    for (int i = 1; i + 1 < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--later") {
            return start_to_state(argv[i + 1], "footage");
        }
        if (arg == "--first") {
            return first_start(argv[i + 1]);
        }
        if (arg == "--new-folder") {
            fs::create_directories(fs::path(argv[i + 1]) / "new");
            return start_to_state(argv[i + 1], "new");
        }
        if (arg == "--ended" && i + 2 < argc) {
            return ended_start(argv[i + 2], std::atof(argv[i + 1]));
        }
        if (arg == "--quit-after" && i + 2 < argc) {
            return quit_after(argv[i + 2], std::atof(argv[i + 1]));
        }
        if (arg == "--records") {
            records = std::strtoul(argv[++i], nullptr, 10);
        } else if (arg == "--runs") {
            runs = std::atoi(argv[++i]);
        } else if (arg == "--ended-after") {
            ended_after = std::atof(argv[++i]);
        } else if (arg == "--against") {
            against = argv[++i];
        } else if (arg == "--only") {
            only = argv[++i];
        }
    }
    auto part = [&](const std::string& name) { return only.empty() || only == name; };
    test::TempDir with;
    test::TempDir without;
    std::printf("leaving %zu records saved before lists were kept...\n", records);
    std::fflush(stdout);
    make_home(with.path(), records);
    make_home(without.path(), 0);
    bool met_all = true;

    // The first start, on a copy that later starts go on from: met, new met, done, lists, peak KB.
    test::TempDir upgraded;
    copy_home(with.path(), upgraded.path());
    const std::vector<double> many = run_child(argv[0], "--first", upgraded.path(), 5);
    if (part("first")) {
        const std::vector<double> none = run_child(argv[0], "--first", without.path(), 5);
        std::printf("the first start, to the state of a folder met at once whose record is the "
                    "newest:\n  %8.1f ms without other records, %8.1f ms among %zu\n",
                    none[0], many[0], records);
        std::printf("  a folder with no record, met once that one was served: %.1f ms (it waits "
                    "for every record to be found)\n",
                    many[1]);
        std::printf("  every record in its folders' lists: %.1f s, %.0f lists written; peak "
                    "memory %.1f MB, %.1f MB without other records\n",
                    many[2] / 1000, many[3], many[4] / 1024, none[4] / 1024);
    }
    if (part("first") && !against.empty()) {
        std::vector<double> kb_theirs, kb_ours, ms_theirs, ms_ours;
        for (int run = 0; run < runs; ++run) {
            test::TempDir theirs_home;
            test::TempDir ours_home;
            copy_home(with.path(), theirs_home.path());
            copy_home(with.path(), ours_home.path());
            const std::vector<double> theirs =
                run_child(against.c_str(), "--first", theirs_home.path(), 5);
            const std::vector<double> ours = run_child(argv[0], "--first", ours_home.path(), 5);
            ms_theirs.push_back(theirs[0] + theirs[1]);
            ms_ours.push_back(ours[0] + ours[1]);
            kb_theirs.push_back(theirs[4]);
            kb_ours.push_back(ours[4]);
        }
        const double ratio = bench::median(kb_ours) / bench::median(kb_theirs);
        std::printf("the first start against %s (median of %d runs, in turns): peak memory "
                    "%.1f MB against %.1f MB (%.2fx); from the start to the state of a folder "
                    "with no record, met once the first was served: %.1f ms against %.1f ms\n",
                    against.c_str(), runs, bench::median(kb_ours) / 1024,
                    bench::median(kb_theirs) / 1024, ratio, bench::median(ms_ours),
                    bench::median(ms_theirs));
        const bool lean = ratio <= 1.1;
        std::printf("goal: at most 1.1 times its peak memory: %.2fx: %s\n", ratio,
                    lean ? "met" : "NOT met");
        met_all = met_all && lean;
    }
    if (part("quits")) {
        double slowest = 0;
        for (const double seconds : {0.1, 1.0, 3.0, many[2] / 2000}) {
            std::vector<double> quits;
            for (int run = 0; run < runs; ++run) {
                test::TempDir copy;
                copy_home(with.path(), copy.path());
                quits.push_back(
                    run_child(argv[0], fmt::format("--quit-after {}", seconds), copy.path(), 1)[0]);
            }
            const double worst = *std::max_element(quits.begin(), quits.end());
            slowest = std::max(slowest, worst);
            std::printf("a quit %.1f s into the first start: %.1f ms (median), %.1f ms "
                        "(slowest)\n",
                        seconds, bench::median(quits), worst);
        }
        const bool in_time = slowest <= 5000;
        std::printf("goal: every quit within 5 s: slowest %.1f ms: %s\n", slowest,
                    in_time ? "met" : "NOT met");
        met_all = met_all && in_time;
    }

    if (part("later")) {
        std::vector<double> ms_base, ms_ours, kb_base, kb_ours;
        for (int run = 0; run < runs; ++run) {
            const std::vector<double> base = run_child(argv[0], "--later", without.path(), 2);
            const std::vector<double> ours = run_child(argv[0], "--later", upgraded.path(), 2);
            ms_base.push_back(base[0]);
            ms_ours.push_back(ours[0]);
            kb_base.push_back(base[1]);
            kb_ours.push_back(ours[1]);
        }
        const double more_ms = bench::median(ms_ours) - bench::median(ms_base);
        const double more_mb = (bench::median(kb_ours) - bench::median(kb_base)) / 1024;
        std::printf("a later start, to the folder's state (median of %d runs): %.1f ms and %.1f "
                    "MB peak without such records, %.1f ms and %.1f MB after %zu were upgraded\n",
                    runs, bench::median(ms_base), bench::median(kb_base) / 1024,
                    bench::median(ms_ours), bench::median(kb_ours) / 1024, records);
        const bool fast = more_ms <= 100;
        const bool small = more_mb <= 10;
        std::printf("goal: at most 100 ms more: %+.1f ms: %s\n", more_ms, fast ? "met" : "NOT met");
        std::printf("goal: at most 10 MB more: %+.1f MB: %s\n", more_mb, small ? "met" : "NOT met");
        met_all = met_all && fast && small;
    }

    if (part("ended")) {
        // A first start the agent ends before the upgrade is done, and a start after it.
        test::TempDir ended;
        copy_home(with.path(), ended.path());
        (void)run_child(argv[0], fmt::format("--ended {}", ended_after), ended.path(), 1);
        std::vector<double> new_base, new_ours, new_kb_base, new_kb_ours;
        for (int run = 0; run < runs; ++run) {
            test::TempDir copy;
            copy_home(ended.path(), copy.path());
            const std::vector<double> base = run_child(argv[0], "--new-folder", without.path(), 2);
            const std::vector<double> ours = run_child(argv[0], "--new-folder", copy.path(), 2);
            new_base.push_back(base[0]);
            new_ours.push_back(ours[0]);
            new_kb_base.push_back(base[1]);
            new_kb_ours.push_back(ours[1]);
        }
        const double ended_ms = bench::median(new_ours) - bench::median(new_base);
        const double ended_mb = (bench::median(new_kb_ours) - bench::median(new_kb_base)) / 1024;
        std::printf("a start after a first start ended %.1f s in, a folder with no record to its "
                    "state (median of %d runs): %.1f ms and %.1f MB peak without such records, "
                    "%.1f ms and %.1f MB\n",
                    ended_after, runs, bench::median(new_base), bench::median(new_kb_base) / 1024,
                    bench::median(new_ours), bench::median(new_kb_ours) / 1024);
        const bool ended_fast = ended_ms <= 300;
        const bool ended_small = ended_mb <= 20;
        std::printf("aim: at most 300 ms more: %+.1f ms: %s\n", ended_ms,
                    ended_fast ? "met" : "NOT met");
        std::printf("aim: at most 20 MB more: %+.1f MB: %s\n", ended_mb,
                    ended_small ? "met" : "NOT met");
        met_all = met_all && ended_fast && ended_small;
    }
    return met_all ? 0 : 1;
}
