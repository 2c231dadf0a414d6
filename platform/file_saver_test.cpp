#include "platform/file_saver.hpp"
#include "platform/held_disk_for_tests.hpp"
#include "platform/log_capture.hpp"

#include "base/files.hpp"
#include "base/test_support.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fmt/format.h>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace zilk;
using namespace zilk::platform;

namespace {

using test::eventually;
using test::HeldDisk;
using namespace std::chrono_literals;

std::string text_of(const std::optional<std::shared_ptr<const std::string>>& pending) {
    if (!pending) {
        return "(on disk)";
    }
    return *pending ? **pending : "(taken away)";
}

// A watchdog named after the running test: a saver whose waits come back to themselves fails it
// by name instead of hanging the run.
test::Watchdog watchdog(const std::string& what) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return test::Watchdog(fmt::format("{}.{}: {}", info->test_suite_name(), info->name(), what),
                          HeldDisk::longest_hold * 3);
}

// What the callers and steps of a test heard, in order, from whichever thread.
class Heard {
public:
    FileSaver::Done done(std::string name) {
        return
            [this, name](const Result<void>& saved) { note(name + (saved ? " ok" : " refused")); };
    }
    std::function<void()> step(std::string name) {
        return [this, name] { note(name); };
    }
    void note(std::string line) {
        std::lock_guard held(lock_);
        lines_.push_back(std::move(line));
    }
    std::vector<std::string> lines() {
        std::lock_guard held(lock_);
        return lines_;
    }
    bool has(const std::string& line) {
        const auto all = lines();
        return std::find(all.begin(), all.end(), line) != all.end();
    }

private:
    std::mutex lock_;
    std::vector<std::string> lines_;
};

// The threads of a test, joined however the test ends: one that an ASSERT ends early lets the
// disk's held writes go first, so that they end, and fails by name instead of ending the program.
class Threads {
public:
    explicit Threads(HeldDisk& disk) : disk_(disk) {}
    ~Threads() {
        disk_.let_go();
        join();
    }
    Threads(const Threads&) = delete;
    Threads& operator=(const Threads&) = delete;

    void start(std::function<void()> body) { threads_.emplace_back(std::move(body)); }
    void join() {
        for (std::thread& thread : threads_) {
            if (thread.joinable()) {
                thread.join();
            }
        }
    }

private:
    HeldDisk& disk_;
    std::vector<std::thread> threads_;
};

// Where a line is among the lines, or their count when it is not there.
std::ptrdiff_t at(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) - lines.begin();
}

} // namespace

TEST(FileSaver, SavesInOrderAndWritesAFileSavedAgainOnceWithItsNewestBytesInItsPlace) {
    HeldDisk disk;
    FileSaver saver(disk.save(), disk.remove());
    Heard heard;

    disk.hold();
    saver.save("a", "1", heard.done("a1"));
    ASSERT_TRUE(disk.wait_begun(1)); // "a" is being written: saving it again makes a second write
    saver.save("b", "1", heard.done("b1"));
    saver.save("c", "1", heard.done("c1"));
    saver.save("b", "2", heard.done("b2"));
    saver.save("a", "2", heard.done("a2"));
    EXPECT_EQ(text_of(saver.pending("a")), "2");
    EXPECT_EQ(text_of(saver.pending("b")), "2");
    EXPECT_EQ(text_of(saver.pending("z")), "(on disk)");
    disk.let_go();
    saver.wait_idle();

    EXPECT_EQ(disk.seen(), (std::vector<std::string>{"write a", "wrote a", "write b", "wrote b",
                                                     "write c", "wrote c", "write a", "wrote a"}));
    EXPECT_EQ(disk.file("a"), "2");
    EXPECT_EQ(disk.file("b"), "2");
    EXPECT_EQ(heard.lines(),
              (std::vector<std::string>{"a1 ok", "b1 ok", "b2 ok", "c1 ok", "a2 ok"}));
    for (const char* file : {"a", "b", "c"}) {
        EXPECT_EQ(text_of(saver.pending(file)), "(on disk)") << file;
    }
}

// A removal takes the place of the file's save in line, whose caller hears how the file ended;
// one that names a file first waits for it, as a save does, though a writer is free for it.
TEST(FileSaver, ARemovalTakesTheFilesSaveInLineAndWaitsForTheFilesItNamesFirst) {
    HeldDisk disk;
    FileSaver saver(disk.save(), disk.remove(), FileSaver::Limits{.writers = 2});
    Heard heard;
    disk.hold();
    saver.save("first", "x");
    saver.save("busy", "x");
    ASSERT_TRUE(disk.wait_begun(2)) << "both writers were not held";
    saver.save("old", "1", heard.done("old"));
    saver.remove("old", heard.done("old removed"));
    EXPECT_EQ(text_of(saver.pending("old")), "(taken away)");
    saver.remove("earlier", heard.done("earlier removed"), {.first = {"first"}});
    disk.hold_only("first");
    ASSERT_TRUE(eventually([&] { return heard.has("old removed ok"); }))
        << "the free writer did not take the file away";
    disk.let_go();
    saver.wait_idle();

    const auto seen = disk.seen();
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "write old"), 0);
    EXPECT_LT(at(seen, "remove old"), at(seen, "wrote first"));
    EXPECT_LT(at(seen, "wrote first"), at(seen, "remove earlier"));
    EXPECT_FALSE(disk.file("old"));
    EXPECT_EQ(heard.lines(),
              (std::vector<std::string>{"old ok", "old removed ok", "earlier removed ok"}));
}

// A file's newest bytes stay what it is to hold until their own write ends: an earlier write of
// the same file that ends meanwhile does not make the file look as if on disk.
TEST(FileSaver, PendingBytesAreClearedOnlyByTheirOwnWrite) {
    HeldDisk disk;
    FileSaver saver(disk.save(), disk.remove());
    disk.hold();
    saver.save("a", "1");
    ASSERT_TRUE(disk.wait_begun(1)) << "the first write never began";
    saver.save("a", "2");
    disk.hold_writes_from(2);
    ASSERT_TRUE(disk.wait_begun(2)) << "the second write never began";
    EXPECT_EQ(disk.file("a"), "1");
    EXPECT_EQ(text_of(saver.pending("a")), "2");
    disk.let_go();
    saver.wait_idle();
    EXPECT_EQ(text_of(saver.pending("a")), "(on disk)");
}

// A reader finds what a file is to hold while its save or removal waits, and the disk after.
TEST(FileSaver, AReaderFindsTheBytesInLineElseWhatIsOnDisk) {
    test::TempDir dir;
    const auto file = dir.path() / "state.json";
    ASSERT_TRUE(write_file(file, "on disk"));
    HeldDisk disk; // writes nothing to the real folder
    FileSaver saver(disk.save(), disk.remove());
    EXPECT_EQ(saver.read(file), "on disk");
    EXPECT_EQ(saver.read(dir.path() / "missing.json"), std::nullopt);

    disk.hold();
    saver.save(file, "held");
    ASSERT_TRUE(disk.wait_begun(1));
    saver.save(file, "newer");
    EXPECT_EQ(saver.read(file), "newer");
    saver.remove(file);
    EXPECT_EQ(saver.read(file), std::nullopt);
    disk.let_go();
    saver.wait_idle();
    EXPECT_EQ(saver.read(file), "on disk"); // the held disk left the real file as it was
}

TEST(FileSaver, OneWhoAsksPastTheBoundWaitsForRoomWhileAFileAlreadyInLineIsTakenAtOnce) {
    HeldDisk disk;
    FileSaver saver(disk.save(), disk.remove(), FileSaver::Limits{1, 1 << 20});
    disk.hold();
    saver.save("a", "1");
    ASSERT_TRUE(disk.wait_begun(1));
    saver.save("b", "1"); // the line is full
    saver.save("b", "2"); // the same file: no more room needed
    std::atomic<bool> asked{false};
    Threads flood(disk);
    flood.start([&] {
        saver.save("c", "1");
        disk.note("c asked");
        asked = true;
    });
    // The flood's save either waits for room or has returned: it must be waiting.
    ASSERT_TRUE(eventually([&] { return saver.waiting_callers() == 1 || asked; }))
        << "the save past the bound neither waited for room nor returned";
    EXPECT_FALSE(asked) << "a save past the bound was taken without waiting for room";
    disk.let_go();
    flood.join();
    saver.wait_idle();

    const auto seen = disk.seen();
    // "c" found room only once "a" was written and "b" could leave the line.
    EXPECT_LT(at(seen, "wrote a"), at(seen, "c asked"));
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "write b"), 1);
    EXPECT_EQ(disk.file("b"), "2");
}

TEST(FileSaver, StopWritesWhatIsInLineAndLaterSavesAreMadeOnTheCallersThread) {
    test::TempDir temp;
    const std::filesystem::path& folder = temp.path();
    FileSaver saver;
    for (int i = 0; i < 50; ++i) {
        saver.save(folder / fmt::format("f{}.json", i % 5), std::to_string(i));
    }
    saver.stop();
    EXPECT_EQ(saver.writers(), 0u);
    for (int i = 0; i < 5; ++i) {
        auto text = read_file(folder / fmt::format("f{}.json", i));
        ASSERT_TRUE(text) << i;
        EXPECT_EQ(*text, std::to_string(45 + i));
    }
    bool called = false;
    const auto caller = std::this_thread::get_id();
    saver.save(folder / "late.json", "late", [&](const Result<void>& saved) {
        EXPECT_TRUE(saved);
        called = std::this_thread::get_id() == caller;
    });
    EXPECT_TRUE(called);
    EXPECT_EQ(read_file(folder / "late.json").value_or(""), "late");
    EXPECT_TRUE(save_and_wait(&saver, folder / "waited.json", "w"));
}

// A thread that serves the user saves its few files without waiting: past the bound its save is
// taken at once (the file holds one place in line however often it is saved), in order.
TEST(FileSaver, ASaveThatMayNotWaitIsTakenPastTheBoundInItsTurn) {
    HeldDisk disk;
    FileSaver saver(disk.save(), {}, FileSaver::Limits{1, 1 << 20});
    disk.hold();
    saver.save("a", "1");
    ASSERT_TRUE(disk.wait_begun(1)) << "the first write never began";
    saver.save("b", "1"); // the line is full
    saver.save("settings", "1", {}, FileSaver::Room::never_wait);
    saver.save("settings", "2", {}, FileSaver::Room::never_wait);
    disk.note("asked");
    disk.let_go();
    saver.wait_idle();
    EXPECT_EQ(disk.seen(),
              (std::vector<std::string>{"write a", "asked", "wrote a", "write b", "wrote b",
                                        "write settings", "wrote settings"}));
    EXPECT_EQ(disk.file("settings"), "2");

    // Written at once, outside the line, by the saver's own save function.
    ASSERT_TRUE(saver.write_now("now", "x"));
    EXPECT_EQ(disk.file("now"), "x");
}

// With writers of their own, files are written at once: a step that waits for one file waits
// for no other, and a file named first is on disk before the one that needs it, though a writer
// is free for it.
TEST(FileSaver, AStepAfterAFileWaitsForThatFileOnlyAndAFileNamedFirstIsWrittenFirst) {
    HeldDisk disk;
    FileSaver saver(disk.save(), disk.remove(), FileSaver::Limits{.writers = 3});
    Heard heard;
    disk.hold_only(std::set<std::string>{"slow", "list"});
    saver.save("slow", "1");
    saver.save("list", "names record");
    ASSERT_TRUE(disk.wait_begun(2)) << "the slow file's and the list's writes never began";
    saver.after("slow", heard.step("told slow"));
    saver.save("record", "r", {}, FileSaver::Room::wait, {.first = {"list"}});
    saver.after("record", heard.step("told record"));
    bool at_once = false;
    saver.after("nothing in line", [&] { at_once = true; });
    EXPECT_TRUE(at_once) << "a step after a file with nothing in line waited";
    disk.hold_only("slow");
    ASSERT_TRUE(eventually([&] { return heard.has("told record"); }))
        << "the record's step did not run while another file's write was held";
    EXPECT_FALSE(heard.has("told slow"));
    disk.let_go();
    saver.wait_idle();

    const auto seen = disk.seen();
    EXPECT_LT(at(seen, "wrote list"), at(seen, "write record"));
    EXPECT_EQ(heard.lines(), (std::vector<std::string>{"told record", "told slow"}));
}

// Writers are made as work comes, at most as many as the limits say, and end once there is
// nothing to write.
TEST(FileSaver, WritersComeWithWorkAndEndWhenThereIsNone) {
    HeldDisk disk;
    FileSaver saver(disk.save(), disk.remove(), FileSaver::Limits{.writers = 4});
    EXPECT_EQ(saver.writers(), 0u);
    disk.hold();
    for (int i = 0; i < 20; ++i) {
        saver.save(fmt::format("f{}", i), "x");
    }
    ASSERT_TRUE(disk.wait_begun(4)) << "four files were not written at once";
    EXPECT_EQ(saver.writers(), 4u);
    disk.let_go();
    saver.wait_idle();
    EXPECT_TRUE(eventually([&] { return saver.writers() == 0; }))
        << saver.writers() << " writers stayed with nothing to write";
    saver.save("again", "x");
    saver.wait_idle();
    EXPECT_EQ(disk.file("again"), "x");
}

// A writer that rests while another writes is woken for work that comes meanwhile: a file saved
// then is written while the other write is still held.
TEST(FileSaver, AWriterRestingWhileAnotherWritesIsWokenForNewWork) {
    HeldDisk disk;
    FileSaver saver(disk.save(), disk.remove(), FileSaver::Limits{.writers = 2});
    const auto guard = watchdog("a write never ended");
    disk.hold_only(std::set<std::string>{"slow", "x"});
    saver.save("slow", "1");
    saver.save("x", "1");
    ASSERT_TRUE(disk.wait_begun(2)) << "the two writes never began";
    // write_now of x waits for x's writer to let go of the saver, which it does only once, its
    // write ended and nothing else to write while the other writes, it rests.
    Threads threads(disk);
    threads.start([&] { EXPECT_TRUE(saver.write_now("x", "now")); });
    ASSERT_TRUE(eventually([&] { return saver.waiting_callers() == 1; }))
        << "write_now did not wait for the writer of x";
    disk.hold_only("slow");
    threads.join();
    EXPECT_EQ(saver.writers(), 2u);
    saver.save("y", "1");
    EXPECT_TRUE(eventually([&] { return disk.file("y") == "1"; }))
        << "the resting writer was not woken for y while the other write was held";
    disk.let_go();
    saver.wait_idle();
    EXPECT_EQ(disk.file("slow"), "1");
}

// A write the disk refused lets nothing go: what waits for the file (a step, a save that needs
// it first) waits on, the file is still to hold its bytes, and all goes once a retry writes it.
// A caller hears the refusal once, unless it asked for every outcome.
TEST(FileSaver, ARefusedWriteLetsNothingThatWaitsForItGoUntilARetryWritesIt) {
    HeldDisk disk;
    FileSaver saver(disk.save(), disk.remove(), FileSaver::Limits{.writers = 2});
    Heard heard;
    disk.fill("no space left on device");
    saver.save("list", "1", heard.done("list"));
    saver.save("list", "2", heard.done("list, every"), FileSaver::Room::wait,
               {.every_outcome = true});
    saver.after("list", heard.step("told list"));
    saver.save("record", "r", heard.done("record"), FileSaver::Room::wait, {.first = {"list"}});
    saver.after("record", heard.step("told record"));
    saver.save("other", "o", heard.done("other"));
    saver.wait_idle();
    EXPECT_EQ(saver.failed_count(), 3u);
    EXPECT_EQ(text_of(saver.pending("list")), "2");
    EXPECT_EQ(text_of(saver.pending("record")), "r");
    EXPECT_FALSE(disk.file("record")) << "a record was written before the list that names it";
    saver.after("list", heard.step("told list again"));
    EXPECT_FALSE(heard.has("told list again")) << "a step after a refused write ran at once";

    saver.retry_failed(); // still full
    saver.wait_idle();
    EXPECT_EQ(saver.failed_count(), 3u);

    disk.room_again();
    saver.retry_failed();
    saver.wait_idle();
    EXPECT_EQ(saver.failed_count(), 0u);
    EXPECT_EQ(disk.file("list"), "2");
    EXPECT_EQ(disk.file("record"), "r");
    EXPECT_EQ(text_of(saver.pending("record")), "(on disk)");
    const auto lines = heard.lines();
    for (const char* told : {"list refused", "record refused", "other refused"}) {
        EXPECT_EQ(std::count(lines.begin(), lines.end(), told), 1) << told;
    }
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "list ok"), 0) << "a caller told twice";
    // The caller that hears every outcome heard both refusals, then the write.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "list, every refused"), 2);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "list, every ok"), 1);
    EXPECT_LT(at(lines, "list, every ok"), at(lines, "told list"));
    EXPECT_LT(at(lines, "told list"), at(lines, "told record"));
    EXPECT_TRUE(heard.has("told list again"));
}

// A file refused for want of a file the disk refused hears the disk's own error, however its
// writers' outcomes are told: whoever logs it says why.
TEST(FileSaver, WhatARefusedFileHeldBackHearsTheDisksOwnError) {
    HeldDisk disk;
    FileSaver saver(disk.save(), disk.remove(), FileSaver::Limits{.writers = 2});
    disk.fill("no space left on device");
    std::mutex lock;
    std::vector<std::string> errors;
    auto hear = [&](const Result<void>& saved) {
        std::lock_guard held(lock);
        errors.push_back(saved ? "ok" : saved.error());
    };
    saver.save("list", "1");
    saver.save("record", "r", hear, FileSaver::Room::wait, {.first = {"list"}});
    saver.save("later", "l", hear, FileSaver::Room::wait, {.first = {"record"}});
    saver.wait_idle();
    EXPECT_EQ(errors,
              (std::vector<std::string>{"no space left on device", "no space left on device"}));
}

// A file's next save tries it again at once, and a file whose write waited only for a refused one
// is tried again once that one is written.
TEST(FileSaver, ARefusedFilesNextSaveTriesItAgainAndWhatNeededItFollows) {
    HeldDisk disk;
    FileSaver saver(disk.save(), disk.remove());
    Heard heard;
    disk.fill("no space left on device");
    saver.save("list", "1");
    saver.save("record", "r", {}, FileSaver::Room::wait, {.first = {"list"}});
    saver.after("record", heard.step("told record"));
    saver.wait_idle();
    EXPECT_EQ(saver.failed_count(), 2u);
    disk.room_again();
    saver.save("list", "2");
    saver.wait_idle();
    EXPECT_EQ(disk.file("list"), "2");
    EXPECT_EQ(disk.file("record"), "r");
    EXPECT_EQ(saver.failed_count(), 0u);
    EXPECT_TRUE(heard.has("told record"));

    // And at stop, what is still refused is tried once more.
    disk.fill("no space left on device");
    saver.save("late", "x");
    saver.wait_idle();
    disk.room_again();
    saver.stop();
    EXPECT_EQ(disk.file("late"), "x");
}

// Stopping while a save waits for room, from two threads at once: the save is made and told,
// both stops return once the line is written, and a later save is made on its caller's thread.
TEST(FileSaver, StopsFromTwoThreadsWhileASaveWaitsForRoomEndWithEverythingWritten) {
    HeldDisk disk;
    FileSaver saver(disk.save(), disk.remove(), FileSaver::Limits{1, 1 << 20});
    const auto guard = watchdog("the stops or the save waiting for room never ended");
    disk.hold();
    saver.save("a", "1");
    ASSERT_TRUE(disk.wait_begun(1)) << "the first write never began";
    saver.save("b", "1"); // the line is full
    std::atomic<bool> told{false};
    Threads threads(disk);
    threads.start([&] { saver.save("c", "1", [&](const Result<void>&) { told = true; }); });
    ASSERT_TRUE(eventually([&] { return saver.waiting_callers() == 1; }))
        << "the save past the bound did not wait for room";
    threads.start([&] { saver.stop(); });
    threads.start([&] { saver.stop(); });
    disk.let_go();
    threads.join();
    EXPECT_TRUE(told);
    EXPECT_EQ(disk.file("c"), "1");
    saver.save("d", "1");
    EXPECT_EQ(disk.file("d"), "1");
}

// A second stop, while the first still writes the line, returns only once the line is written.
TEST(FileSaver, ASecondStopReturnsOnlyOnceTheFirstHasWrittenTheLine) {
    HeldDisk disk;
    FileSaver saver(disk.save(), disk.remove());
    const auto guard = watchdog("a stop never returned");
    disk.hold();
    saver.save("a", "1");
    ASSERT_TRUE(disk.wait_begun(1)) << "the write never began";
    Threads threads(disk);
    threads.start([&] { saver.stop(); });
    ASSERT_TRUE(eventually([&] { return saver.waiting_callers() == 1; }))
        << "the first stop did not wait for the held write";
    std::atomic<bool> returned{false};
    threads.start([&] {
        saver.stop();
        disk.note("second stop returned");
        returned = true;
    });
    ASSERT_TRUE(eventually([&] { return saver.waiting_callers() == 2 || returned; }))
        << "the second stop neither waited nor returned";
    EXPECT_FALSE(returned) << "the second stop returned while the first still wrote the line";
    disk.let_go();
    threads.join();
    const auto seen = disk.seen();
    EXPECT_LT(at(seen, "wrote a"), at(seen, "second stop returned"));
}

// write_now beside a write of the same file by the saver waits for it: both would write the same
// temporary file.
TEST(FileSaver, WriteNowWaitsForAWriterOfTheSameFile) {
    HeldDisk disk;
    FileSaver saver(disk.save(), disk.remove());
    disk.hold();
    saver.save("settings", "1");
    ASSERT_TRUE(disk.wait_begun(1)) << "the saver's write never began";
    Threads now(disk);
    now.start([&] { EXPECT_TRUE(saver.write_now("settings", "2")); });
    ASSERT_TRUE(eventually([&] { return saver.waiting_callers() == 1 || disk.begun() >= 2; }))
        << "write_now neither waited nor wrote";
    disk.let_go();
    now.join();
    saver.wait_idle();
    const auto seen = disk.seen();
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "overlap settings"), 0);
    EXPECT_EQ(disk.file("settings"), "2");
}

// Once stopped, saves are made on their callers' threads with every promise kept: one write of a
// file at a time, a refused one still what the file is to hold, and a step after it waiting.
TEST(FileSaver, AfterStopSavesOnTheCallersThreadsKeepEveryPromise) {
    HeldDisk disk;
    FileSaver saver(disk.save(), disk.remove());
    Heard heard;
    saver.stop();
    disk.hold();
    Threads threads(disk);
    threads.start([&] { saver.save("a", "1"); });
    ASSERT_TRUE(disk.wait_begun(1)) << "the first save never began";
    threads.start([&] { saver.save("a", "2"); });
    threads.start([&] { EXPECT_TRUE(saver.write_now("a", "3")); });
    ASSERT_TRUE(eventually([&] { return saver.waiting_callers() >= 1; }))
        << "write_now did not wait for the write of its file";
    disk.let_go();
    threads.join();
    const auto seen = disk.seen();
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "overlap a"), 0);

    disk.fill("no space left on device");
    saver.save("b", "1", heard.done("b"));
    EXPECT_EQ(saver.failed_count(), 1u);
    EXPECT_EQ(text_of(saver.pending("b")), "1");
    saver.after("b", heard.step("told b"));
    EXPECT_FALSE(heard.has("told b"));
    disk.room_again();
    saver.save("b", "2");
    EXPECT_EQ(saver.failed_count(), 0u);
    EXPECT_EQ(text_of(saver.pending("b")), "(on disk)");
    EXPECT_EQ(disk.file("b"), "2");
    EXPECT_EQ(heard.lines(), (std::vector<std::string>{"b refused", "told b"}));
}

// A save that tells all another file's waiting save would tells takes its place: that save is
// not made, its caller hears the new one's outcome, and what waited for it waits for the new one.
// An earlier write of that file already under way is still waited for.
TEST(FileSaver, ASaveThatReplacesAnotherWaitingSaveTakesOverItsCallersAndSteps) {
    HeldDisk disk;
    FileSaver saver(disk.save(), disk.remove(), FileSaver::Limits{.writers = 2});
    Heard heard;
    disk.hold();
    saver.save("first", "x");
    saver.save("busy", "x");
    ASSERT_TRUE(disk.wait_begun(2)) << "both writers were not held";
    saver.save("first", "y", heard.done("first, waiting"));
    saver.after("first", heard.step("told first"));
    saver.save("settle-1", "a", heard.done("settle-1"));
    saver.after("settle-1", heard.step("told settle-1"));
    saver.save("settle-2", "a and b", {}, FileSaver::Room::wait,
               {.replaces = {"settle-1", "first"}});
    EXPECT_EQ(text_of(saver.pending("settle-1")), "(on disk)");
    EXPECT_EQ(text_of(saver.pending("first")), "x") << "the write under way is still in line";
    saver.after("first", heard.step("told first, under way"));
    EXPECT_FALSE(heard.has("told first, under way"));
    disk.let_go();
    saver.wait_idle();
    const auto seen = disk.seen();
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "write settle-1"), 0);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "write first"), 1);
    EXPECT_EQ(disk.file("first"), "x");
    const auto lines = heard.lines();
    for (const char* told : {"settle-1 ok", "first, waiting ok", "told settle-1", "told first",
                             "told first, under way"}) {
        EXPECT_EQ(std::count(lines.begin(), lines.end(), told), 1) << told;
    }
    EXPECT_LT(at(lines, "settle-1 ok"), at(lines, "told settle-1"));
}

// wait_idle waits for the callers of everything asked before it, also when a later save took
// a save over: it returns only once they have been told.
TEST(FileSaver, WaitIdleWaitsForASaveThatALaterOneTookOver) {
    HeldDisk disk;
    FileSaver saver(disk.save(), disk.remove(), FileSaver::Limits{.writers = 2});
    Heard heard;
    disk.hold();
    saver.save("slow", "x");
    ASSERT_TRUE(disk.wait_begun(1));
    saver.save("a", "1", heard.done("a"));
    ASSERT_TRUE(disk.wait_begun(2));
    saver.save("a", "2", heard.done("a, waiting"));
    Threads idle(disk);
    idle.start([&] {
        saver.wait_idle();
        heard.note("idle");
    });
    // The thread must be waiting before the save that takes "a" over is asked.
    ASSERT_TRUE(eventually([&] { return saver.waiting_callers() == 1; }))
        << "wait_idle did not wait";
    saver.save("b", "all of a", heard.done("b"), FileSaver::Room::wait, {.replaces = {"a"}});
    disk.let_go();
    idle.join();
    const auto lines = heard.lines();
    EXPECT_LT(at(lines, "a, waiting ok"), at(lines, "idle"));
    saver.wait_idle();
}

// Steps after a file hold no place in line: however many wait, a save of another file finds room.
TEST(FileSaver, StepsAfterAFileHoldNoPlaceInLine) {
    HeldDisk disk;
    FileSaver saver(disk.save(), disk.remove(), FileSaver::Limits{.files = 8, .writers = 2});
    disk.hold();
    saver.save("r1", "x");
    saver.save("r2", "x");
    ASSERT_TRUE(disk.wait_begun(2));
    saver.save("r1", "y");
    saver.save("r2", "y");
    std::atomic<int> steps{0};
    for (int i = 0; i < 40; ++i) {
        saver.after(i % 2 ? "r1" : "r2", [&] { ++steps; });
    }
    std::atomic<bool> asked{false};
    Threads third(disk);
    third.start([&] {
        saver.save("third", "z");
        asked = true;
    });
    ASSERT_TRUE(eventually([&] { return asked || saver.waiting_callers() > 0; }));
    EXPECT_TRUE(asked) << "a save waited for room that steps took";
    disk.let_go();
    third.join();
    saver.wait_idle();
    EXPECT_EQ(steps, 40);
}

// Sequences whose waits once came back to themselves, each asked while every writer is held on
// another file, with one writer and with several: every one ends, every caller and step is told
// once, and the disk holds the newest of each file.
TEST(FileSaver, NoSequenceOfSavesRemovalsAndStepsWaitsOnItself) {
    struct Op {
        enum Kind { save, remove, after } kind;
        std::string file;
        std::string bytes = {};
        FileSaveOrder order = {};
    };
    struct Case {
        std::string name;
        std::vector<Op> ops;
        std::map<std::string, std::optional<std::string>> on_disk;
    };
    const std::vector<Case> cases = {
        {"a step after a file, then its removal",
         {{Op::save, "a", "1"}, {Op::after, "a"}, {Op::remove, "a"}},
         {{"a", std::nullopt}}},
        {"a record after its list, then the list's removal",
         {{Op::save, "list", "1"},
          {Op::save, "record", "r", {.first = {"list"}}},
          {Op::remove, "list"}},
         {{"list", std::nullopt}, {"record", "r"}}},
        {"a step after a record that a save into a waiting removal replaces",
         {{Op::save, "old", "o"},
          {Op::after, "old"},
          {Op::remove, "new"},
          {Op::save, "new", "n", {.replaces = {"old"}}}},
         {{"old", std::nullopt}, {"new", "n"}}},
        {"a save naming first a removal asked after its file's earlier save",
         {{Op::save, "r", "1"}, {Op::remove, "l"}, {Op::save, "r", "2", {.first = {"l"}}}},
         {{"r", "2"}, {"l", std::nullopt}}},
        {"a save naming its own file first",
         {{Op::save, "a", "1"}, {Op::save, "a", "2", {.first = {"a"}}}},
         {{"a", "2"}}},
        {"a save naming first a file it replaces",
         {{Op::save, "b", "1"},
          {Op::save, "a", "1"},
          {Op::save, "b", "2", {.first = {"a"}, .replaces = {"a"}}}},
         {{"a", "1"}, {"b", "2"}}},
        {"a save replacing a file whose save needs it first",
         {{Op::save, "p", "1"},
          {Op::save, "q", "1", {.first = {"p"}}},
          {Op::save, "p", "2", {.replaces = {"q"}}}},
         {{"p", "2"}, {"q", std::nullopt}}},
    };
    for (const size_t writers : {1, 4}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(fmt::format("{} with {} writer(s)", c.name, writers));
            const auto guard = watchdog(fmt::format("\"{}\" with {} writer(s)", c.name, writers));
            HeldDisk disk;
            FileSaver saver(disk.save(), disk.remove(), FileSaver::Limits{.writers = writers});
            Heard heard;
            disk.hold();
            for (size_t i = 0; i < writers; ++i) {
                saver.save(fmt::format("held-{}", i), "x");
            }
            ASSERT_TRUE(disk.wait_begun(static_cast<int>(writers))) << "the writers were not held";
            int told = 0;
            for (const Op& op : c.ops) {
                const std::string name = fmt::format("{} {}", told++, op.file);
                switch (op.kind) {
                case Op::save:
                    saver.save(op.file, op.bytes, heard.done(name), FileSaver::Room::wait,
                               op.order);
                    break;
                case Op::remove:
                    saver.remove(op.file, heard.done(name));
                    break;
                case Op::after:
                    saver.after(op.file, heard.step(name + " ok"));
                    break;
                }
            }
            disk.let_go();
            saver.wait_idle();
            saver.stop();
            const auto lines = heard.lines();
            ASSERT_EQ(lines.size(), c.ops.size());
            for (int i = 0; i < told; ++i) {
                const std::string line = fmt::format("{} {} ok", i, c.ops[i].file);
                EXPECT_EQ(std::count(lines.begin(), lines.end(), line), 1) << line;
            }
            for (const auto& [file, bytes] : c.on_disk) {
                EXPECT_EQ(disk.file(file), bytes) << file;
            }
        }
    }
}

// A done that holds its writer until the test lets it go, as a slow caller does.
class HeldCaller {
public:
    FileSaver::Done done() {
        return [this](const Result<void>&) { hold(); };
    }
    // Within a callback: holds it there.
    void hold() {
        std::unique_lock held(lock_);
        entered_ = true;
        changed_.notify_all();
        changed_.wait_for(held, HeldDisk::longest_hold, [&] { return gone_; });
    }
    bool wait_entered() {
        std::unique_lock held(lock_);
        return changed_.wait_for(held, HeldDisk::longest_hold, [&] { return entered_; });
    }
    void let_go() {
        std::lock_guard held(lock_);
        gone_ = true;
        changed_.notify_all();
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool entered_ = false;
    bool gone_ = false;
};

// What would try a refused file again, coming while the refusal's caller is still being told,
// is not lost: the file is written, and nothing stays refused.
TEST(FileSaver, ARetryThatComesWhileARefusalIsToldIsNotLost) {
    struct Case {
        std::string name;
        bool needer; // the file was refused for want of a file it needs first
        bool returns_at_once;
        std::function<void(FileSaver&, HeldDisk&)> retry;
    };
    const std::vector<Case> cases = {
        {"retry_failed", false, true, [](FileSaver& saver, HeldDisk&) { saver.retry_failed(); }},
        // A stop returns only once the line is written.
        {"stop", false, false, [](FileSaver& saver, HeldDisk&) { saver.stop(); }},
        {"the file it needs first, written", true, true,
         [](FileSaver& saver, HeldDisk& disk) {
             saver.save("list", "2");
             ASSERT_TRUE(eventually([&] { return disk.file("list") == "2"; }))
                 << "the list was not written beside the refusal being told";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto guard = watchdog(c.name + ": a refused file was never written");
        HeldDisk disk;
        FileSaver saver(disk.save(), disk.remove(), FileSaver::Limits{.writers = 2});
        HeldCaller caller;
        disk.fill("no space left on device");
        if (c.needer) {
            saver.save("list", "1");
            saver.wait_idle();
            saver.save("record", "r", caller.done(), FileSaver::Room::wait, {.first = {"list"}});
        } else {
            saver.save("record", "r", caller.done());
        }
        ASSERT_TRUE(caller.wait_entered()) << "the refusal was not told";
        disk.room_again();
        Threads retry(disk);
        retry.start([&] { c.retry(saver, disk); });
        if (c.returns_at_once) {
            retry.join();
        } else {
            ASSERT_TRUE(eventually([&] { return saver.waiting_callers() == 1; }))
                << "the stop did not wait for the line";
        }
        caller.let_go();
        retry.join();
        saver.wait_idle();
        EXPECT_EQ(disk.file("record"), "r");
        EXPECT_EQ(saver.failed_count(), 0u);
    }
}

// Once stopped, wait_idle waits for a save that another thread asked earlier and still writes.
TEST(FileSaver, WaitIdleAfterStopWaitsForAnotherThreadsWrite) {
    HeldDisk disk;
    FileSaver saver(disk.save(), disk.remove());
    saver.stop();
    disk.hold();
    Threads threads(disk);
    threads.start([&] { saver.save("a", "1"); });
    ASSERT_TRUE(disk.wait_begun(1)) << "the save never began";
    std::atomic<bool> idle{false};
    threads.start([&] {
        saver.wait_idle();
        disk.note("idle");
        idle = true;
    });
    ASSERT_TRUE(eventually([&] { return saver.waiting_callers() == 1 || idle; }))
        << "wait_idle neither waited nor returned";
    EXPECT_FALSE(idle) << "wait_idle returned while the write was held";
    disk.let_go();
    threads.join();
    const auto seen = disk.seen();
    EXPECT_LT(at(seen, "wrote a"), at(seen, "idle"));
}

// What the saver keeps does not grow with the saves of a file whose write is held or refused:
// one request for its waiting saves, and only the dones still to be told.
TEST(FileSaver, SavesOfAHeldOrRefusedFileKeepNoMoreThanTheirDones) {
    for (const bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "refused" : "held");
        HeldDisk disk;
        FileSaver saver(disk.save(), disk.remove());
        Heard heard;
        if (refused) {
            disk.fill("no space left on device");
        } else {
            disk.hold();
        }
        saver.save("a", "0");
        ASSERT_TRUE(disk.wait_begun(1));
        saver.save("a", "1", heard.done("one"), FileSaver::Room::wait, {.every_outcome = true});
        // While a refusal is told, the refused write's requests are not yet one: at most the
        // two it carried, the one waiting behind it, and the two dones.
        const size_t bound = refused ? 5 : 4;
        size_t most = saver.kept();
        for (int i = 0; i < 2000; ++i) {
            saver.save("a", std::to_string(i));
            most = std::max(most, saver.kept());
        }
        saver.save("a", "2", heard.done("two"), FileSaver::Room::wait, {.every_outcome = true});
        most = std::max(most, saver.kept());
        EXPECT_LE(most, bound);
        if (refused) {
            // Once the refusals end, what waits for a retry is one request with its two dones.
            ASSERT_TRUE(eventually([&] { return saver.failed_count() == 1; }))
                << "the file was never left refused";
            EXPECT_EQ(saver.kept(), 3u);
        } else {
            // The write under way, the one waiting, and their two dones.
            EXPECT_EQ(saver.kept(), 4u);
        }
        disk.room_again();
        disk.let_go();
        saver.retry_failed();
        saver.wait_idle();
        EXPECT_EQ(saver.kept(), 0u);
        EXPECT_EQ(disk.file("a"), "2");
        EXPECT_TRUE(heard.has("one ok") && heard.has("two ok"));
    }
}

// Saves that name first a file whose write is held or refused keep one need of it, however
// often they name it: as the records name their lists, a record saved again and again, or a list
// and a record naming it in turn. What is kept counts the needs, on both sides.
TEST(FileSaver, SavesNamingAHeldOrRefusedFileFirstKeepOneNeedOfIt) {
    constexpr int saves = 2000;
    const std::string newest = std::to_string(saves - 1);
    for (const bool refused : {false, true}) {
        for (const bool list_too : {false, true}) {
            SCOPED_TRACE(fmt::format("{}, {}", refused ? "refused" : "held",
                                     list_too ? "the list saved before each record"
                                              : "the record saved again and again"));
            HeldDisk disk;
            FileSaver saver(disk.save(), disk.remove(), FileSaver::Limits{.writers = 2});
            if (refused) {
                disk.fill("no space left on device");
            } else {
                disk.hold_only("l");
            }
            saver.save("l", "first");
            ASSERT_TRUE(disk.wait_begun(1)) << "the list's write never began";
            size_t most = 0;
            for (int i = 0; i < saves; ++i) {
                if (list_too) {
                    saver.save("l", std::to_string(i), {}, FileSaver::Room::never_wait);
                }
                saver.save("r", std::to_string(i), {}, FileSaver::Room::never_wait,
                           {.first = {"l"}});
                most = std::max(most, saver.kept());
            }
            // Held: the list's write under way and the one waiting, the record's, its need of the
            // list and the list's note of it. Refused: the list's two, and the record's three at
            // most (the saves refused before, now one; one asked since, refused with them; one
            // asked meanwhile), each with its need on both sides.
            EXPECT_LE(most, refused ? 11u : 5u);
            disk.room_again();
            disk.let_go();
            saver.retry_failed();
            saver.wait_idle();
            EXPECT_EQ(saver.kept(), 0u);
            EXPECT_EQ(disk.file("l"), list_too ? newest : "first");
            EXPECT_EQ(disk.file("r"), newest);
            const auto seen = disk.seen();
            EXPECT_LT(at(seen, "wrote l"), at(seen, "wrote r"));
        }
    }
}

// A record refused for want of its refused list and saved again while each refusal is told: what
// was refused is one request from then on, as what the disk refused is, so the record's line
// does not grow with its saves.
TEST(FileSaver, SavesRefusedForWantOfARefusedFileAreOneRequest) {
    HeldDisk disk;
    FileSaver saver(disk.save(), disk.remove(), FileSaver::Limits{.writers = 2});
    disk.fill("no space left on device");
    saver.save("l", "first");
    saver.wait_idle();
    ASSERT_EQ(saver.failed_count(), 1u);
    constexpr int rounds = 20;
    std::vector<std::unique_ptr<HeldCaller>> callers;
    callers.push_back(std::make_unique<HeldCaller>());
    saver.save("r", "0", callers.back()->done(), FileSaver::Room::wait, {.first = {"l"}});
    size_t most = 0;
    for (int i = 1; i <= rounds; ++i) {
        ASSERT_TRUE(callers.back()->wait_entered())
            << "the refusal of the record's save " << i - 1 << " was not told";
        callers.push_back(std::make_unique<HeldCaller>());
        saver.save("r", std::to_string(i), callers.back()->done(), FileSaver::Room::wait,
                   {.first = {"l"}});
        most = std::max(most, saver.kept());
        callers[callers.size() - 2]->let_go();
    }
    // The list's, and the record's three (those refused before, the one being refused with them,
    // the one asked meanwhile), each with its need on both sides, and the newest done.
    EXPECT_LE(most, 11u);
    disk.room_again();
    callers.back()->let_go();
    saver.retry_failed();
    saver.wait_idle();
    EXPECT_EQ(saver.failed_count(), 0u);
    EXPECT_EQ(saver.kept(), 0u);
    EXPECT_EQ(disk.file("r"), std::to_string(rounds));
}

// Steps after a file whose waiting save another one replaced still wait for the file's write
// that was under way, and behind its refusal for the retry that writes it.
TEST(FileSaver, StepsMovedByAReplacingSaveWaitForTheWriteUnderWay) {
    for (const bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "the write under way is refused" : "the write under way is held");
        HeldDisk disk;
        FileSaver saver(disk.save(), disk.remove(), FileSaver::Limits{.writers = 2});
        Heard heard;
        disk.hold_only("x");
        saver.save("x", "1");
        ASSERT_TRUE(disk.wait_begun(1)) << "the write of x never began";
        saver.save("x", "2");
        saver.after("x", heard.step("told x"));
        saver.save("y", "all of x", {}, FileSaver::Room::wait, {.replaces = {"x"}});
        saver.after("y", heard.step("told y"));
        ASSERT_TRUE(eventually([&] { return heard.has("told y"); })) << "y was not written";
        EXPECT_FALSE(heard.has("told x")) << "a step ran while the write of x was held";
        if (refused) {
            disk.refuse_next("no space left on device", "x");
            disk.let_go();
            saver.wait_idle();
            EXPECT_EQ(saver.failed_count(), 1u);
            EXPECT_FALSE(heard.has("told x")) << "a step ran behind a refused write";
            saver.retry_failed();
        }
        disk.let_go();
        saver.wait_idle();
        EXPECT_EQ(disk.file("x"), "1");
        EXPECT_EQ(heard.lines(), (std::vector<std::string>{"told y", "told x"}));
    }
}

// A done may call the saver but not wait for it: what it asks is taken, and a wait that could
// come back to itself fails at once, or returns, instead of hanging.
TEST(FileSaver, ADoneThatCallsTheSaverNeverWaitsForItself) {
    struct Case {
        std::string name;
        std::function<void(FileSaver&, HeldDisk&, Heard&)> run;
    };
    const std::vector<Case> cases = {
        {"a save and a save that waits, once stopped",
         [](FileSaver& saver, HeldDisk& disk, Heard& heard) {
             saver.stop();
             saver.save("a", "1", [&](const Result<void>&) {
                 saver.save("a", "2", heard.done("a2"));
                 EXPECT_TRUE(save_and_wait(&saver, "b", "1"));
                 saver.wait_idle();
             });
             EXPECT_TRUE(heard.has("a2 ok"));
             EXPECT_EQ(disk.file("a"), "2");
             EXPECT_EQ(disk.file("b"), "1");
         }},
        {"a stop",
         [](FileSaver& saver, HeldDisk& disk, Heard& heard) {
             test::LogCapture log;
             saver.save("a", "1", [&](const Result<void>&) {
                 saver.stop();
                 heard.note("stop returned");
             });
             saver.wait_idle();
             EXPECT_TRUE(heard.has("stop returned"));
             EXPECT_EQ(log.lines(), std::vector<std::string>{
                                        "files: a stop asked from a saver's own callback is not "
                                        "made: it would wait for itself"});
             saver.save("b", "1");
             saver.stop();
             EXPECT_EQ(disk.file("b"), "1");
         }},
        {"a write_now of a file whose callers another writer tells",
         [](FileSaver& saver, HeldDisk& disk, Heard& heard) {
             HeldCaller x_caller;
             saver.save("x", "1", x_caller.done());
             ASSERT_TRUE(x_caller.wait_entered());
             saver.save("y", "1", [&](const Result<void>&) {
                 const auto now = saver.write_now("x", "now");
                 heard.note(now ? "written now" : "refused now");
                 x_caller.let_go();
             });
             saver.wait_idle();
             x_caller.let_go();
             EXPECT_EQ(heard.lines(), std::vector<std::string>{"refused now"});
             EXPECT_EQ(disk.file("x"), "1");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto guard = watchdog(c.name + " from a done hung the saver");
        HeldDisk disk;
        FileSaver saver(disk.save(), disk.remove(), FileSaver::Limits{.writers = 2});
        Heard heard;
        c.run(saver, disk, heard);
    }
}

// Once stopped, what a callback asks is written by the thread that tells it, once it has told it:
// a thread that waits for the line meanwhile writes none of it, and tells none of its callers
// while the callback that asked runs.
TEST(FileSaver, OnceStoppedWhatACallbackAsksIsWrittenByTheThreadThatTellsIt) {
    HeldDisk disk;
    FileSaver saver(disk.save(), disk.remove(), FileSaver::Limits{.writers = 2});
    const auto guard = watchdog("a save once stopped, or a wait_idle beside it, never ended");
    saver.stop();
    Heard heard;
    HeldCaller a_done;
    std::thread::id teller;
    std::thread::id b_told_on;
    Threads threads(disk);
    threads.start([&] {
        teller = std::this_thread::get_id();
        saver.save("a", "1", [&](const Result<void>&) {
            saver.save("b", "1", [&](const Result<void>& saved) {
                b_told_on = std::this_thread::get_id();
                heard.note(saved ? "b ok" : "b refused");
            });
            a_done.hold();
            heard.note("a's done returns");
        });
    });
    ASSERT_TRUE(a_done.wait_entered()) << "a's done never asked for b";
    threads.start([&] {
        saver.wait_idle();
        heard.note("idle");
    });
    ASSERT_TRUE(eventually([&] { return saver.waiting_callers() == 1; }))
        << "wait_idle did not wait while a's done ran";
    EXPECT_FALSE(heard.has("b ok")) << "b's done was told while the done that asked for it ran";
    a_done.let_go();
    threads.join();
    EXPECT_EQ(heard.lines(), (std::vector<std::string>{"a's done returns", "b ok", "idle"}));
    EXPECT_EQ(b_told_on, teller) << "b was written by another thread than the one that told a";
    const auto seen = disk.seen();
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "write b"), 1);
    EXPECT_EQ(disk.file("b"), "1");
}
