// Runs the host-window rules against the stand-in desktop.
#include "agent/hostinput/host_windows.hpp"
#include "base/files.hpp"
#include "platform/log.hpp"
#include "platform/stand_in.hpp"
#include "platform/test_data_folder.hpp"

#include <future>
#include <gtest/gtest.h>

// Window records name only the fields a case is about.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace zilk::hostinput {
namespace {

namespace stand_in = platform::stand_in;
using namespace std::chrono_literals;
using platform::KeyInput;
using platform::Window;

constexpr std::uint32_t premiere_pid = 501, effects_pid = 502, encoder_pid = 503, hidden_pid = 504;

class HostWindowsTest : public ::testing::Test {
protected:
    HostWindowsTest() {
        platform::open_agent_log({});
        stand_in::reset_desktop();
        stand_in::set_process_image(premiere_pid, "C:\\Program Files\\Adobe\\Adobe Premiere "
                                                  "Pro 2025\\Adobe Premiere Pro.exe");
        stand_in::set_process_image(effects_pid, "C:\\Program Files\\Adobe\\Adobe After "
                                                 "Effects 2025\\Support Files\\AfterFX.exe");
        stand_in::set_process_image(encoder_pid, "C:\\Adobe Premiere\\Adobe Media Encoder.exe");
        stand_in::set_process_image(hidden_pid, std::nullopt);
    }
    ~HostWindowsTest() override {
        platform::close_agent_log_for_tests();
        stand_in::reset_desktop();
    }

    std::string log() { return read_file(data.data_folder() / "logs" / "agent.log").value_or(""); }

    test::DataFolderScope data;
};

TEST_F(HostWindowsTest, HostOfImageGoesByTheFileNamePrefix) {
    const std::pair<const char*, std::optional<core::HostApp>> cases[] = {
        {"C:\\x\\AfterFX.exe", core::HostApp::AfterEffects},
        {"C:\\x\\afterfx (beta).EXE", core::HostApp::AfterEffects},
        {"C:\\x\\Adobe Premiere Pro.exe", core::HostApp::Premiere},
        {"C:\\x\\ADOBE PREMIERE Rush.exe", core::HostApp::Premiere},
        {"Adobe Premiere Pro.exe", core::HostApp::Premiere},
        {"C:\\x\\Adobe Media Encoder.exe", std::nullopt},
        {"C:\\AfterFX.exe\\notepad.exe", std::nullopt},
        {"C:\\x\\Adobe Premier.exe", std::nullopt},
        {"C:\\x\\aerender.exe", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [path, want] : cases) {
        EXPECT_EQ(host_app_of_image(path), want) << path;
    }
    EXPECT_EQ(host_app_of_process(effects_pid), core::HostApp::AfterEffects);
    EXPECT_EQ(host_app_of_process(hidden_pid), std::nullopt);
    EXPECT_EQ(host_app_of_process(999999), std::nullopt);
}

TEST_F(HostWindowsTest, ClassifiesWindows) {
    Window main = stand_in::add_window({.process_id = premiere_pid, .title = "Premiere"});
    Window dialog = stand_in::add_window({.process_id = premiere_pid, .owner = main});
    Window nested = stand_in::add_window({.process_id = premiere_pid, .owner = dialog});
    Window mine = stand_in::add_window({.process_id = platform::current_process_id()});
    Window encoder = stand_in::add_window({.process_id = encoder_pid});
    Window unreadable = stand_in::add_window({.process_id = hidden_pid});
    Window closed = stand_in::add_window({.process_id = premiere_pid});
    stand_in::close_window(closed);

    EXPECT_EQ(classify_window(main), WindowTarget::host(core::HostApp::Premiere, main));
    EXPECT_EQ(classify_window(dialog), WindowTarget::host(core::HostApp::Premiere, main));
    EXPECT_EQ(classify_window(nested), WindowTarget::host(core::HostApp::Premiere, main));
    EXPECT_EQ(classify_window(mine), WindowTarget::own());
    EXPECT_EQ(classify_window(encoder), std::nullopt);
    EXPECT_EQ(classify_window(unreadable), std::nullopt);
    EXPECT_EQ(classify_window(closed), std::nullopt);
    EXPECT_EQ(classify_window(Window{}), std::nullopt);
}

TEST_F(HostWindowsTest, DescribesTheForegroundWindow) {
    EXPECT_EQ(describe_foreground_window(), "nothing");
    Window w = stand_in::add_window(
        {.process_id = effects_pid, .title = "Untitled Project.aep *", .class_name = "AE_CApp"});
    stand_in::set_foreground(w);
    EXPECT_EQ(describe_foreground_window(), "AfterFX.exe \"Untitled Project.aep *\" [AE_CApp]");
    Window h = stand_in::add_window({.process_id = hidden_pid, .title = "t", .class_name = "c"});
    stand_in::set_foreground(h);
    EXPECT_EQ(describe_foreground_window(), " \"t\" [c]");
    // Another program's title and class name stay on the log's line.
    Window odd = stand_in::add_window({.process_id = effects_pid,
                                       .title = "a \"b\"\n1700000000000 bridge: forged",
                                       .class_name = "c\r"});
    stand_in::set_foreground(odd);
    EXPECT_EQ(describe_foreground_window(),
              R"(AfterFX.exe "a \"b\"\n1700000000000 bridge: forged" [c\r])");
}

TEST_F(HostWindowsTest, DescribesWhyAHostWindowMayNotTakeInput) {
    Window front =
        stand_in::add_window({.process_id = encoder_pid, .title = "Queue", .class_name = "AME"});
    stand_in::set_foreground(front);
    const std::string in_front = "; in front: Adobe Media Encoder.exe \"Queue\" [AME]";

    Window idle = stand_in::add_window({.process_id = premiere_pid});
    EXPECT_EQ(describe_host_window_state(idle), "idle-looking" + in_front);

    Window busy =
        stand_in::add_window({.process_id = premiere_pid,
                              .enabled = false,
                              .hung = true,
                              .gui_state = platform::GuiThreadState{true, true, true, true}});
    EXPECT_EQ(describe_host_window_state(busy),
              "in menu mode, showing a popup menu, showing its window menu, moving or sizing a "
              "window, disabled (a dialog is open), not responding" +
                  in_front);

    Window no_thread_info = stand_in::add_window(
        {.process_id = premiere_pid, .enabled = false, .gui_state = std::nullopt});
    EXPECT_EQ(describe_host_window_state(no_thread_info), "disabled (a dialog is open)" + in_front);

    stand_in::close_window(idle);
    EXPECT_EQ(describe_host_window_state(idle), "gone (no window)");
    EXPECT_EQ(describe_host_window_state(Window{}), "gone (no window)");
}

TEST_F(HostWindowsTest, FindsTheHostsMainWindow) {
    // The system's order: other programs and the host's tool windows come first.
    stand_in::add_window({.process_id = effects_pid, .title = "AE", .has_menu = true});
    stand_in::add_window(
        {.process_id = premiere_pid, .title = "hidden", .visible = false, .has_menu = true});
    Window untitled = stand_in::add_window({.process_id = premiere_pid});
    Window titled = stand_in::add_window({.process_id = premiere_pid, .title = "Premiere Pro"});
    Window owned =
        stand_in::add_window({.process_id = premiere_pid, .title = "Export", .owner = titled});
    EXPECT_EQ(find_host_window(core::HostApp::Premiere), titled);

    Window with_menu = stand_in::add_window(
        {.process_id = premiere_pid, .title = "", .owner = owned, .has_menu = true});
    EXPECT_EQ(find_host_window(core::HostApp::Premiere), with_menu);
    (void)untitled;

    stand_in::reset_desktop();
    stand_in::set_process_image(premiere_pid, "C:\\Adobe Premiere Pro.exe");
    stand_in::add_window({.process_id = premiere_pid});
    stand_in::add_window({.process_id = premiere_pid, .title = "x", .visible = false});
    EXPECT_EQ(find_host_window(core::HostApp::Premiere), std::nullopt);
    EXPECT_EQ(find_host_window(core::HostApp::AfterEffects), std::nullopt);
}

TEST_F(HostWindowsTest, BringsAWindowToTheFront) {
    Window host = stand_in::add_window({.process_id = premiere_pid});
    Window stubborn = stand_in::add_window({.process_id = premiere_pid, .takes_foreground = false});
    EXPECT_TRUE(bring_to_front(host));
    EXPECT_TRUE(bring_to_front(host)); // already in front: nothing to do
    EXPECT_FALSE(bring_to_front(stubborn));
    EXPECT_EQ(stand_in::raise_requests(), (std::vector<Window>{host, stubborn}));
}

TEST_F(HostWindowsTest, MakesKeyInputs) {
    for (std::uint32_t vk = 0; vk < 0x100; ++vk) {
        bool extended = (vk >= 0x21 && vk <= 0x28) || vk == 0x2D || vk == 0x2E || vk == 0x6F;
        for (bool key_up : {false, true}) {
            KeyInput in = make_key_input(vk, key_up);
            EXPECT_EQ(in.virtual_key, vk);
            EXPECT_EQ(in.flags,
                      (extended ? KeyInput::extended_key : 0u) | (key_up ? KeyInput::key_up : 0u))
                << vk;
            EXPECT_EQ(in.time, 0u);
            EXPECT_EQ(in.extra_info, own_input_marker);
        }
    }
}

TEST_F(HostWindowsTest, MasksTheAltKeyThatIsDown) {
    const KeyInput e8_down{0xE8, 0, 0, 0, own_input_marker};
    const KeyInput e8_up{0xE8, 0, KeyInput::key_up, 0, own_input_marker};
    mask_alt_release();
    stand_in::set_key_held(0xA5, true);
    mask_alt_release();
    EXPECT_EQ(stand_in::injected_batches(),
              (std::vector<std::vector<KeyInput>>{
                  {e8_down, e8_up, {0xA4, 0x38, KeyInput::key_up, 0, own_input_marker}},
                  {e8_down,
                   e8_up,
                   {0xA5, 0x38, KeyInput::key_up | KeyInput::extended_key, 0, own_input_marker}},
              }));
}

// The virtual keys and their directions of one injected batch.
std::vector<std::string> keys_of(const std::vector<KeyInput>& batch) {
    std::vector<std::string> out;
    for (const auto& in : batch) {
        char text[16];
        std::snprintf(text, sizeof text, "%s%02X", in.flags & KeyInput::key_up ? "^" : "v",
                      in.virtual_key);
        out.push_back(text);
        EXPECT_EQ(in.extra_info, own_input_marker);
    }
    return out;
}

TEST_F(HostWindowsTest, TypesAChordIntoTheHostInFront) {
    Window main = stand_in::add_window({.process_id = premiere_pid});
    Window panel = stand_in::add_window({.process_id = premiere_pid});
    stand_in::set_foreground(panel); // any window of the host counts
    ManualClock clock(true);
    auto start = clock.now();
    EXPECT_TRUE(press_chord_in_host(clock, main, Chord{0x4B, true, false, true}));
    auto batches = stand_in::injected_batches();
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(keys_of(batches[0]),
              (std::vector<std::string>{"v11", "v10", "v4B", "^4B", "^10", "^11"}));
    EXPECT_TRUE(stand_in::raise_requests().empty());
    EXPECT_EQ(stand_in::waited_windows(), std::vector<Window>{main});
    // Nothing to wait for but the host taking the keys in.
    EXPECT_EQ(clock.now() - start, 50ms);
}

TEST_F(HostWindowsTest, ReleasesModifiersTheUserStillHoldsPastTheDeadline) {
    Window main = stand_in::add_window({.process_id = premiere_pid});
    stand_in::set_foreground(main);
    stand_in::set_key_held(0x12, true);
    stand_in::set_key_held(0x5C, true);
    ManualClock clock(true);
    auto start = clock.now();
    EXPECT_TRUE(press_chord_in_host(clock, main, Chord{0x25, true, true, true}));
    EXPECT_EQ(clock.now() - start, 500ms + 50ms);
    auto batches = stand_in::injected_batches();
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(keys_of(batches[0]), (std::vector<std::string>{"^12", "^5C", "v11", "v12", "v10",
                                                             "v25", "^25", "^10", "^12", "^11"}));
    EXPECT_EQ(batches[0][5].flags, KeyInput::extended_key); // Left arrow
}

// Each wait polls the desktop again once the clock moves on, and nothing is typed until both
// the host is in front and the user's modifiers are up.
TEST_F(HostWindowsTest, WaitsForTheHostToComeForwardAndTheUserToLetGo) {
    Window main = stand_in::add_window({.process_id = effects_pid, .takes_foreground = false});
    Window other = stand_in::add_window({.process_id = encoder_pid});
    stand_in::set_foreground(other);
    stand_in::set_key_held(0x11, true);
    ManualClock clock;
    auto pressed = std::async(std::launch::async,
                              [&] { return press_chord_in_host(clock, main, Chord{0x4B}); });
    // Lets the press run out should an assertion end the test early.
    struct RunOut {
        ManualClock& clock;
        ~RunOut() { clock.advance(1h); }
    } run_out{clock};
    const std::vector<std::string> nudge{"vE8", "^E8"};

    ASSERT_TRUE(clock.wait_for_sleeps(1));
    clock.advance(20ms);
    ASSERT_TRUE(clock.wait_for_sleeps(2)); // still behind: polls again
    stand_in::set_foreground(main);
    clock.advance(20ms);
    ASSERT_TRUE(clock.wait_for_sleeps(3)); // in front now; Ctrl is still down
    ASSERT_EQ(stand_in::injected_batches().size(), 1u);
    EXPECT_EQ(keys_of(stand_in::injected_batches()[0]), nudge);
    stand_in::set_key_held(0x11, false);
    clock.advance(20ms);
    ASSERT_TRUE(clock.wait_for_sleeps(4)); // typed; waits for the host to take the keys in
    auto batches = stand_in::injected_batches();
    ASSERT_EQ(batches.size(), 2u);
    EXPECT_EQ(keys_of(batches[1]), (std::vector<std::string>{"v4B", "^4B"}));
    EXPECT_TRUE(stand_in::waited_windows().empty());
    clock.advance(50ms);
    EXPECT_TRUE(pressed.get());
    EXPECT_EQ(stand_in::waited_windows(), std::vector<Window>{main});
}

TEST_F(HostWindowsTest, BringsTheHostForwardBeforeTyping) {
    Window main = stand_in::add_window({.process_id = effects_pid});
    Window other = stand_in::add_window({.process_id = encoder_pid});
    stand_in::set_foreground(other);
    ManualClock clock(true);
    EXPECT_TRUE(press_chord_in_host(clock, main, Chord{0x20}));
    auto batches = stand_in::injected_batches();
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(keys_of(batches[0]), (std::vector<std::string>{"v20", "^20"}));
    EXPECT_EQ(stand_in::raise_requests(), std::vector<Window>{main});
}

TEST_F(HostWindowsTest, GivesUpWhenTheHostIsGoneOrStaysBehind) {
    Window stubborn = stand_in::add_window({.process_id = effects_pid, .takes_foreground = false});
    Window other =
        stand_in::add_window({.process_id = encoder_pid, .title = "Queue", .class_name = "AME"});
    stand_in::set_foreground(other);
    ManualClock clock(true);
    auto start = clock.now();
    EXPECT_FALSE(press_chord_in_host(clock, stubborn, Chord{0x4B, true}));
    EXPECT_EQ(clock.now() - start, 500ms);
    auto batches = stand_in::injected_batches();
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(keys_of(batches[0]), (std::vector<std::string>{"vE8", "^E8"}));
    EXPECT_EQ(stand_in::raise_requests(), (std::vector<Window>{stubborn, stubborn}));

    stand_in::close_window(stubborn);
    EXPECT_FALSE(press_chord_in_host(clock, stubborn, Chord{0x4B, true}));
    EXPECT_FALSE(press_chord_in_host(clock, other, Chord{0x4B, true})); // not a host
    EXPECT_EQ(stand_in::injected_batches().size(), 1u);

    std::string text = log();
    EXPECT_NE(text.find(" press Ctrl+K: After Effects isn't in front (Adobe Media Encoder.exe "
                        "\"Queue\" [AME])\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(" press Ctrl+K: the host window is gone\n"), std::string::npos) << text;
}

} // namespace
} // namespace zilk::hostinput
