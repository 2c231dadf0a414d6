#include "base/files.hpp"
#include "base/test_support.hpp"

#include <gtest/gtest.h>
#include <string_view>
#include <utility>
#include <vector>

using namespace zilk;
namespace fs = std::filesystem;

TEST(Files, FailuresAreValues) {
    test::TempDir dir;
    fs::path missing = dir.path() / "no" / "such" / "file.json";
    EXPECT_FALSE(read_file(missing));
    EXPECT_FALSE(fs::exists(dir.path() / "no"));
    auto r = write_file(missing, "x");
    ASSERT_FALSE(r);
    EXPECT_FALSE(r.error().empty());
}

TEST(Files, AppendAndUtf8Names) {
    test::TempDir dir;
    fs::path file = dir.path() / path_from_utf8("d\xC3\xA9j\xC3\xA0") / "log.txt";
    ASSERT_TRUE(create_folders(file.parent_path()));
    ASSERT_TRUE(append_file(file, "a\n"));
    ASSERT_TRUE(append_file(file, "b\n"));
    EXPECT_EQ(read_file(file).value(), "a\nb\n");
    EXPECT_EQ(path_to_utf8(file.parent_path().filename()), "d\xC3\xA9j\xC3\xA0");
}

TEST(Files, APrefixIsReadWithinItsBound) {
    test::TempDir dir;
    const fs::path file = dir.path() / "big.txt";
    const std::string bytes(200'000, 'x');
    ASSERT_TRUE(write_file(file, bytes));
    EXPECT_EQ(read_file_prefix(file, 70'000).value(), bytes.substr(0, 70'000));
    EXPECT_EQ(read_file_prefix(file, 1'000'000).value(), bytes);
    EXPECT_EQ(read_file_prefix(file, 0).value(), "");
    EXPECT_FALSE(read_file_prefix(dir.path() / "missing.txt", 10));
    // A folder is no file to read.
    EXPECT_FALSE(read_file_prefix(dir.path(), 10));
}

TEST(Files, PlainNamesAndPathsForOutsideText) {
    for (auto [name, plain] : std::vector<std::pair<std::string_view, bool>>{
             {"25.6", true},
             {"?.0", true},
             {"...", true},
             {"", false},
             {".", false},
             {"..", false},
             {"x/..", false},
             {"..\\escaped", false},
             {"C:escaped", false},
             {"a\nb", false},
         }) {
        EXPECT_EQ(is_plain_name(name), plain) << name;
    }
#ifdef _WIN32
    const fs::path root = "C:\\";
#else
    const fs::path root = "/";
#endif
    EXPECT_TRUE(is_plain_absolute_path(root / "Program Files" / "Essential Graphics"));
    EXPECT_FALSE(is_plain_absolute_path(root / "data" / ".." / "escaped"));
    EXPECT_FALSE(is_plain_absolute_path(root / "data" / "." / "x"));
    EXPECT_FALSE(is_plain_absolute_path(fs::path("Essential Graphics")));
}
