// Menu commands reach a real window: posted, and sent with a wait that returns once the
// window handled the command.
#include <windows.h>

#include "base/files.hpp"
#include "platform/desktop.hpp"
#include "platform/process.hpp"
#include "platform/test_data_folder.hpp"
#include "tests/wine/display.hpp"
#include "tests/wine/eventually.hpp"

#include <gtest/gtest.h>
#include <thread>

namespace zilk {
namespace {

using namespace std::chrono_literals;

using zilk::test::Waits;

TEST(MenuCommandWine, PostedAndSentCommandsReachTheHostWindow) {
    // Every wait of the test shares this, well inside ctest's 120 s.
    Waits waits(90s);
    test::DataFolderScope data;
    std::filesystem::create_directories(data.data_folder());
    auto log = data.data_folder() / "host.keys";
    auto folder = std::filesystem::path(platform::current_executable_path()).parent_path();
    auto started = platform::start_process(path_to_utf8(folder / "AfterFX.exe"),
                                           {path_to_utf8(log), "menu host"});
    ASSERT_TRUE(started) << started.error();
    auto text = [&] { return read_file(log).value_or(""); };
    ASSERT_TRUE(waits.until("the host's first line", [&] { return !text().empty(); }));
    if (text().starts_with("no window")) {
        ZILK_NO_DISPLAY_FOR_WINDOWS();
    }
    HWND window = nullptr;
    ASSERT_TRUE(waits.until("the host's window",
                            [&] { return (window = FindWindowW(L"ZilkFakeHost", L"menu host")); }));
    platform::Window host{window};

    EXPECT_TRUE(platform::send_menu_command(host, 301, 10min));
    // Sent: handled before the call returned.
    EXPECT_EQ(text(), "ready\ncommand 301\n");
    EXPECT_TRUE(platform::post_menu_command(host, 201));
    EXPECT_TRUE(waits.until("the posted command", [&] {
        return text() == "ready\ncommand 301\ncommand 201\n";
    })) << text();

    PostMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_TRUE(waits.until("the host closed", [&] { return !IsWindow(window); }));
}

} // namespace
} // namespace zilk
