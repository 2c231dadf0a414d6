#include "base/files.hpp"
#include "base/test_support.hpp"
#include "base/utf.hpp"
#include "platform/command_line.hpp"
#include "platform/installer_file.hpp"
#include "platform/process.hpp"
#include "platform/processes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#ifdef _WIN32
#include <windows.h>

#include <shellapi.h>
#endif

using namespace zilk;
using namespace zilk::platform;

namespace {

// Arguments that the Windows quoting rules make hard: blanks, quotes, backslashes before a
// quote or at the end, empty ones, and text beyond ASCII.
const std::vector<std::string> hard_arguments = {
    "/VERYSILENT",
    "",
    "two words",
    "say \"hi\"",
    "\"",
    "C:\\a b\\",
    "C:\\a\\",
    "a\\\\\"b",
    "back\\\\",
    "tab\there",
    "\\\\server\\share\\",
    "caf\xC3\xA9 \xE2\x82\xAC",
    "end \\\"",
};

TEST(WindowsCommandLine, QuotesOnlyWhatNeedsIt) {
    EXPECT_EQ(windows_command_line("C:\\T\\setup.exe", {"/SP-", "a b", "", "x\\\"y", "c:\\d e\\"}),
              R"("C:\T\setup.exe" /SP- "a b" "" "x\\\"y" "c:\d e\\")");
}

#ifdef _WIN32
// The system's own reading of a command line gives every argument back unchanged.
TEST(WindowsCommandLine, RoundTripsThroughTheSystemsRules) {
    std::string line = windows_command_line("C:\\Program Files\\x\\setup.exe", hard_arguments);
    std::wstring wide(line.size(), L'\0');
    std::u16string units = utf8_to_utf16(line);
    wide.assign(units.begin(), units.end());
    int count = 0;
    LPWSTR* argv = CommandLineToArgvW(wide.c_str(), &count);
    ASSERT_NE(argv, nullptr);
    std::vector<std::string> read;
    for (int i = 0; i < count; ++i) {
        std::wstring_view arg(argv[i]);
        read.push_back(utf16_to_utf8(std::u16string(arg.begin(), arg.end())));
    }
    LocalFree(argv);
    ASSERT_EQ(read.size(), hard_arguments.size() + 1);
    EXPECT_EQ(read[0], "C:\\Program Files\\x\\setup.exe");
    for (size_t i = 0; i < hard_arguments.size(); ++i) {
        EXPECT_EQ(read[i + 1], hard_arguments[i]) << i;
    }
}
#endif

TEST(HeldFile, ReadsTheWholeFileEachTime) {
    test::TempDir dir;
    auto path = dir.path() / "setup.exe";
    std::string bytes(200000, 'x');
    ASSERT_TRUE(write_file(path, bytes));
    auto held = HeldFile::open(path);
    ASSERT_TRUE(held) << held.error();
    EXPECT_EQ(held->read_all().value_or(""), bytes);
    EXPECT_EQ(held->read_all().value_or(""), bytes);
    EXPECT_FALSE(HeldFile::open(dir.path() / "missing.exe"));
}

#ifdef _WIN32
// While held, the file can be read but not replaced, written, renamed or deleted.
TEST(HeldFile, KeepsOthersFromChangingTheFile) {
    test::TempDir dir;
    auto path = dir.path() / "setup.exe";
    ASSERT_TRUE(write_file(path, "MZ original"));
    {
        auto held = HeldFile::open(path);
        ASSERT_TRUE(held);
        EXPECT_EQ(read_file(path).value_or(""), "MZ original");
        EXPECT_FALSE(write_file(path, "MZ swapped"));
        std::error_code ec;
        EXPECT_FALSE(std::filesystem::remove(path, ec));
        std::filesystem::rename(path, dir.path() / "other.exe", ec);
        EXPECT_TRUE(ec);
        EXPECT_EQ(held->read_all().value_or(""), "MZ original");
    }
    std::error_code ec;
    EXPECT_TRUE(std::filesystem::remove(path, ec));
}

// A held program can still be started: the hold keeps out writers, not the loader.
TEST(HeldFile, AHeldProgramStarts) {
    test::TempDir dir;
    auto copy = dir.path() / "held_copy.exe";
    std::filesystem::copy_file(path_from_utf8(current_executable_path()), copy);
    auto held = HeldFile::open(copy);
    ASSERT_TRUE(held);
    auto started = start_process(path_to_utf8(copy), {"--gtest_list_tests"});
    EXPECT_TRUE(started) << (started ? "" : started.error());
}
#endif

// No file here carries the publisher's signature: the stand-in refuses every file, and the
// system finds no signature in an unsigned program or a file that only begins like one.
TEST(Publisher, UnsignedFilesAreUnsigned) {
    test::TempDir dir;
    auto fake = dir.path() / "fake.exe";
    std::string bytes(150000, 'A');
    bytes[0] = 'M';
    bytes[1] = 'Z';
    ASSERT_TRUE(write_file(fake, bytes));
    std::vector<std::filesystem::path> files{fake};
#ifdef _WIN32
    files.push_back(path_from_utf8(current_executable_path()));
#endif
    for (const auto& file : files) {
        auto held = HeldFile::open(file);
        ASSERT_TRUE(held) << path_to_utf8(file);
        EXPECT_EQ(publisher_name(check_publisher(*held, "Zilk Video Tools Ltd")), "Unsigned")
            << path_to_utf8(file);
    }
}

TEST(RunningProcesses, IncludeThisProgram) {
    auto names = running_process_names();
    std::string self = path_to_utf8(path_from_utf8(current_executable_path()).filename());
    EXPECT_NE(std::find(names.begin(), names.end(), self), names.end()) << self;
}

} // namespace
