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
//
//   record_line_bench [--folders N] [--quit-folders N] [--flood-seconds N] [--runs N]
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

} // namespace

int main(int argc, char** argv) {
    size_t folders = 200;
    size_t quit_folders = 1000;
    long flood_seconds = 60;
    int runs = 3;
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
        }
    }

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

    std::vector<double> quits;
    for (int run = 0; run < runs; ++run) {
        quits.push_back(quit_after_meeting(quit_folders, 5ms));
    }
    std::printf("a quit right after a %zu-folder first meeting, 5 ms flushes (median of %d, "
                "worst): %.0f ms, %.0f ms\n",
                quit_folders, runs, median(quits), *std::max_element(quits.begin(), quits.end()));
    std::printf("goal: within 5 s: %s\n", median(quits) <= 5000 ? "met" : "NOT met");

    const FloodTiming quiet =
        clips_beside_flood(std::chrono::seconds(std::min(flood_seconds, 10L)), false);
    const FloodTiming flood = clips_beside_flood(std::chrono::seconds(flood_seconds), true);
    const double worst = *std::max_element(flood.clips.begin(), flood.clips.end());
    std::printf("another project's clip, write to offer: %.0f ms alone (median); beside a peer "
                "giving 50 folders another settle time every 10 ms for %ld s (%zu messages): "
                "%.0f ms median, %.0f ms worst of %zu; the service waited for room %zu times\n",
                median(quiet.clips), flood_seconds, flood.messages, median(flood.clips), worst,
                flood.clips.size(), flood.room_waits);
    std::printf("goal: every clip within 3 s, no wait for room: %s\n",
                worst <= 3000 && flood.room_waits == 0 ? "met" : "NOT met");
    return 0;
}
