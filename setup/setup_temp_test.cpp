#include "setup/setup_temp.hpp"

#include "base/files.hpp"
#include "base/test_support.hpp"

#include <cstdio>
#include <gtest/gtest.h>

namespace zilk::setup {
namespace {

namespace fs = std::filesystem;

TEST(SetupTemp, FolderIsNamedByTheProcessId) {
    EXPECT_EQ(temp_folder_path("tmp", 4242), fs::path("tmp") / "ZILK-Setup-4242");
}

TEST(SetupTemp, AnInstallerLeftByAnotherProcessIsNeverRun) {
    test::TempDir dir;
    ManualClock clock(true);
    const std::string carried = "the carried installer";
    SetupTemp temp(dir.path() / "ZILK-Setup-7", carried, clock);
    // An earlier setup process with the same id left its own installer and log.
    ASSERT_TRUE(create_folders(temp.folder()));
    ASSERT_TRUE(write_file(temp.folder() / "setup.exe", "another product's installer"));
    ASSERT_TRUE(write_file(temp.folder() / "setup.log", "old log"));

    auto path = temp.extract_installer();
    ASSERT_TRUE(path) << path.error();
    EXPECT_EQ(*path, temp.folder() / "setup.exe");
    EXPECT_EQ(read_file(*path).value_or(""), carried);

    // What this process wrote is reused as it is.
    ASSERT_TRUE(write_file(*path, "touched"));
    ASSERT_TRUE(temp.extract_installer());
    EXPECT_EQ(read_file(*path).value_or(""), "touched");
    // Gone since: written again.
    fs::remove(*path);
    ASSERT_TRUE(temp.extract_installer());
    EXPECT_EQ(read_file(*path).value_or(""), carried);
}

TEST(SetupTemp, ClearingAtStartRemovesALeftOverFolder) {
    test::TempDir dir;
    ManualClock clock(true);
    SetupTemp temp(dir.path() / "ZILK-Setup-8", "x", clock);
    ASSERT_TRUE(create_folders(temp.folder() / "webview"));
    ASSERT_TRUE(write_file(temp.folder() / "webview" / "old", "x"));
    temp.clear_stale();
    EXPECT_FALSE(fs::exists(temp.folder()));
}

TEST(SetupTemp, RemovalDeletesEverythingAndANeverMadeFolderCostsNoWait) {
    test::TempDir dir;
    ManualClock clock(true);
    SetupTemp temp(dir.path() / "ZILK-Setup-9", "x", clock);
    temp.remove();
    EXPECT_EQ(clock.sleeps(), 0u);

    ASSERT_TRUE(temp.extract_installer());
    ASSERT_TRUE(create_folders(temp.folder() / "webview" / "deep"));
    temp.remove();
    EXPECT_FALSE(fs::exists(temp.folder()));
    EXPECT_EQ(clock.sleeps(), 0u);
}

#ifdef _WIN32
TEST(SetupTemp, AFileHeldOpenIsRetriedThenLeftToTheDetachedCommand) {
    test::TempDir dir;
    ManualClock clock(true);
    SetupTemp temp(dir.path() / "ZILK-Setup-10", "x", clock);
    ASSERT_TRUE(temp.extract_installer());
    {
        // The C runtime opens files without sharing their deletion.
        std::FILE* held = _wfopen((temp.folder() / "held.log").c_str(), L"w");
        ASSERT_NE(held, nullptr);
        temp.remove();
        std::fclose(held);
    }
    EXPECT_EQ(clock.sleeps(), 25u);
    EXPECT_TRUE(fs::exists(temp.folder()));
}
#endif

TEST(SetupTemp, AnInstallerThatCannotBeWrittenIsAnError) {
    test::TempDir dir;
    ManualClock clock(true);
    ASSERT_TRUE(write_file(dir.path() / "file", "x"));
    SetupTemp temp(dir.path() / "file" / "ZILK-Setup-1", "x", clock);
    EXPECT_FALSE(temp.extract_installer());
}

} // namespace
} // namespace zilk::setup
