// The hotkeys over real windows: a program of our own named like the host's process stands in
// for the host, and a second one for any other program. Keys are typed with SendInput without
// the agent's marker, so the hook takes them for the user's. Chords with Alt are left to the
// native tables: Wine 8 never sets the hook's Alt-down flag that Windows sets while Alt is held.
#include "agent/hostinput/hotkeys.hpp"
#include "base/files.hpp"
#include "platform/log.hpp"
#include "platform/process.hpp"
#include "platform/test_data_folder.hpp"
#include "tests/wine/display.hpp"
#include "tests/wine/eventually.hpp"

#include <condition_variable>
#include <gtest/gtest.h>
#include <thread>
#include <windows.h>

namespace zilk::hostinput {
namespace {

using namespace std::chrono_literals;
using platform::KeyInput;

constexpr std::uint16_t CTRL = 0x11, SHIFT = 0x10, K = 0x4B, F24 = 0x87;
const Chord ctrl_shift_k{K, true, false, true};

using zilk::test::eventually;
using zilk::test::Waits;

// One fake program with its key log.
struct FakeProgram {
    std::filesystem::path log;
    // What the program got, without the marker keys that settle types.
    std::string keys() const {
        std::string all = read_file(log).value_or(""), out;
        for (std::size_t at = 0, end; at < all.size(); at = end) {
            end = all.find('\n', at);
            end = end == std::string::npos ? all.size() : end + 1;
            if (all.compare(at, 7, "down 87") != 0 && all.compare(at, 5, "up 87") != 0) {
                out.append(all, at, end - at);
            }
        }
        return out;
    }
    bool got_marker() const { return read_file(log).value_or("").ends_with("up 87\n"); }
};

class HotkeysWineTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::open_agent_log({});
        host = start("AfterFX.exe", "host");
        if (host.keys().starts_with("no window")) {
            ZILK_NO_DISPLAY_FOR_WINDOWS();
        }
        ASSERT_EQ(host.keys(), "ready\n");
        ASSERT_TRUE(waits.until("the host's window", [&] {
            return find_host_window(core::HostApp::AfterEffects).has_value();
        }));
        host_window = *find_host_window(core::HostApp::AfterEffects);

        hotkeys.bind("launcher", {{"item:1", "", ctrl_shift_k, false, core::HostApp::AfterEffects}},
                     [this](const std::string& id, const WindowTarget& target) {
                         std::lock_guard guard(lock);
                         fired.push_back(id);
                         targets.push_back(target);
                         job_threads.push_back(std::this_thread::get_id());
                         changed.notify_all();
                     });
        // Installed before the binding returns; the previous test's hook is gone by then.
        EXPECT_NE(read_file(data.data_folder() / "logs" / "agent.log")
                      .value_or("")
                      .find("hotkey: keyboard hook installed"),
                  std::string::npos);
    }

    // Removes the hook and closes the fake programs, so that the next test starts on a clean
    // desktop.
    void TearDown() override {
        EXPECT_EQ(waits.missed(), "") << "the time ran out waiting for this";
        hotkeys.stop();
        // A few seconds each, past the test's own waits and still inside ctest's time-out.
        for (const wchar_t* title : {L"host", L"notes"}) {
            eventually(
                [&] {
                    HWND window = FindWindowW(L"ZilkFakeHost", title);
                    if (window) {
                        PostMessageW(window, WM_CLOSE, 0, 0);
                    }
                    return window == nullptr;
                },
                10s);
        }
        platform::close_agent_log_for_tests();
    }

    FakeProgram start(const std::string& exe, const std::string& title) {
        auto folder = std::filesystem::path(platform::current_executable_path()).parent_path();
        FakeProgram program{data.data_folder() / (title + ".keys")};
        auto started =
            platform::start_process(path_to_utf8(folder / exe), {path_to_utf8(program.log), title});
        EXPECT_TRUE(started) << started.error();
        EXPECT_TRUE(
            waits.until("the first line of " + title, [&] { return !program.keys().empty(); }));
        return program;
    }

    // The user's keys: SendInput without the agent's marker.
    static void type_user_chord() {
        const KeyInput keys[] = {
            {CTRL, 0, 0, 0, 0},
            {SHIFT, 0, 0, 0, 0},
            {K, 0, 0, 0, 0},
            {K, 0, KeyInput::key_up, 0, 0},
            {SHIFT, 0, KeyInput::key_up, 0, 0},
            {CTRL, 0, KeyInput::key_up, 0, 0},
        };
        ASSERT_EQ(platform::send_key_inputs(keys), 6u);
    }

    // Waits until the program in front has handled everything typed so far: a key typed after
    // it passes the hook after it and reaches the program after it.
    void settle(const FakeProgram& program) {
        const KeyInput marker[] = {{F24, 0, 0, 0, 0}, {F24, 0, KeyInput::key_up, 0, 0}};
        ASSERT_EQ(platform::send_key_inputs(marker), 2u);
        ASSERT_TRUE(waits.until("the marker key", [&] { return program.got_marker(); }));
    }

    // Every wait of a test shares this: with the closing in TearDown, well inside ctest's 120 s.
    Waits waits{80s};
    test::DataFolderScope data;
    SteadyClock clock;
    HotkeyService hotkeys;
    FakeProgram host;
    platform::Window host_window;
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> fired;
    std::vector<WindowTarget> targets;
    std::vector<std::thread::id> job_threads;
};

TEST_F(HotkeysWineTest, BoundChordOverTheHostIsSwallowedAndRunsOnTheJobThread) {
    ASSERT_TRUE(bring_to_front(host_window));
    type_user_chord();
    {
        std::unique_lock guard(lock);
        ASSERT_TRUE(changed.wait_until(guard, waits.end(), [&] { return !fired.empty(); }));
        EXPECT_EQ(fired, std::vector<std::string>{"item:1"});
        EXPECT_EQ(targets[0], WindowTarget::host(core::HostApp::AfterEffects, host_window));
        EXPECT_NE(job_threads[0], std::this_thread::get_id());
    }
    settle(host);
    // The modifiers reach the host; the chord's key, its release included, does not.
    EXPECT_EQ(host.keys(), "ready\n"
                           "down 11 ctrl\n"
                           "down 10 ctrl shift\n"
                           "up 10 ctrl\n"
                           "up 11\n");
}

TEST_F(HotkeysWineTest, StoppedHotkeysLetTheChordThrough) {
    hotkeys.stop(); // ends the hook's thread, which removes the hook
    ASSERT_TRUE(bring_to_front(host_window));
    type_user_chord();
    settle(host);
    EXPECT_EQ(host.keys(), "ready\n"
                           "down 11 ctrl\n"
                           "down 10 ctrl shift\n"
                           "down 4B ctrl shift\n"
                           "up 4B ctrl shift\n"
                           "up 10 ctrl\n"
                           "up 11\n");
    std::lock_guard guard(lock);
    EXPECT_TRUE(fired.empty());
}

TEST_F(HotkeysWineTest, SameChordOverAnotherProgramPassesThrough) {
    FakeProgram other = start("notes.exe", "notes");
    ASSERT_EQ(other.keys(), "ready\n");
    platform::Window other_window = platform::foreground_window();
    ASSERT_EQ(platform::window_title(other_window), "notes");
    type_user_chord();
    settle(other);
    EXPECT_EQ(other.keys(), "ready\n"
                            "down 11 ctrl\n"
                            "down 10 ctrl shift\n"
                            "down 4B ctrl shift\n"
                            "up 4B ctrl shift\n"
                            "up 10 ctrl\n"
                            "up 11\n");
    std::lock_guard guard(lock);
    EXPECT_TRUE(fired.empty());
}

// The system's answers behind the host-window rules, on real windows.
TEST_F(HotkeysWineTest, DescribesAndClassifiesRealWindows) {
    ASSERT_TRUE(bring_to_front(host_window));
    EXPECT_EQ(classify_window(host_window),
              WindowTarget::host(core::HostApp::AfterEffects, host_window));
    EXPECT_EQ(describe_foreground_window(), "AfterFX.exe \"host\" [ZilkFakeHost]");
    EXPECT_EQ(describe_host_window_state(host_window),
              "idle-looking; in front: AfterFX.exe \"host\" [ZilkFakeHost]");
    EXPECT_EQ(find_host_window(core::HostApp::Premiere), std::nullopt);

    PostMessageW(static_cast<HWND>(host_window.handle), WM_CLOSE, 0, 0);
    ASSERT_TRUE(
        waits.until("the host gone", [&] { return !platform::window_exists(host_window); }));
    EXPECT_EQ(describe_host_window_state(host_window), "gone (no window)");
    EXPECT_EQ(classify_window(host_window), std::nullopt);
    EXPECT_FALSE(press_chord_in_host(clock, host_window, ctrl_shift_k));
}

TEST_F(HotkeysWineTest, ChordTypedIntoTheHostArrivesInOrderWithItsModifiers) {
    FakeProgram other = start("notes.exe", "notes"); // takes the foreground from the host
    ASSERT_NE(platform::foreground_window(), host_window);
    // The chord is bound, but the agent's own keys pass the hook.
    EXPECT_TRUE(press_chord_in_host(clock, host_window, ctrl_shift_k));
    EXPECT_EQ(platform::foreground_window(), host_window);
    EXPECT_EQ(host.keys(), "ready\n"
                           "down 11 ctrl\n"
                           "down 10 ctrl shift\n"
                           "down 4B ctrl shift\n"
                           "up 4B ctrl shift\n"
                           "up 10 ctrl\n"
                           "up 11\n");
    EXPECT_EQ(other.keys(), "ready\n");
    std::lock_guard guard(lock);
    EXPECT_TRUE(fired.empty());
}

} // namespace
} // namespace zilk::hostinput
