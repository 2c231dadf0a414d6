// A project's `watchProject` message beside folders already watched, on the service's own thread
// as the agent handles it: real empty folders (their paths located and their identities read),
// snapshots that do not exist yet, change events stood in for (their cost does not depend on
// the message). Each message names folders of its own, and is handled beside `beside` folders
// that another project watches; it is timed when first handled and when sent again unchanged.
//
// Goals: a 2,000-folder message beside 2,000 watched folders within 500 ms, and the cost per
// folder of a 4,000-folder message within 1.5 times that of a 400-folder one.
//
// Then a project of 200 folders with `onlyNewSince` on a slow disk, on the service's own thread
// with the agent's saver of records: met the first time (a baseline of each folder is saved),
// and opened again after a restart (nothing changed). Each is timed from the message to a state
// of every folder, with every flush taking 5 ms and with flushes that cost nothing; the records
// written by the restart are counted. Goals: the slow disk's time at most 1.5 times the other's,
// and no record written when nothing changed.
//
// Last, a folder met at a start beside 100,000 records that other folders left (each listed under
// its own folder, as the agent saves them), against a start with none: met again with the
// settings it had (its record found by its name), and with other settings (its records found
// through its lists, reading only the records they name). Goal: each at most 100 ms more. The one
// start that lists records saved before records were listed is timed too.
//
//   project_watch_bench [--beside N] [--runs N] [--only-new-folders N] [--others N]
#include "agent/core/settings_store.hpp"
#include "agent/watcher/folder_history.hpp"
#include "agent/watcher/project_watch.hpp"
#include "agent/watcher/snapshot.hpp"
#include "agent/watcher/watcher_tick.hpp"
#include "base/files.hpp"
#include "base/test_support.hpp"
#include "bench/footage.hpp"
#include "bench/watcher_context.hpp"
#include "platform/file_save.hpp"
#include "platform/file_saver.hpp"

#include <algorithm>
#include <atomic>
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
using zilk::bench::ms_since;

namespace {

WatcherContext bench_context(const fs::path& home) {
    WatcherContext context = bench::watcher_context(
        home, [](uint64_t, const Json&) {}, bench::LiveEvents::none);
    // Far above the agent's limits, which refuse more than 1,000 folders of one connection.
    context.limits.folders_per_connection = 100'000;
    context.limits.folders_in_all = 100'000;
    return context;
}

Json message(const std::string& guid, const std::vector<fs::path>& folders, int settle = 1) {
    Json list = Json::array();
    for (size_t i = 0; i < folders.size(); ++i) {
        list.push_back({{"id", fmt::format("f{}", i)},
                        {"path", path_to_utf8(folders[i])},
                        {"settleSeconds", settle}});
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

// The folders that have told their state since the inbox was last emptied.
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
    bool wait(size_t count, std::chrono::seconds limit) {
        std::unique_lock held(lock_);
        return changed_.wait_for(held, limit, [&] { return seen_.size() >= count; });
    }
    void clear() {
        std::lock_guard held(lock_);
        seen_.clear();
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::set<std::string> seen_;
};

// The service on a thread of its own, with a saver of records as the agent has it. Its end
// waits for the records still in line, as the agent's does.
struct RunningService {
    RunningService(const fs::path& home, States& states, std::atomic<size_t>& writes)
        : channel(std::make_shared<WatcherChannel>()) {
        WatcherContext context = bench_context(home);
        context.send = [&states](uint64_t, const Json& message) { states.take(message); };
        context.saver =
            bench::record_saver([&writes](const fs::path& path, std::string_view bytes) {
                ++writes;
                return platform::save_file_atomic(path, bytes);
            });
        thread = std::thread([channel = channel, context = std::move(context)]() mutable {
            run_watcher_service(channel, std::move(context));
        });
    }
    ~RunningService() {
        channel->close();
        thread.join();
    }
    std::shared_ptr<WatcherChannel> channel;
    std::thread thread;
};

struct OnlyNewTiming {
    double first = 0;
    double again = 0;
    size_t written_again = 0;
};

OnlyNewTiming time_only_new(size_t count, std::chrono::milliseconds flush, int runs) {
    std::vector<double> first;
    std::vector<double> again;
    size_t written_again = 0;
    for (int run = 0; run < runs; ++run) {
        test::TempDir home;
        std::vector<fs::path> folders = make_folders(home.path() / "footage", count);
        for (const fs::path& folder : folders) {
            for (int clip = 0; clip < 3; ++clip) {
                (void)write_file(folder / fmt::format("clip{}.mov", clip),
                                 bench::numbered_movie(clip));
            }
        }
        Json project = message("bench", folders);
        for (Json& folder : project["folders"]) {
            folder["onlyNewSince"] = unix_time_seconds();
        }
        platform::delay_flushes_for_tests(flush);
        States states;
        std::atomic<size_t> writes{0};
        for (int start = 0; start < 2; ++start) {
            states.clear();
            const size_t before = writes.load();
            {
                RunningService service(home.path(), states, writes);
                const auto begun = Steady::now();
                (void)service.channel->send(WatchProject{1, project});
                if (!states.wait(count, std::chrono::seconds(600))) {
                    std::printf("no state of every folder came\n");
                    std::exit(1);
                }
                (start == 0 ? first : again).push_back(ms_since(begun));
            } // the service ends, and its saver writes what is still in line
            if (start == 1) {
                written_again = std::max(written_again, writes.load() - before);
            }
        }
        platform::delay_flushes_for_tests(std::chrono::milliseconds(0));
    }
    std::sort(first.begin(), first.end());
    std::sort(again.begin(), again.end());
    return {first[first.size() / 2], again[again.size() / 2], written_again};
}

// Saves as the saver does, but for the flush, which does not tell here.
Result<void> save_unflushed(const fs::path& path, std::string_view bytes) {
    const fs::path temporary = platform::temporary_sibling(path);
    if (auto written = write_file(temporary, bytes); !written) {
        return written;
    }
    std::error_code ec;
    fs::rename(temporary, path, ec);
    if (ec) {
        return fail(ec.message());
    }
    return {};
}

// Records of `count` other folders, listed under their folders as the agent saves them; or, with
// `listed` false, as they were saved before records were listed.
void leave_records(const fs::path& snapshots, size_t count, bool listed) {
    auto saver = std::make_shared<platform::FileSaver>(save_unflushed);
    RecordIndex index(snapshots, native_path_style(), saver);
    (void)index.of_folder("/none", std::nullopt); // the lists begin
    for (size_t i = 0; i < count; ++i) {
        RecordFolder other;
        other.settings.path = path_to_utf8(snapshots.parent_path() / fmt::format("other_{:06}", i));
        other.identity = platform::FolderIdentity{9, 0, i + 1};
        other.order = index.next_order();
        const std::string name = snapshot_file_name(other.settings);
        std::string text = serialize_snapshot(Snapshot{}, &other);
        if (listed) {
            index.save(name, other, std::move(text), [](const std::string&) { return false; }, {});
        } else {
            (void)write_file(snapshots / name, text);
        }
    }
    saver->stop();
    if (!listed) {
        fs::remove_all(snapshots / "folders");
    }
}

double median(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// The time of a folder's meeting at a start of a service of its own, with these settings; its
// history must have been found when `history`.
double meet(const fs::path& home, const fs::path& footage, int settle, bool history) {
    WatcherService service(bench_context(home), std::make_shared<WatcherChannel>());
    const auto begun = Steady::now();
    watch_project(service, 1, message("bench", {footage}, settle));
    const double took = ms_since(begun);
    if (history && !service.folders.front().has_history) {
        std::printf("the folder's record was not found\n");
        std::exit(1);
    }
    tick_watched_folders(service, service.context.clock->now()); // its record is saved
    return took;
}

struct Meeting {
    double same = 0;  // met with the settings it had: its record found by its name
    double other = 0; // met with other settings: its records found through its lists
};

// The median times of a folder's meeting at a start among `others` records that other folders
// left, listed under their folders: each run's folder is met once, then at a start with the
// settings it had, and at another with other settings.
Meeting time_meetings(size_t others, int runs) {
    test::TempDir home;
    leave_records(home.path() / "snapshots", others, true);
    std::vector<double> same;
    std::vector<double> other;
    for (int run = 0; run < runs; ++run) {
        const fs::path footage = home.path() / fmt::format("footage_{}", run);
        fs::create_directories(footage);
        (void)write_file(footage / "clip.mov", bench::movie);
        (void)meet(home.path(), footage, 1, false);
        same.push_back(meet(home.path(), footage, 1, true));
        other.push_back(meet(home.path(), footage, 2, true));
    }
    return {median(same), median(other)};
}

// The time of a folder's meeting at the start that lists `others` records saved before records
// were listed, its own record among them.
double time_upgrade(size_t others) {
    test::TempDir home;
    const fs::path footage = home.path() / "footage";
    fs::create_directories(footage);
    (void)write_file(footage / "clip.mov", bench::movie);
    (void)meet(home.path(), footage, 1, false);
    leave_records(home.path() / "snapshots", others, false);
    return meet(home.path(), footage, 1, true);
}

} // namespace

int main(int argc, char** argv) {
    size_t beside = 2000;
    int runs = 5;
    size_t only_new_folders = 200;
    size_t others = 100'000;
    for (int i = 1; i + 1 < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--beside") {
            beside = std::strtoul(argv[++i], nullptr, 10);
        } else if (arg == "--runs") {
            runs = std::atoi(argv[++i]);
        } else if (arg == "--only-new-folders") {
            only_new_folders = std::strtoul(argv[++i], nullptr, 10);
        } else if (arg == "--others") {
            others = std::strtoul(argv[++i], nullptr, 10);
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

    std::printf("a %zu-folder project with onlyNewSince, to every folder's state (median of %d "
                "runs):\n",
                only_new_folders, runs);
    const OnlyNewTiming free = time_only_new(only_new_folders, 0ms, runs);
    const OnlyNewTiming slow = time_only_new(only_new_folders, 5ms, runs);
    std::printf("  flushes that cost nothing: %8.1f ms met, %8.1f ms opened again\n", free.first,
                free.again);
    std::printf("  every flush 5 ms:          %8.1f ms met, %8.1f ms opened again\n", slow.first,
                slow.again);
    const double met_ratio = slow.first / free.first;
    const double again_ratio = slow.again / free.again;
    const bool unheld = met_ratio <= 1.5 && again_ratio <= 1.5;
    const bool unwritten = free.written_again == 0 && slow.written_again == 0;
    std::printf("goal: a slow disk at most 1.5x: %.2fx met, %.2fx opened again: %s\n", met_ratio,
                again_ratio, unheld ? "met" : "NOT met");
    std::printf("goal: opened again with nothing changed writes no record: %zu written: %s\n",
                std::max(free.written_again, slow.written_again), unwritten ? "met" : "NOT met");

    std::printf("a folder met at a start (median of %d runs):\n", runs);
    const Meeting alone = time_meetings(0, runs);
    const Meeting among = time_meetings(others, runs);
    std::printf("  with the settings it had:                       %8.2f ms among no other "
                "records, %8.2f ms among %zu\n",
                alone.same, among.same, others);
    std::printf("  with other settings, found through its lists:   %8.2f ms among no other "
                "records, %8.2f ms among %zu\n",
                alone.other, among.other, others);
    const double upgrade = time_upgrade(others);
    std::printf("  at the start that lists %zu records saved before records were listed: "
                "%.1f ms (once)\n",
                others, upgrade);
    const bool found_at_once = among.same - alone.same <= 100 && among.other - alone.other <= 100;
    std::printf("goal: among %zu records at most 100 ms more than among none: %+.2f ms with the "
                "settings it had, %+.2f ms with others: %s\n",
                others, among.same - alone.same, among.other - alone.other,
                found_at_once ? "met" : "NOT met");
    return fast && linear && unheld && unwritten && found_at_once ? 0 : 1;
}
