// A listing of the records saved before each folder kept a list of its own (`earlier.json`) that
// only a crafted or corrupted file gives: 1,000 lists of 1,000 names each (24 MB), beside a
// footage folder that the project meets for the first time. Each start runs in a process of its
// own: the Watcher with the agent's saver of records, the footage folder met at once.
//
// Measured against the same start without that file: the time to the folder's state (it has no
// record of its own, so it waits for every record to be found), from then to the offer of a clip
// copied in, and to the end of the folding (the mark that every record is in its lists); the
// process's peak memory; and the time a quit takes that comes 0.2, 1 and 3 s into a start.
// Goals: every quit within 5 s; a clip offered at most 1 s later than without the file.
//
// With `--real N`, the names are of N records that are there (1,000 unless told), each named in
// many lists, and the footage folder has a record of its own, saved before lists were kept, that
// does not tell of the clips copied in while the agent was down: the time from the project's
// message to their offers, against the same start without the listing (every record is then
// listed). Goal: within 10 s.
//
// With `--huge MB`, the listing is of MB megabytes of names of no record (512 unless told): the
// time a quit takes that comes 1 s into a start, and the process's peak memory then, against the
// same quit without the file. Goals: the quit within 5 s, and the memory that of what is kept
// (at most 64 MB more), not of the file.
//
//   earlier_listing_bench [--lists N] [--names N] [--runs N] [--real [N]] [--huge [MB]]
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
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fmt/format.h>
#include <fstream>
#include <functional>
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
using zilk::bench::give_up;
using zilk::bench::ms_since;
using zilk::bench::peak_kb;
using zilk::bench::run_child;

namespace {

using bench::Heard;

struct RunningService {
    RunningService(const fs::path& home, Heard& heard)
        : watcher(
              home, [&heard](uint64_t, const Json& message) { heard.take(message); },
              bench::LiveEvents::real) {}
    // The agent's end: the channel closes, and the Watcher's thread is waited for.
    double quit() { return watcher.quit(); }
    // With `only_new`, clips there at the first meeting are not offered.
    void watch(const fs::path& folder, bool only_new = true) {
        Json config = {{"id", "footage"}, {"path", path_to_utf8(folder)}, {"settleSeconds", 1}};
        if (only_new) {
            config["onlyNewSince"] = unix_time_seconds();
        }
        watcher.watch("footage", Json::array({std::move(config)}));
    }
    bench::RunningWatcher watcher;
};

// A home with a footage folder of one clip, and, where `lists` > 0, the listing of earlier
// records, naming records that are not there.
void make_home(const fs::path& home, size_t lists, size_t names) {
    fs::create_directories(home / "footage");
    fs::create_directories(home / "snapshots" / "folders");
    (void)write_file(home / "footage" / "clip.mov", bench::movie);
    if (lists == 0) {
        return;
    }
    std::string text = "{";
    for (size_t list = 0; list < lists; ++list) {
        text += fmt::format("{}\"id-9-0-{:x}.json\":[", list == 0 ? "" : ",", list + 1);
        for (size_t name = 0; name < names; ++name) {
            text += fmt::format("{}\"{:016x}.json\"", name == 0 ? "" : ",", list * names + name);
        }
        text += ']';
    }
    text += '}';
    if (!write_file(home / "snapshots" / "folders" / "earlier.json", text)) {
        give_up("cannot write the listing");
    }
}

// The clips copied into the footage folder while the agent was down.
constexpr int down_clips = 3;

// A home whose footage folder has a record saved before lists were kept, which tells of its one
// clip, and `down_clips` clips copied in since; beside it `records` records of other folders saved
// then too, and, where `lists` > 0, the listing of them, each list naming `names` of them.
void make_real_home(const fs::path& home, size_t lists, size_t names, size_t records) {
    const fs::path snapshots = home / "snapshots";
    fs::create_directories(snapshots / "folders");
    fs::create_directories(home / "footage");
    (void)write_file(home / "footage" / "clip.mov", bench::movie);
    const uint64_t saved = unix_time_seconds() - records - 100;
    Snapshot own;
    for (auto& [rel, entry] :
         scan_folder(home / "footage", *build_file_filter({}, {}, {}), true).files) {
        entry.seen = saved;
        own.files.emplace(rel, entry);
    }
    auto identity = platform::folder_identity(home / "footage");
    (void)bench::leave_record(snapshots, home / "footage",
                              identity ? std::optional(*identity) : std::nullopt, own, saved);
    for (int i = 0; i < down_clips; ++i) {
        (void)write_file(home / "footage" / fmt::format("down{}.mov", i),
                         bench::numbered_movie(static_cast<size_t>(i)));
    }
    std::vector<std::string> named;
    for (size_t i = 0; i < records; ++i) {
        named.push_back(bench::leave_record(snapshots, home / fmt::format("other_{:06}", i),
                                            platform::FolderIdentity{9, 0, i + 1}, {},
                                            saved + 1 + i));
    }
    if (lists == 0) {
        return;
    }
    std::string text = "{";
    for (size_t list = 0; list < lists; ++list) {
        text += fmt::format("{}\"id-9-1-{:x}.json\":[", list == 0 ? "" : ",", list + 1);
        for (size_t name = 0; name < names; ++name) {
            text += fmt::format("{}\"{}\"", name == 0 ? "" : ",",
                                named[(list * 7 + name) % named.size()]);
        }
        text += ']';
    }
    text += '}';
    if (!write_file(snapshots / "folders" / "earlier.json", text)) {
        give_up("cannot write the listing");
    }
}

// A home whose listing is `megabytes` of names of no record, in lists of 1,000.
void make_huge_home(const fs::path& home, size_t megabytes) {
    make_home(home, 0, 0);
    std::ofstream out(home / "snapshots" / "folders" / "earlier.json", std::ios::binary);
    out << '{';
    std::string list;
    for (size_t i = 0; static_cast<size_t>(out.tellp()) < megabytes << 20; ++i) {
        list = fmt::format("{}\"id-9-0-{:x}.json\":[", i == 0 ? "" : ",", i + 1);
        for (size_t name = 0; name < 1000; ++name) {
            list += fmt::format("{}\"{:016x}.json\"", name == 0 ? "" : ",", i * 1000 + name);
        }
        list += ']';
        out << list;
    }
    out << '}';
    if (!out.flush()) {
        give_up("cannot write the listing");
    }
}

// In a process of its own: the times to the folder's state, to a clip's offer and to the end of
// the folding, and the peak memory.
int start(const fs::path& home) {
    Heard heard;
    const auto begun = Steady::now();
    RunningService service(home, heard);
    service.watch(home / "footage");
    heard.wait_state();
    const double stated = ms_since(begun);
    const auto copied = Steady::now();
    (void)write_file(home / "footage" / "new.mov", bench::movie);
    heard.wait_offer("new.mov");
    const double offered = ms_since(copied);
    const fs::path mark = home / "snapshots" / "folders" / "upgraded.json";
    while (!fs::exists(mark)) {
        if (ms_since(begun) > 3'600'000) {
            give_up("the folding did not end within an hour");
        }
        std::this_thread::sleep_for(10ms);
    }
    const double folded = ms_since(begun);
    const double quit = service.quit();
    std::printf("%.3f %.3f %.3f %.3f %ld\n", stated, offered, folded, quit, peak_kb());
    return 0;
}

// In a process of its own: a quit `seconds` into a start; its time, and the peak memory.
int quit_after(const fs::path& home, double seconds) {
    Heard heard;
    RunningService service(home, heard);
    service.watch(home / "footage");
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double quit = service.quit();
    std::printf("%.3f %ld\n", quit, peak_kb());
    return 0;
}

// In a process of its own: a start whose footage folder has clips copied in while the agent was
// down; the time from the project's message to their offers, and the peak memory.
int down_start(const fs::path& home) {
    Heard heard;
    RunningService service(home, heard);
    const auto sent = Steady::now();
    service.watch(home / "footage", false);
    for (int i = 0; i < down_clips; ++i) {
        heard.wait_offer(fmt::format("down{}.mov", i));
    }
    const double offered = ms_since(sent);
    (void)service.quit();
    std::printf("%.3f %ld\n", offered, peak_kb());
    return 0;
}

// The clips copied in while the agent was down, beside a listing that names real records.
int real_records(const char* self, size_t lists, size_t names, size_t records, int runs) {
    std::printf("a listing of %zu lists of %zu names each of %zu records that are there, against "
                "none (median of %d runs)\n",
                lists, names, records, runs);
    std::vector<double> offer[2], kb[2];
    for (int run = 0; run < runs; ++run) {
        for (int with = 0; with < 2; ++with) {
            test::TempDir home;
            make_real_home(home.path(), with ? lists : 0, names, records);
            const std::vector<double> got = run_child(self, "--down", home.path(), 2);
            offer[with].push_back(got[0]);
            kb[with].push_back(got[1]);
        }
    }
    using bench::median;
    std::printf("  the clips copied in while the agent was down, from the message to their offers: "
                "%8.1f ms without, %8.1f ms with\n",
                median(offer[0]), median(offer[1]));
    std::printf("  peak memory: %.1f MB without, %.1f MB with\n", median(kb[0]) / 1024,
                median(kb[1]) / 1024);
    const double slowest = *std::max_element(offer[1].begin(), offer[1].end());
    const bool in_time = slowest <= 10'000;
    std::printf("goal: offered within 10 s: slowest %.1f ms: %s\n", slowest,
                in_time ? "met" : "NOT met");
    return in_time ? 0 : 1;
}

// A quit 1 s into a start beside a huge listing.
int huge_listing(const char* self, size_t megabytes, int runs) {
    std::printf("a listing of %zu MB of names of no record, against none: a quit 1 s into a start "
                "(median of %d runs)\n",
                megabytes, runs);
    std::vector<double> quit[2], kb[2];
    for (int run = 0; run < runs; ++run) {
        for (int with = 0; with < 2; ++with) {
            test::TempDir home;
            if (with) {
                make_huge_home(home.path(), megabytes);
            } else {
                make_home(home.path(), 0, 0);
            }
            const std::vector<double> got = run_child(self, "--quit-after 1", home.path(), 2);
            quit[with].push_back(got[0]);
            kb[with].push_back(got[1]);
        }
    }
    using bench::median;
    std::printf("  the quit: %8.1f ms without, %8.1f ms with (slowest %.1f ms)\n", median(quit[0]),
                median(quit[1]), *std::max_element(quit[1].begin(), quit[1].end()));
    std::printf("  peak memory: %.1f MB without, %.1f MB with\n", median(kb[0]) / 1024,
                median(kb[1]) / 1024);
    const bool in_time = *std::max_element(quit[1].begin(), quit[1].end()) <= 5000;
    const double more_mb = (median(kb[1]) - median(kb[0])) / 1024;
    const bool small = more_mb <= 64;
    std::printf("goal: the quit within 5 s: %s\n", in_time ? "met" : "NOT met");
    std::printf("goal: at most 64 MB more: %+.1f MB: %s\n", more_mb, small ? "met" : "NOT met");
    return in_time && small ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    size_t lists = 1000;
    size_t names = 1000;
    int runs = 3;
    size_t real = 0;
    size_t huge = 0;
    for (int i = 1; i + 1 < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--start") {
            return start(argv[i + 1]);
        }
        if (arg == "--quit-after" && i + 2 < argc) {
            return quit_after(argv[i + 2], std::atof(argv[i + 1]));
        }
        if (arg == "--down") {
            return down_start(argv[i + 1]);
        }
    }
    // A number that may follow an option, else its default.
    auto number_after = [&](int& i, size_t otherwise) {
        if (i + 1 < argc && std::isdigit(static_cast<unsigned char>(argv[i + 1][0]))) {
            return static_cast<size_t>(std::strtoul(argv[++i], nullptr, 10));
        }
        return otherwise;
    };
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--lists") {
            lists = number_after(i, lists);
        } else if (arg == "--names") {
            names = number_after(i, names);
        } else if (arg == "--runs") {
            runs = static_cast<int>(number_after(i, static_cast<size_t>(runs)));
        } else if (arg == "--real") {
            real = number_after(i, 1000);
        } else if (arg == "--huge") {
            huge = number_after(i, 512);
        }
    }
    if (real > 0) {
        return real_records(argv[0], lists, names, real, runs);
    }
    if (huge > 0) {
        return huge_listing(argv[0], huge, runs);
    }
    std::printf("a listing of %zu lists of %zu names each, against none (median of %d runs)\n",
                lists, names, runs);
    std::vector<double> state[2], offer[2], fold[2], kb[2];
    for (int run = 0; run < runs; ++run) {
        for (int with = 0; with < 2; ++with) {
            test::TempDir home;
            make_home(home.path(), with ? lists : 0, names);
            const std::vector<double> got = run_child(argv[0], "--start", home.path(), 5);
            state[with].push_back(got[0]);
            offer[with].push_back(got[1]);
            fold[with].push_back(got[2]);
            kb[with].push_back(got[4]);
        }
    }
    using bench::median;
    std::printf("  to the folder's state: %8.1f ms without, %8.1f ms with\n", median(state[0]),
                median(state[1]));
    std::printf("  a clip copied in, to its offer: %8.1f ms without, %8.1f ms with\n",
                median(offer[0]), median(offer[1]));
    std::printf("  to the end of the folding: %8.1f ms without, %8.1f ms with\n", median(fold[0]),
                median(fold[1]));
    std::printf("  peak memory: %.1f MB without, %.1f MB with\n", median(kb[0]) / 1024,
                median(kb[1]) / 1024);
    double slowest_quit = 0;
    for (const double seconds : {0.2, 1.0, 3.0}) {
        std::vector<double> quits;
        for (int run = 0; run < runs; ++run) {
            test::TempDir home;
            make_home(home.path(), lists, names);
            quits.push_back(
                run_child(argv[0], fmt::format("--quit-after {}", seconds), home.path(), 2)[0]);
        }
        const double slowest = *std::max_element(quits.begin(), quits.end());
        slowest_quit = std::max(slowest_quit, slowest);
        std::printf("  a quit %.1f s into a start: %.1f ms (median), %.1f ms (slowest)\n", seconds,
                    median(quits), slowest);
    }
    const bool quits_in_time = slowest_quit <= 5000;
    const double later = median(offer[1]) - median(offer[0]);
    const bool prompt = later <= 1000;
    std::printf("goal: every quit within 5 s: slowest %.1f ms: %s\n", slowest_quit,
                quits_in_time ? "met" : "NOT met");
    std::printf("goal: a clip offered at most 1 s later: %+.1f ms: %s\n", later,
                prompt ? "met" : "NOT met");
    return quits_in_time && prompt ? 0 : 1;
}
