#include "agent/core/file_saver.hpp"
#include "agent/core/held_disk_for_tests.hpp"

#include "base/files.hpp"
#include "base/test_support.hpp"

#include <algorithm>
#include <condition_variable>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace zilk;
using namespace zilk::core;

namespace {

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
    std::thread flood([&] {
        saver.save("c", "1");
        disk.note("c asked");
    });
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
