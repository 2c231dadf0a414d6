// The records' line as the agent has it (its saver and its writers, real change events, the
// service on a thread of its own), on a disk whose flushes take 5 ms and on one whose flushes
// cost nothing:
//
// 1. A project of 200 folders with `onlyNewSince` met the first time; once every folder's state
//    has come, a clip is copied into one of them, and timed from its write to its offer. Goal:
//    the slow disk's time at most 1.5 times the other's.
// 2. A quit right after a project of 1,000 folders is met the first time, on the slow disk, timed
//    from the quit to the service's end with every baseline on disk. Goal: within 5 s (the
//    installer ends the agent by force after 10 s).
// 3. A local peer gives its 50 folders another settle time every 10 ms for 60 s, while another
//    project's clips arrive now and then, each timed from its write to its offer (on this disk,
//    against the same clips without the peer). Goals: each within 3 s, and the service's thread
//    never waits for room in the line.
// 4. The records' saver alone, on a disk whose writes cost nothing but the list's, held until let
//    go as a slow flush holds them: (a) `saves` saves of a record naming the list first, the
//    caller's CPU for each eighth of them; goal: the last eighth at most 1.5 times the first (it
//    does not grow with the saves); (b) the Watcher's own pattern, a list saved and then a record
//    naming it, `pairs` and twice as many times, timed from letting the list go to wait_idle's
//    return, which the saver spends under its lock; goal: twice the pairs at most 2.5 times the
//    time (it grows with them, not with their square), or both within 5 ms, where a thread's
//    wake-up is all there is to time.
//
//   record_line_bench [--folders N] [--quit-folders N] [--flood-seconds N] [--runs N]
//       [--saves N] [--pairs N] [--figures 1,2,3,4]
#include "agent/core/settings_store.hpp"
#include "agent/watcher/watcher_service.hpp"
#include "base/files.hpp"
#include "base/test_support.hpp"
#include "bench/footage.hpp"
#include "bench/watcher_context.hpp"
#include "platform/file_save.hpp"
#include "platform/file_saver.hpp"
#include "platform/folder_events.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fmt/format.h>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

using namespace zilk;
using namespace zilk::watcher;
namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;
using namespace std::chrono_literals;
using zilk::bench::ms_since;

namespace {

[[noreturn]] void give_up(const std::string& what) {
    std::printf("%s\n", what.c_str());
    std::exit(1);
}

// What the plug-ins heard: each folder's state, and when each clip was first offered.
class Inbox {
public:
    void take(uint64_t connection, const Json& message) {
        std::lock_guard held(lock_);
        const std::string type = message.value("type", "");
        if (type == "folderState") {
            states_[connection].insert(message.value("folderId", ""));
        } else if (type == "import" && !message.value("catchUp", true)) {
            for (const Json& file : message["files"]) {
                offers_.emplace(file.value("rel", ""), Steady::now());
            }
        }
        changed_.notify_all();
    }
    void wait_states(uint64_t connection, size_t count) {
        std::unique_lock held(lock_);
        if (!changed_.wait_for(held, 600s, [&] { return states_[connection].size() >= count; })) {
            give_up(fmt::format("only {} of {} folders told their state",
                                states_[connection].size(), count));
        }
    }
    // The time of the clip's first offer.
    Steady::time_point wait_offer(const std::string& rel) {
        std::unique_lock held(lock_);
        if (!changed_.wait_for(held, 600s, [&] { return offers_.contains(rel); })) {
            give_up("the clip " + rel + " was never offered");
        }
        return offers_[rel];
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::map<uint64_t, std::set<std::string>> states_;
    std::map<std::string, Steady::time_point> offers_;
};

// The service on a thread of its own with the agent's saver of records and change events.
struct RunningService {
    RunningService(const fs::path& home, Inbox& inbox)
        : channel(std::make_shared<WatcherChannel>()), saver(bench::record_saver()) {
        WatcherContext context = bench::watcher_context(
            home,
            [&inbox](uint64_t connection, const Json& message) { inbox.take(connection, message); },
            bench::LiveEvents::real);
        context.saver = saver;
        thread = std::thread([channel = channel, context = std::move(context)]() mutable {
            run_watcher_service(channel, std::move(context));
        });
    }
    // The agent's quit: the service ends, then its saver writes what is still in line.
    void quit() {
        if (!thread.joinable()) {
            return;
        }
        channel->close();
        thread.join();
        saver->stop();
    }
    ~RunningService() { quit(); }

    std::shared_ptr<WatcherChannel> channel;
    std::shared_ptr<platform::FileSaver> saver;
    std::thread thread;
};

Json project(const std::string& guid, const std::vector<fs::path>& folders, double settle,
             uint64_t only_new_since) {
    Json list = Json::array();
    for (size_t i = 0; i < folders.size(); ++i) {
        Json folder = {{"id", fmt::format("f{}", i)},
                       {"path", path_to_utf8(folders[i])},
                       {"settleSeconds", settle}};
        if (only_new_since != 0) {
            folder["onlyNewSince"] = only_new_since;
        }
        list.push_back(std::move(folder));
    }
    return {{"type", "watchProject"},
            {"project", {{"guid", guid}, {"name", guid}, {"path", "/bench/" + guid + ".prproj"}}},
            {"folders", std::move(list)}};
}

std::vector<fs::path> footage_folders(const fs::path& root, size_t count, int clips) {
    std::vector<fs::path> folders;
    for (size_t i = 0; i < count; ++i) {
        folders.push_back(root / fmt::format("card_{:05}", i));
        fs::create_directories(folders.back());
        for (int clip = 0; clip < clips; ++clip) {
            (void)write_file(folders.back() / fmt::format("clip{}.mov", clip),
                             bench::numbered_movie(clip));
        }
    }
    return folders;
}

// A clip copied in whole at once, as a copy that ends.
Steady::time_point copy_clip(const fs::path& file, size_t number) {
    const fs::path part = file.string() + ".part";
    (void)write_file(part, bench::numbered_movie(1000 + number));
    const auto written = Steady::now();
    fs::rename(part, file);
    return written;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// 1: write to offer of a clip once a first meeting of `count` folders has told every state.
double clip_after_meeting(size_t count, std::chrono::milliseconds flush) {
    test::TempDir home;
    std::vector<fs::path> folders = footage_folders(home.path() / "footage", count, 3);
    platform::delay_flushes_for_tests(flush);
    Inbox inbox;
    RunningService service(home.path(), inbox);
    (void)service.channel->send(WatchProject{1, project("bench", folders, 1, unix_time_seconds())});
    inbox.wait_states(1, count);
    const auto written = copy_clip(folders[count / 2] / "new.mov", 0);
    const double took =
        std::chrono::duration<double, std::milli>(inbox.wait_offer("new.mov") - written).count();
    service.quit();
    platform::delay_flushes_for_tests(0ms);
    return took;
}

// 2: the quit right after a first meeting of `count` folders begins, with every baseline on
// disk at its end.
double quit_after_meeting(size_t count, std::chrono::milliseconds flush) {
    test::TempDir home;
    std::vector<fs::path> folders = footage_folders(home.path() / "footage", count, 1);
    platform::delay_flushes_for_tests(flush);
    Inbox inbox;
    RunningService service(home.path(), inbox);
    (void)service.channel->send(WatchProject{1, project("bench", folders, 1, unix_time_seconds())});
    inbox.wait_states(1, 1);
    const auto begun = Steady::now();
    service.quit();
    const double took = ms_since(begun);
    platform::delay_flushes_for_tests(0ms);
    size_t records = 0;
    for (const auto& entry : fs::directory_iterator(home.path() / "snapshots")) {
        records += entry.path().extension() == ".json" ? 1 : 0;
    }
    if (records != count) {
        give_up(fmt::format("after the quit {} of {} baselines are on disk", records, count));
    }
    return took;
}

struct FloodTiming {
    std::vector<double> clips;
    size_t room_waits = 0;
    size_t messages = 0;
};

// 3: another project's clips while a peer changes its folders' settle times, or without it.
FloodTiming clips_beside_flood(std::chrono::seconds length, bool flood) {
    test::TempDir home;
    const fs::path mine = footage_folders(home.path() / "mine", 1, 0).front();
    std::vector<fs::path> theirs = footage_folders(home.path() / "theirs", 50, 3);
    Inbox inbox;
    RunningService service(home.path(), inbox);
    (void)service.channel->send(WatchProject{1, project("mine", {mine}, 1, 0)});
    inbox.wait_states(1, 1);
    const size_t waits_before = service.saver->times_waited_for_room();
    FloodTiming timing;
    std::atomic<bool> flooding{flood};
    std::thread peer([&] {
        for (size_t i = 1; flooding; ++i) {
            (void)service.channel->send(
                WatchProject{2, project("theirs", theirs, 1 + 0.001 * static_cast<double>(i), 0)});
            ++timing.messages;
            std::this_thread::sleep_for(10ms);
        }
    });
    const auto end = Steady::now() + length;
    for (size_t clip = 0; Steady::now() < end; ++clip) {
        const std::string name = fmt::format("new{}.mov", clip);
        const auto written = copy_clip(mine / name, clip);
        timing.clips.push_back(
            std::chrono::duration<double, std::milli>(inbox.wait_offer(name) - written).count());
        std::this_thread::sleep_for(2s);
    }
    flooding = false;
    peer.join();
    timing.room_waits = service.saver->times_waited_for_room() - waits_before;
    return timing;
}

// 4: a disk whose writes cost nothing, but for the list's, held until let go.
class HeldList {
public:
    platform::FileSaver::SaveFunction save() {
        return [this](const fs::path& path, std::string_view) -> Result<void> {
            if (path.filename() == "list") {
                std::unique_lock held(lock_);
                began_ = true;
                changed_.notify_all();
                changed_.wait(held, [&] { return !holding_; });
            }
            return {};
        };
    }
    void wait_began() {
        std::unique_lock held(lock_);
        if (!changed_.wait_for(held, 60s, [&] { return began_; })) {
            give_up("the list's write never began");
        }
    }
    void let_go() {
        std::lock_guard held(lock_);
        holding_ = false;
        changed_.notify_all();
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool holding_ = true;
    bool began_ = false;
};

double thread_cpu_ms() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

long resident_kb() {
    long pages = 0;
    long resident = 0;
    if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) {
            resident = 0;
        }
        std::fclose(statm);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

struct HeldListSaves {
    std::vector<double> eighths_ms;
    size_t kept = 0;
    long resident_kb = 0;
};

// 4a: saves of a record naming the held list first.
HeldListSaves saves_naming_held_list(size_t saves) {
    HeldList disk;
    auto saver = bench::record_saver(disk.save());
    saver->save("list", "0");
    disk.wait_began();
    HeldListSaves out;
    const long resident_before = resident_kb();
    const size_t eighth = std::max<size_t>(1, saves / 8);
    double begun = thread_cpu_ms();
    for (size_t i = 0; i < saves; ++i) {
        saver->save("record", std::to_string(i), {}, platform::FileSaver::Room::wait,
                    {.first = {"list"}});
        if ((i + 1) % eighth == 0) {
            const double now = thread_cpu_ms();
            out.eighths_ms.push_back(now - begun);
            begun = now;
        }
    }
    out.kept = saver->kept();
    out.resident_kb = resident_kb() - resident_before;
    disk.let_go();
    saver->wait_idle();
    saver->stop();
    return out;
}

// 4b: a list saved, then a record naming it, `pairs` times; from letting the list go to
// wait_idle's return.
double let_go_after_pairs(size_t pairs) {
    HeldList disk;
    auto saver = bench::record_saver(disk.save());
    saver->save("list", "0");
    disk.wait_began();
    for (size_t i = 0; i < pairs; ++i) {
        saver->save("list", std::to_string(i));
        saver->save("record", std::to_string(i), {}, platform::FileSaver::Room::wait,
                    {.first = {"list"}});
    }
    const auto begun = Steady::now();
    disk.let_go();
    saver->wait_idle();
    const double took = ms_since(begun);
    saver->stop();
    return took;
}

} // namespace

int main(int argc, char** argv) {
    size_t folders = 200;
    size_t quit_folders = 1000;
    long flood_seconds = 60;
    int runs = 3;
    size_t saves = 100000;
    size_t pairs = 20000;
    std::string figures = "1,2,3,4";
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        const long value = std::strtol(argv[i + 1], nullptr, 10);
        if (flag == "--folders") {
            folders = static_cast<size_t>(value);
        } else if (flag == "--quit-folders") {
            quit_folders = static_cast<size_t>(value);
        } else if (flag == "--flood-seconds") {
            flood_seconds = value;
        } else if (flag == "--runs") {
            runs = static_cast<int>(value);
        } else if (flag == "--saves") {
            saves = static_cast<size_t>(value);
        } else if (flag == "--pairs") {
            pairs = static_cast<size_t>(value);
        } else if (flag == "--figures") {
            figures = argv[i + 1];
        }
    }
    auto shown = [&](char figure) { return figures.find(figure) != std::string::npos; };

    if (shown('1')) {
        std::vector<double> free_times;
        std::vector<double> slow_times;
        for (int run = 0; run < runs; ++run) {
            free_times.push_back(clip_after_meeting(folders, 0ms));
            slow_times.push_back(clip_after_meeting(folders, 5ms));
        }
        const double ratio = median(slow_times) / median(free_times);
        std::printf("a clip after a %zu-folder first meeting, write to offer (median of %d): "
                    "%.0f ms with free flushes, %.0f ms with 5 ms flushes\n",
                    folders, runs, median(free_times), median(slow_times));
        std::printf("goal: at most 1.5x: %.2fx: %s\n", ratio, ratio <= 1.5 ? "met" : "NOT met");
    }

    if (shown('2')) {
        std::vector<double> quits;
        for (int run = 0; run < runs; ++run) {
            quits.push_back(quit_after_meeting(quit_folders, 5ms));
        }
        std::printf("a quit right after a %zu-folder first meeting, 5 ms flushes (median of %d, "
                    "worst): %.0f ms, %.0f ms\n",
                    quit_folders, runs, median(quits),
                    *std::max_element(quits.begin(), quits.end()));
        std::printf("goal: within 5 s: %s\n", median(quits) <= 5000 ? "met" : "NOT met");
    }

    if (shown('3')) {
        const FloodTiming quiet =
            clips_beside_flood(std::chrono::seconds(std::min(flood_seconds, 10L)), false);
        const FloodTiming flood = clips_beside_flood(std::chrono::seconds(flood_seconds), true);
        const double worst = *std::max_element(flood.clips.begin(), flood.clips.end());
        std::printf("another project's clip, write to offer: %.0f ms alone (median); beside a "
                    "peer giving 50 folders another settle time every 10 ms for %ld s (%zu "
                    "messages): %.0f ms median, %.0f ms worst of %zu; the service waited for room "
                    "%zu times\n",
                    median(quiet.clips), flood_seconds, flood.messages, median(flood.clips), worst,
                    flood.clips.size(), flood.room_waits);
        std::printf("goal: every clip within 3 s, no wait for room: %s\n",
                    worst <= 3000 && flood.room_waits == 0 ? "met" : "NOT met");
    }

    if (shown('4')) {
        const HeldListSaves held = saves_naming_held_list(saves);
        std::string eighths;
        for (double ms : held.eighths_ms) {
            eighths += fmt::format(" {:.0f}", ms);
        }
        const double growth = held.eighths_ms.back() / held.eighths_ms.front();
        std::printf("%zu saves of a record naming its held list first: the caller's CPU per "
                    "eighth (ms):%s; kept %zu, resident memory %+.1f MB\n",
                    saves, eighths.c_str(), held.kept,
                    static_cast<double>(held.resident_kb) / 1024);
        std::printf("goal: the last eighth at most 1.5x the first: %.2fx: %s\n", growth,
                    growth <= 1.5 ? "met" : "NOT met");
        std::vector<double> once;
        std::vector<double> twice;
        for (int run = 0; run < runs; ++run) {
            once.push_back(let_go_after_pairs(pairs));
            twice.push_back(let_go_after_pairs(2 * pairs));
        }
        const double ratio = median(twice) / median(once);
        std::printf("a list and a record naming it, saved in turn while the list's first write is "
                    "held, letting go to wait_idle's return (median of %d): %.1f ms after %zu "
                    "pairs, %.1f ms after %zu\n",
                    runs, median(once), pairs, median(twice), 2 * pairs);
        std::printf("goal: twice the pairs at most 2.5x the time, or within 5 ms: %.2fx: %s\n",
                    ratio, ratio <= 2.5 || median(twice) <= 5 ? "met" : "NOT met");
    }
    return 0;
}
