// A watched folder's lists of records (`folders/id-*.json` and `path-*.json`) crafted to hold a
// million names of records that are not there and then its own record's name (24 MB each), as a
// damaged disk, a sync tool or a hand edit may leave them; a second folder is watched beside it.
// Each start runs in a process of its own: the Watcher with the agent's saver of records, both
// folders met at once by one project, a clip copied into the second folder then.
//
// Measured against the same start with lists as the agent writes them: the time from the
// project's message to the offer of the clip copied into the second folder, and to the offer of
// the clip copied into the crafted folder while the agent was down; the process's peak memory;
// and the time a quit takes that comes 1, 3 and 5 s into a start. Goals: the second folder's clip
// offered at most 1 s later than without the crafted lists, and every quit within 5 s.
//
//   crafted_list_bench [--names N] [--runs N]
#include "agent/watcher/file_filter.hpp"
#include "agent/watcher/folder_history.hpp"
#include "agent/watcher/folder_scan.hpp"
#include "agent/watcher/watcher_service.hpp"
#include "base/files.hpp"
#include "base/test_support.hpp"
#include "bench/child_run.hpp"
#include "bench/footage.hpp"
#include "bench/heard.hpp"
#include "bench/paired.hpp"
#include "bench/records_home.hpp"
#include "bench/watcher_context.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fmt/format.h>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using namespace zilk;
using namespace zilk::watcher;
namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;
using zilk::bench::give_up;
using zilk::bench::Heard;
using zilk::bench::ms_since;
using zilk::bench::peak_kb;
using zilk::bench::run_child;

namespace {

struct RunningService {
    RunningService(const fs::path& home, Heard& heard)
        : watcher(
              home, [&heard](uint64_t, const Json& message) { heard.take(message); },
              bench::LiveEvents::real) {}
    void watch(const fs::path& home) {
        Json folders = Json::array();
        for (const char* id : {"crafted", "other"}) {
            folders.push_back(
                {{"id", id}, {"path", path_to_utf8(home / id)}, {"settleSeconds", 1}});
        }
        watcher.watch("p", std::move(folders));
    }
    bench::RunningWatcher watcher;
};

// A home whose records are upgraded, with the crafted folder's record, which tells of its one
// clip, and a clip copied in since; each of the folder's two lists names `junk` records that are
// not there before its record. The other folder is empty.
void make_home(const fs::path& home, size_t junk) {
    const fs::path snapshots = home / "snapshots";
    const fs::path lists = snapshots / "folders";
    fs::create_directories(lists);
    fs::create_directories(home / "other");
    const fs::path crafted = home / "crafted";
    fs::create_directories(crafted);
    (void)write_file(crafted / "clip.mov", bench::movie);
    Snapshot own;
    for (auto& [rel, entry] : scan_folder(crafted, *build_file_filter({}, {}, {}), true).files) {
        entry.seen = unix_time_seconds() - 100;
        own.files.emplace(rel, entry);
    }
    const auto identity = platform::folder_identity(crafted);
    if (!identity) {
        give_up("the crafted folder has no identity");
    }
    const std::string record = bench::leave_record(snapshots, crafted, *identity, own, 0, 1);
    (void)write_file(crafted / "down.mov", bench::numbered_movie(1));
    for (const std::string& list : {identity_list_name(*identity),
                                    path_list_name(path_to_utf8(crafted), native_path_style())}) {
        std::ofstream out(lists / list, std::ios::binary);
        out << "{\"records\":[";
        for (size_t i = 0; i < junk; ++i) {
            out << fmt::format("\"{:016x}.json\",", i + 1);
        }
        out << '"' << record << "\"]}";
        if (!out.flush()) {
            give_up("cannot write a list");
        }
    }
    if (!write_file(lists / upgraded_mark, R"({"earlierRecords":"listed"})")) {
        give_up("cannot write the mark");
    }
}

// In a process of its own: the times from the message to the offer of the other folder's clip
// and of the crafted folder's, and the peak memory.
int start(const fs::path& home) {
    Heard heard;
    RunningService service(home, heard);
    const auto sent = Steady::now();
    service.watch(home);
    (void)write_file(home / "other" / "new.mov", bench::movie);
    heard.wait_offer("new.mov", "other");
    const double other = ms_since(sent);
    heard.wait_offer("down.mov", "crafted");
    const double crafted = ms_since(sent);
    (void)service.watcher.quit();
    std::printf("%.3f %.3f %ld\n", other, crafted, peak_kb());
    return 0;
}

// In a process of its own: a quit `seconds` into a start; its time.
int quit_after(const fs::path& home, double seconds) {
    Heard heard;
    RunningService service(home, heard);
    service.watch(home);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    std::printf("%.3f\n", service.watcher.quit());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    size_t junk = 1'000'000;
    int runs = 3;
    for (int i = 1; i + 1 < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--start") {
            return start(argv[i + 1]);
        }
        if (arg == "--quit-after" && i + 2 < argc) {
            return quit_after(argv[i + 2], std::atof(argv[i + 1]));
        }
        if (arg == "--names") {
            junk = std::strtoul(argv[++i], nullptr, 10);
        } else if (arg == "--runs") {
            runs = std::atoi(argv[++i]);
        }
    }
    std::printf("a folder's lists of %zu names of no record each, against lists as they are "
                "written (median of %d runs)\n",
                junk, runs);
    std::vector<double> other[2], crafted[2], kb[2];
    for (int run = 0; run < runs; ++run) {
        for (int with = 0; with < 2; ++with) {
            test::TempDir home;
            make_home(home.path(), with ? junk : 0);
            const std::vector<double> got = run_child(argv[0], "--start", home.path(), 3);
            other[with].push_back(got[0]);
            crafted[with].push_back(got[1]);
            kb[with].push_back(got[2]);
        }
    }
    using bench::median;
    std::printf("  the other folder's clip, from the message to its offer: %8.1f ms without, "
                "%8.1f ms with\n",
                median(other[0]), median(other[1]));
    std::printf("  the crafted folder's clip copied in while the agent was down: %8.1f ms "
                "without, %8.1f ms with\n",
                median(crafted[0]), median(crafted[1]));
    std::printf("  peak memory: %.1f MB without, %.1f MB with\n", median(kb[0]) / 1024,
                median(kb[1]) / 1024);
    double slowest_quit = 0;
    for (const double seconds : {1.0, 3.0, 5.0}) {
        std::vector<double> quits;
        for (int run = 0; run < runs; ++run) {
            test::TempDir home;
            make_home(home.path(), junk);
            quits.push_back(
                run_child(argv[0], fmt::format("--quit-after {}", seconds), home.path(), 1)[0]);
        }
        const double slowest = *std::max_element(quits.begin(), quits.end());
        slowest_quit = std::max(slowest_quit, slowest);
        std::printf("  a quit %.0f s into a start: %.1f ms (median), %.1f ms (slowest)\n", seconds,
                    median(quits), slowest);
    }
    const double later = median(other[1]) - median(other[0]);
    const bool prompt = later <= 1000;
    const bool quits_in_time = slowest_quit <= 5000;
    std::printf("goal: the other folder's clip at most 1 s later: %+.1f ms: %s\n", later,
                prompt ? "met" : "NOT met");
    std::printf("goal: every quit within 5 s: slowest %.1f ms: %s\n", slowest_quit,
                quits_in_time ? "met" : "NOT met");
    return prompt && quits_in_time ? 0 : 1;
}
