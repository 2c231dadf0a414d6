#include "platform/file_saver.hpp"
#include "platform/held_disk_for_tests.hpp"

#include "base/files.hpp"
#include "base/test_support.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace zilk;
using namespace zilk::platform;

namespace {

using test::eventually;
using test::HeldDisk;

std::string text_of(const std::optional<std::shared_ptr<const std::string>>& pending) {
    if (!pending) {
        return "(on disk)";
    }
    return *pending ? **pending : "(taken away)";
}

} // namespace

TEST(FileSaver, SavesInOrderAndWritesAFileSavedAgainOnceWithItsNewestBytesInItsPlace) {
    HeldDisk disk;
    FileSaver saver(disk.save(), disk.remove());
    std::vector<std::string> outcomes;
    std::mutex outcome_lock;
    auto noted = [&](std::string name) {
        return [&, name](const Result<void>& saved) {
            std::lock_guard held(outcome_lock);
            outcomes.push_back(name + (saved ? " saved" : " failed: " + saved.error()));
        };
    };

    disk.hold();
    saver.save("a", "1", noted("a1"));
    ASSERT_TRUE(disk.wait_begun(1)); // "a" is being written: saving it again makes a second write
    saver.save("b", "1", noted("b1"));
    saver.save("c", "1", noted("c1"));
    saver.save("b", "2", noted("b2"));
    saver.save("a", "2", noted("a2"));
    EXPECT_EQ(text_of(saver.pending("a")), "2");
    EXPECT_EQ(text_of(saver.pending("b")), "2");
    EXPECT_EQ(text_of(saver.pending("z")), "(on disk)");
    disk.let_go();
    saver.wait_idle();

    EXPECT_EQ(disk.seen(), (std::vector<std::string>{"write a", "wrote a", "write b", "wrote b",
                                                     "write c", "wrote c", "write a", "wrote a"}));
    EXPECT_EQ(disk.file("a"), "2");
    EXPECT_EQ(disk.file("b"), "2");
    EXPECT_EQ(outcomes, (std::vector<std::string>{"a1 saved", "b1 saved", "b2 saved", "c1 saved",
                                                  "a2 saved"}));
    for (const char* file : {"a", "b", "c"}) {
        EXPECT_EQ(text_of(saver.pending(file)), "(on disk)") << file;
    }
}

TEST(FileSaver, ARemovalComesAfterEverythingAskedBeforeItAndDropsTheFilesSaveInLine) {
    HeldDisk disk;
    FileSaver saver(disk.save(), disk.remove());
    std::vector<std::string> outcomes;
    disk.hold();
    saver.save("first", "x");
    ASSERT_TRUE(disk.wait_begun(1));
    saver.save("old", "1", [&](const Result<void>& r) { outcomes.push_back(r ? "ok" : "failed"); });
    saver.save("new", "tells what old told");
    saver.remove("old");
    EXPECT_EQ(text_of(saver.pending("old")), "(taken away)");
    disk.let_go();
    saver.wait_idle();
    disk.refuse_next("refused by the disk");
    saver.save("refusing", "x",
               [&](const Result<void>& r) { outcomes.push_back(r ? "ok" : r.error()); });
    saver.wait_idle();

    EXPECT_EQ(disk.seen(),
              (std::vector<std::string>{"write first", "wrote first", "write new", "wrote new",
                                        "remove old", "write refusing", "refused refusing"}));
    EXPECT_FALSE(disk.file("old"));
    // The dropped save's caller hears how its file ended; the refused one hears the disk.
    EXPECT_EQ(outcomes, (std::vector<std::string>{"ok", "refused by the disk"}));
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
    saver.save("first", "x");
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
    std::thread flood([&] {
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
    auto at = [&](const std::string& line) {
        return std::find(seen.begin(), seen.end(), line) - seen.begin();
    };
    // "c" found room only once "a" was written and "b" could leave the line.
    EXPECT_LT(at("wrote a"), at("c asked"));
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "write b"), 1);
    EXPECT_EQ(disk.file("b"), "2");
}

TEST(FileSaver, StopWritesWhatIsInLineAndLaterSavesAreMadeOnTheCallersThread) {
    test::TempDir temp;
    const std::filesystem::path& folder = temp.path();
    {
        FileSaver saver;
        for (int i = 0; i < 50; ++i) {
            saver.save(folder / fmt::format("f{}.json", i % 5), std::to_string(i));
        }
        saver.stop();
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
}

TEST(FileSaver, AStepRunsOnceEverythingAskedBeforeItIsOnDiskAndAtOnceWhenNothingIsInLine) {
    HeldDisk disk;
    FileSaver saver(disk.save(), disk.remove());
    saver.then([&] { disk.note("idle step"); }); // nothing in line: at once, on this thread
    EXPECT_EQ(disk.seen(), (std::vector<std::string>{"idle step"}));

    disk.hold();
    saver.save("a", "1");
    ASSERT_TRUE(disk.wait_begun(1)); // "a" is being written
    saver.then([&] { disk.note("after a"); });
    saver.save("b", "1");
    saver.then([&] { disk.note("after b, 1"); });
    saver.then([&] { disk.note("after b, 2"); });
    saver.save("b", "2"); // in line still: written in its place, before the steps after it
    disk.let_go();
    saver.wait_idle();
    EXPECT_EQ(disk.seen(),
              (std::vector<std::string>{"idle step", "write a", "wrote a", "after a", "write b",
                                        "wrote b", "after b, 1", "after b, 2"}));
    EXPECT_EQ(disk.file("b"), "2");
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
// for no other, a file named first is on disk before the one that needs it, and a step after
// everything still waits for everything.
TEST(FileSaver, AStepAfterAFileWaitsForThatFileOnlyAndAFileNamedFirstIsWrittenFirst) {
    HeldDisk disk;
    FileSaver saver(disk.save(), disk.remove(), FileSaver::Limits{.writers = 2});
    disk.hold_only("slow");
    saver.save("slow", "1");
    ASSERT_TRUE(disk.wait_begun(1)) << "the slow file's write never began";
    saver.after("slow", [&] { disk.note("told slow"); });
    saver.then([&] { disk.note("told all"); });
    saver.save("list", "names record");
    saver.save("record", "r", {}, FileSaver::Room::wait, {.first = {"list"}});
    saver.after("record", [&] { disk.note("told record"); });
    bool at_once = false;
    saver.after("nothing in line", [&] { at_once = true; });
    EXPECT_TRUE(at_once) << "a step after a file with nothing in line waited";
    auto seen_line = [&](const std::string& line) {
        const auto seen = disk.seen();
        return std::find(seen.begin(), seen.end(), line) != seen.end();
    };
    ASSERT_TRUE(eventually([&] { return seen_line("told record"); }))
        << "the record's step did not run while another file's write was held";
    disk.let_go();
    saver.wait_idle();

    const auto seen = disk.seen();
    auto at = [&](const std::string& line) {
        return std::find(seen.begin(), seen.end(), line) - seen.begin();
    };
    EXPECT_LT(at("wrote list"), at("write record"));
    EXPECT_LT(at("wrote record"), at("told record"));
    EXPECT_LT(at("told record"), at("wrote slow"));
    EXPECT_LT(at("wrote slow"), at("told slow"));
    EXPECT_LT(at("wrote slow"), at("told all"));
}

// A refused save is still what the file is to hold: readers find it, and it is written once
// there may be room (asked for, or at the end), after which nothing of it is left in line.
TEST(FileSaver, ARefusedSaveStaysInLineAndIsWrittenWhenTriedAgainOrAtStop) {
    HeldDisk disk;
    FileSaver saver(disk.save(), disk.remove());
    std::vector<std::string> outcomes;
    disk.fill("no space left on device");
    saver.save("a", "1", [&](const Result<void>& r) { outcomes.push_back(r ? "ok" : r.error()); });
    saver.remove("gone");
    saver.wait_idle();
    EXPECT_EQ(outcomes, (std::vector<std::string>{"no space left on device"}));
    EXPECT_EQ(text_of(saver.pending("a")), "1");
    EXPECT_EQ(saver.failed_count(), 1u); // a removal the stand-in disk never refuses

    bool told = false;
    saver.after("a", [&] { told = true; }); // its outcome is known: nothing to wait for
    EXPECT_TRUE(told);

    saver.retry_failed(); // still full
    saver.wait_idle();
    EXPECT_EQ(saver.failed_count(), 1u);
    disk.room_again();
    saver.retry_failed();
    saver.wait_idle();
    EXPECT_EQ(disk.file("a"), "1");
    EXPECT_EQ(text_of(saver.pending("a")), "(on disk)");
    EXPECT_EQ(saver.failed_count(), 0u);

    disk.fill("no space left on device");
    saver.save("b", "2");
    saver.wait_idle();
    disk.room_again();
    saver.stop();
    EXPECT_EQ(disk.file("b"), "2");
    EXPECT_EQ(std::count(outcomes.begin(), outcomes.end(), "ok"), 0) << "a done called twice";
}

// Stopping while a save waits for room, from two threads at once: the save is made and told,
// both stops return once the line is written, and a later save is made on its caller's thread.
TEST(FileSaver, StopsFromTwoThreadsWhileASaveWaitsForRoomEndWithEverythingWritten) {
    HeldDisk disk;
    FileSaver saver(disk.save(), disk.remove(), FileSaver::Limits{1, 1 << 20});
    disk.hold();
    saver.save("a", "1");
    ASSERT_TRUE(disk.wait_begun(1)) << "the first write never began";
    saver.save("b", "1"); // the line is full
    std::atomic<bool> told{false};
    std::thread waiting([&] { saver.save("c", "1", [&](const Result<void>&) { told = true; }); });
    ASSERT_TRUE(eventually([&] { return saver.waiting_callers() == 1; }))
        << "the save past the bound did not wait for room";
    std::thread first_stop([&] { saver.stop(); });
    std::thread second_stop([&] { saver.stop(); });
    disk.let_go();
    waiting.join();
    first_stop.join();
    second_stop.join();
    EXPECT_TRUE(told);
    EXPECT_EQ(disk.file("c"), "1");
    saver.save("d", "1");
    EXPECT_EQ(disk.file("d"), "1");
}

// write_now beside a write of the same file by the saver waits for it: both would write the same
// temporary file.
TEST(FileSaver, WriteNowWaitsForAWriterOfTheSameFile) {
    HeldDisk disk;
    FileSaver saver(disk.save(), disk.remove());
    disk.hold();
    saver.save("settings", "1");
    ASSERT_TRUE(disk.wait_begun(1)) << "the saver's write never began";
    std::thread now([&] { EXPECT_TRUE(saver.write_now("settings", "2")); });
    ASSERT_TRUE(eventually([&] { return saver.waiting_callers() == 1 || disk.begun() >= 2; }))
        << "write_now neither waited nor wrote";
    disk.let_go();
    now.join();
    saver.wait_idle();
    const auto seen = disk.seen();
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "overlap settings"), 0);
    EXPECT_EQ(disk.file("settings"), "2");
}

// A save that tells all another file's waiting save would tells takes its place: that save is
// not made, its caller hears the new one's outcome, and what waited for it waits for the new one.
TEST(FileSaver, ASaveThatReplacesAnotherWaitingSaveTakesOverItsCallersAndSteps) {
    HeldDisk disk;
    FileSaver saver(disk.save(), disk.remove());
    std::vector<std::string> outcomes;
    disk.hold();
    saver.save("first", "x");
    ASSERT_TRUE(disk.wait_begun(1)) << "the first write never began";
    saver.save("settle-1", "a",
               [&](const Result<void>& r) { outcomes.push_back(r ? "1 ok" : "1"); });
    saver.after("settle-1", [&] { disk.note("told settle-1"); });
    saver.save("settle-2", "a and b", {}, FileSaver::Room::wait, {.replaces = {"settle-1"}});
    EXPECT_EQ(text_of(saver.pending("settle-1")), "(on disk)");
    disk.let_go();
    saver.wait_idle();
    EXPECT_EQ(disk.seen(), (std::vector<std::string>{"write first", "wrote first", "write settle-2",
                                                     "wrote settle-2", "told settle-1"}));
    EXPECT_EQ(outcomes, (std::vector<std::string>{"1 ok"}));
}
