#include "base/files.hpp"
#include "base/test_support.hpp"
#include "platform/file_save.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <regex>
#include <thread>

using namespace zilk;
using namespace zilk::platform;
namespace fs = std::filesystem;

namespace {
// "<the system's message> (os error <code>)"
template <class T> void expect_os_error(const Result<T>& r, int code) {
    ASSERT_FALSE(r);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(r.error(), m, std::regex(R"((.+\S) \(os error (\d+)\))")))
        << r.error();
    EXPECT_EQ(std::stoi(m[2]), code) << r.error();
}

#ifdef _WIN32
constexpr int path_not_found = 3;   // ERROR_PATH_NOT_FOUND
constexpr int target_is_folder = 5; // ERROR_ACCESS_DENIED
constexpr int write_fault = 29;     // ERROR_WRITE_FAULT
#else
constexpr int path_not_found = 2;    // ENOENT
constexpr int target_is_folder = 21; // EISDIR
constexpr int write_fault = 5;       // EIO
#endif

// A disk that refuses to flush, once `passing` more flushes have gone through.
class RefusedFlushes {
public:
    explicit RefusedFlushes(int passing = 0) { fail_flushes_for_tests(write_fault, passing); }
    ~RefusedFlushes() { fail_flushes_for_tests(0); }
    RefusedFlushes(const RefusedFlushes&) = delete;
    RefusedFlushes& operator=(const RefusedFlushes&) = delete;
};
} // namespace

TEST(FileSave, ReplacesTheFileWholeThroughItsTemporarySibling) {
    test::TempDir dir;
    fs::path file = dir.path() / "usage.json";
    EXPECT_EQ(temporary_sibling(file), dir.path() / "usage.json.tmp");
    ASSERT_TRUE(save_file_atomic(file, "a much longer first content"));
    ASSERT_TRUE(save_file_atomic(file, "second"));
    EXPECT_EQ(read_file(file).value(), "second");
    EXPECT_FALSE(fs::exists(dir.path() / "usage.json.tmp"));
    ASSERT_TRUE(save_file_atomic(file, ""));
    EXPECT_EQ(read_file(file).value(), "");
}

TEST(FileSave, MissingFolderFailsWithTheSystemsText) {
    test::TempDir dir;
    fs::path file = dir.path() / "gone" / "settings.json";
    expect_os_error(save_file_atomic(file, "{}"), path_not_found);
    EXPECT_FALSE(fs::exists(dir.path() / "gone"));
}

TEST(FileSave, RefusedRenameKeepsTheOldFileAndTakesTheTemporaryAway) {
    test::TempDir dir;
    fs::path file = dir.path() / "update.json";
    fs::create_directories(file / "inside");
    expect_os_error(save_file_atomic(file, "new"), target_is_folder);
    EXPECT_TRUE(fs::is_directory(file / "inside"));
    EXPECT_FALSE(fs::exists(temporary_sibling(file)));
}

TEST(FileSave, ASaveWhoseDataCannotBeFlushedFailsAndKeepsTheOldFile) {
    test::TempDir dir;
    fs::path file = dir.path() / "record.json";
    ASSERT_TRUE(save_file_atomic(file, "old"));
    {
        RefusedFlushes refused;
        expect_os_error(save_file_atomic(file, "new"), write_fault);
        EXPECT_EQ(read_file(file).value(), "old");
        EXPECT_FALSE(fs::exists(temporary_sibling(file))) << "a refused save left its bytes";

        {
            auto saver = PieceSaver::create(file);
            ASSERT_TRUE(saver) << saver.error();
            ASSERT_TRUE(saver->write("pieces"));
            expect_os_error(saver->commit(), write_fault);
        }
        EXPECT_EQ(read_file(file).value(), "old");
        EXPECT_FALSE(fs::exists(temporary_sibling(file)));
    }
    ASSERT_TRUE(save_file_atomic(file, "new"));
    EXPECT_EQ(read_file(file).value(), "new");
    EXPECT_FALSE(fs::exists(temporary_sibling(file)));
}

#ifndef _WIN32
// The rename is made durable by flushing the folder that holds the file: when that flush fails,
// the file holds the new bytes, but they may not outlast a power cut, and the save says so.
TEST(FileSave, ASaveWhoseRenameCannotBeFlushedFails) {
    test::TempDir dir;
    fs::path file = dir.path() / "usage.json";
    ASSERT_TRUE(write_file(file, "old"));
    {
        RefusedFlushes refused(1);
        expect_os_error(save_file_atomic(file, "new"), write_fault);
    }
    EXPECT_EQ(read_file(file).value(), "new");
    EXPECT_FALSE(fs::exists(temporary_sibling(file)));
    {
        auto saver = PieceSaver::create(file);
        ASSERT_TRUE(saver);
        ASSERT_TRUE(saver->write("pieces"));
        RefusedFlushes refused(1);
        expect_os_error(saver->commit(), write_fault);
    }
    EXPECT_EQ(read_file(file).value(), "pieces");
    EXPECT_FALSE(fs::exists(temporary_sibling(file)));
}
#endif

// A slow disk for benchmarks: a save waits at least the delay (sleeping never ends early), and a
// flush that waits is let go when the delay is taken away.
TEST(FileSave, ADelayedFlushWaitsItsTimeAndIsLetGoWhenTheDelayIsTakenAway) {
    using namespace std::chrono;
    test::TempDir dir;
    fs::path file = dir.path() / "settings.json";
    std::future<Result<void>> saved;
    struct Undelay { // before the future's end waits for the save
        ~Undelay() { delay_flushes_for_tests(milliseconds(0)); }
    } undelay;

    delay_flushes_for_tests(milliseconds(300));
    const auto start = steady_clock::now();
    ASSERT_TRUE(save_file_atomic(file, "slow"));
    EXPECT_GE(steady_clock::now() - start, milliseconds(300));

    delay_flushes_for_tests(hours(1));
    saved = std::async(std::launch::async, [&] { return save_file_atomic(file, "let go"); });
    // The temporary file is written whole before its flush waits (its size is what tells: on
    // Windows no one may open it meanwhile).
    const auto deadline = steady_clock::now() + minutes(2);
    auto written = [&] {
        std::error_code ec;
        return fs::file_size(temporary_sibling(file), ec) == std::string_view("let go").size();
    };
    while (!written()) {
        ASSERT_LT(steady_clock::now(), deadline) << "the delayed save never wrote its bytes";
        std::this_thread::sleep_for(milliseconds(1));
    }
    delay_flushes_for_tests(milliseconds(0));
    ASSERT_EQ(saved.wait_until(deadline), std::future_status::ready)
        << "the waiting flush was not let go when the delay was taken away";
    EXPECT_TRUE(saved.get());
    EXPECT_EQ(read_file(file).value(), "let go");
}

TEST(FileSave, PiecesReplaceTheFileOnlyWhenCommitted) {
    test::TempDir dir;
    fs::path file = dir.path() / "installer.exe";
    ASSERT_TRUE(write_file(file, "old"));
    {
        auto saver = PieceSaver::create(file);
        ASSERT_TRUE(saver) << saver.error();
        ASSERT_TRUE(saver->write("half"));
        EXPECT_EQ(read_file(file).value(), "old");
    } // dropped: the old file stays, and no temporary file
    EXPECT_EQ(read_file(file).value(), "old");
    EXPECT_FALSE(fs::exists(temporary_sibling(file)));

    // A saver moved into another leaves the temporary file to it.
    std::optional<PieceSaver> saver;
    {
        auto made = PieceSaver::create(file);
        ASSERT_TRUE(made);
        saver.emplace(std::move(*made));
    }
    ASSERT_TRUE(saver->write("new "));
    ASSERT_TRUE(saver->write(""));
    ASSERT_TRUE(saver->write("pieces"));
    ASSERT_TRUE(saver->commit());
    EXPECT_EQ(read_file(file).value(), "new pieces");
    EXPECT_FALSE(fs::exists(temporary_sibling(file)));

    // A refused rename keeps the old content, and takes the temporary file with the saver.
    fs::path folder = dir.path() / "taken";
    fs::create_directories(folder / "inside");
    {
        auto blocked = PieceSaver::create(folder);
        ASSERT_TRUE(blocked);
        ASSERT_TRUE(blocked->write("x"));
        expect_os_error(blocked->commit(), target_is_folder);
    }
    EXPECT_TRUE(fs::is_directory(folder / "inside"));
    EXPECT_FALSE(fs::exists(temporary_sibling(folder)));
    expect_os_error(PieceSaver::create(dir.path() / "gone" / "x.exe"), path_not_found);
}

TEST(FileSave, MoveAsideNeverReplaces) {
    test::TempDir dir;
    fs::path from = dir.path() / "settings.json";
    fs::path to = dir.path() / "kept.json";
    ASSERT_TRUE(write_file(from, "first"));
    ASSERT_TRUE(move_file_no_replace(from, to));
    EXPECT_FALSE(fs::exists(from));
    ASSERT_TRUE(write_file(from, "second"));
    EXPECT_FALSE(move_file_no_replace(from, to));
    EXPECT_EQ(read_file(to).value(), "first");
    EXPECT_EQ(read_file(from).value(), "second");
}
