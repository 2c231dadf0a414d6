#include "base/files.hpp"
#include "base/test_support.hpp"
#include "platform/environment.hpp"
#include "platform/file_system.hpp"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

using namespace zilk;
using namespace zilk::platform;
namespace fs = std::filesystem;

TEST(FileSystem, ListingGivesNamesKindsSizesAndTimes) {
    test::TempDir dir;
    ASSERT_TRUE(write_file(dir.path() / "a.mov", "12345"));
    fs::create_directories(dir.path() / "sub");
    auto listing = list_folder(dir.path());
    ASSERT_TRUE(listing) << listing.error();
    // The end of a whole listing is not taken for a listing that stopped part-way.
    EXPECT_EQ(listing->broke_off, std::nullopt);
    ASSERT_EQ(listing->entries.size(), 2u);
    for (const FolderEntry& e : listing->entries) {
        ASSERT_TRUE(e.metadata) << e.name;
        if (e.name == "a.mov") {
            EXPECT_FALSE(e.metadata->is_folder);
            EXPECT_EQ(e.metadata->size, 5u);
            EXPECT_GT(e.metadata->mtime_ns, 1500000000ull * 1000000000ull);
            EXPECT_EQ(e.metadata->attributes & cloud_placeholder_attributes, 0u);
        } else {
            EXPECT_EQ(e.name, "sub");
            EXPECT_TRUE(e.metadata->is_folder);
        }
    }
    EXPECT_FALSE(list_folder(dir.path() / "missing"));
    EXPECT_FALSE(read_metadata(dir.path() / "missing"));
    auto a = folder_identity(dir.path());
    auto b = folder_identity(dir.path() / "sub" / "..");
    auto c = folder_identity(dir.path() / "sub");
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(*a, *b);
    EXPECT_NE(*a, *c);
}

TEST(FileSystem, ListingMarksLinksAndTellsARefusalApart) {
    test::TempDir dir;
    fs::create_directories(dir.path() / "sub");
    ASSERT_TRUE(write_file(dir.path() / "a.mov", "x"));
    // Nothing there, or no folder: the folder is gone.
    for (const char* gone : {"missing", "a.mov", "missing/deeper"}) {
        auto missing = list_folder_with_reason(dir.path() / gone);
        ASSERT_FALSE(missing) << gone;
        EXPECT_FALSE(missing.error().access_denied) << gone;
        EXPECT_TRUE(missing.error().not_found) << gone << ": " << missing.error().text;
    }
#ifndef _WIN32
    fs::create_directory_symlink(dir.path() / "sub", dir.path() / "link");
    auto listing = list_folder(dir.path());
    ASSERT_TRUE(listing) << listing.error();
    ASSERT_EQ(listing->entries.size(), 3u);
    for (const FolderEntry& e : listing->entries) {
        EXPECT_EQ(e.is_link, e.name == "link") << e.name;
        EXPECT_EQ(e.metadata && e.metadata->is_folder, e.name != "a.mov") << e.name;
    }
    // Tests run as root, so a refusal is injected.
    set_environment_variable("ZILK_STAND_IN_DENIED",
                             "/elsewhere:" + path_to_utf8(dir.path()) + "/sub/");
    auto denied = list_folder_with_reason(dir.path() / "sub");
    set_environment_variable("ZILK_STAND_IN_DENIED", std::nullopt);
    ASSERT_FALSE(denied);
    EXPECT_TRUE(denied.error().access_denied);
    EXPECT_FALSE(denied.error().not_found);
    EXPECT_EQ(denied.error().text, "Permission denied");
    EXPECT_TRUE(list_folder_with_reason(dir.path() / "sub"));
#endif
}

#ifndef _WIN32
// A link that leads nowhere is an entry that is gone; a link that cannot be followed for another
// reason (here a loop; a refused target alike) may still lead somewhere.
TEST(FileSystem, AnEntryWhoseMetadataFailsSaysWhetherNothingIsThere) {
    test::TempDir dir;
    fs::create_symlink(dir.path() / "missing.mov", dir.path() / "dangling.mov");
    fs::create_symlink(dir.path() / "loop_b", dir.path() / "loop_a");
    fs::create_symlink(dir.path() / "loop_a", dir.path() / "loop_b");
    auto listing = list_folder(dir.path());
    ASSERT_TRUE(listing) << listing.error();
    ASSERT_EQ(listing->entries.size(), 3u);
    for (const FolderEntry& e : listing->entries) {
        ASSERT_FALSE(e.metadata) << e.name;
        EXPECT_EQ(e.metadata.error().not_found, e.name == "dangling.mov") << e.name;
        EXPECT_FALSE(e.metadata.error().text.empty()) << e.name;
    }
}
#endif

TEST(FileSystem, AnOpenFileCanStillBeRenamedAndDeleted) {
    test::TempDir dir;
    ASSERT_TRUE(write_file(dir.path() / "a.mov", "abcdef"));
    auto file = SharedReadFile::open(dir.path() / "a.mov");
    ASSERT_TRUE(file) << file.error().text;
    EXPECT_EQ(file->size().value_or(0), 6u);
    std::error_code ec;
    fs::rename(dir.path() / "a.mov", dir.path() / "b.mov", ec);
    EXPECT_FALSE(ec) << ec.message();
    fs::remove(dir.path() / "b.mov", ec);
    EXPECT_FALSE(ec) << ec.message();
    char buf[4];
    ASSERT_TRUE(file->seek(2));
    EXPECT_EQ(file->read_some(buf, 4).value_or(0), 4u);
    EXPECT_EQ(std::string(buf, 4), "cdef");

    // Nothing at the path any more is told apart from other failures.
    for (const fs::path& gone : {dir.path() / "a.mov", dir.path() / "sub" / "a.mov"}) {
        auto opened = SharedReadFile::open(gone);
        ASSERT_FALSE(opened);
        EXPECT_TRUE(opened.error().not_found) << gone;
        EXPECT_FALSE(opened.error().text.empty());
    }
}

#ifdef _WIN32
TEST(FileSystem, AFileLockedByAnotherProgramGivesTheSystemsText) {
    test::TempDir dir;
    ASSERT_TRUE(write_file(dir.path() / "locked.mov", "x"));
    HANDLE h = CreateFileW((dir.path() / "locked.mov").c_str(), GENERIC_READ, 0, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    auto file = SharedReadFile::open(dir.path() / "locked.mov");
    CloseHandle(h);
    ASSERT_FALSE(file);
    EXPECT_FALSE(file.error().text.empty());
    EXPECT_FALSE(file.error().not_found);
}
#endif
