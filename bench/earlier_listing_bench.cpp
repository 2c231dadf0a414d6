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
//   earlier_listing_bench [--lists N] [--names N] [--runs N]
#include "agent/watcher/folder_history.hpp"
#include "agent/watcher/watcher_service.hpp"
#include "base/files.hpp"
#include "base/test_support.hpp"
#include "bench/child_run.hpp"
#include "bench/footage.hpp"
#include "bench/paired.hpp"
#include "bench/watcher_context.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fmt/format.h>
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
using zilk::bench::run_child;

namespace {

// The folder states and the clips offered, as the plug-in hears them.
class Heard {
public:
    void take(const Json& message) {
        std::lock_guard held(lock_);
        const std::string type = message.value("type", "");
        if (type == "folderState") {
            stated_ = true;
        } else if (type == "import") {
            for (const Json& file : message.value("files", Json::array())) {
                offered_.insert(file.value("rel", ""));
            }
        }
        changed_.notify_all();
    }
    void wait(const std::function<bool()>& done, const std::string& what) {
        std::unique_lock held(lock_);
        if (!changed_.wait_for(held, 30min, done)) {
            give_up("no " + what + " came");
        }
    }
    void wait_state() {
        wait([this] { return stated_; }, "state of the folder");
    }
    void wait_offer(const std::string& rel) {
        wait([&] { return offered_.contains(rel); }, "offer of " + rel);
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool stated_ = false;
    std::set<std::string> offered_;
};

struct RunningService {
    RunningService(const fs::path& home, Heard& heard)
        : watcher(
              home, [&heard](uint64_t, const Json& message) { heard.take(message); },
              bench::LiveEvents::real) {}
    // The agent's end: the channel closes, and the Watcher's thread is waited for.
    double quit() { return watcher.quit(); }
    void watch(const fs::path& folder) {
        Json project = {
            {"type", "watchProject"},
            {"project", {{"guid", "footage"}, {"name", "footage"}, {"path", "/bench/p.prproj"}}},
            {"folders", Json::array({{{"id", "footage"},
                                      {"path", path_to_utf8(folder)},
                                      {"settleSeconds", 1},
                                      {"onlyNewSince", unix_time_seconds()}}})}};
        (void)watcher.channel->send(WatchProject{1, std::move(project)});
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

long peak_kb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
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

// In a process of its own: a quit `seconds` into a start; its time.
int quit_after(const fs::path& home, double seconds) {
    Heard heard;
    RunningService service(home, heard);
    service.watch(home / "footage");
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    std::printf("%.3f\n", service.quit());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    size_t lists = 1000;
    size_t names = 1000;
    int runs = 3;
    for (int i = 1; i + 1 < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--start") {
            return start(argv[i + 1]);
        }
        if (arg == "--quit-after" && i + 2 < argc) {
            return quit_after(argv[i + 2], std::atof(argv[i + 1]));
        }
        if (arg == "--lists") {
            lists = std::strtoul(argv[++i], nullptr, 10);
        } else if (arg == "--names") {
            names = std::strtoul(argv[++i], nullptr, 10);
        } else if (arg == "--runs") {
            runs = std::atoi(argv[++i]);
        }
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
                run_child(argv[0], fmt::format("--quit-after {}", seconds), home.path(), 1)[0]);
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
