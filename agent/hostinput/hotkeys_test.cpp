// The hotkey service with its real threads, over the stand-in desktop and keyboard hook. Each
// test makes its own service and stops it.
#include "agent/hostinput/hotkeys.hpp"
#include "base/files.hpp"
#include "platform/log.hpp"
#include "platform/stand_in.hpp"
#include "platform/test_data_folder.hpp"

#include <condition_variable>
#include <gtest/gtest.h>

// Window records name only the fields a case is about.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <thread>

namespace zilk::hostinput {
namespace {

namespace stand_in = platform::stand_in;
using namespace std::chrono_literals;
using platform::KeyEvent;
using platform::KeyVerdict;

constexpr std::uint32_t premiere_pid = 601, other_pid = 602;

// What actions saw, in order, and a gate that holds them until the test opens it.
struct Recorder {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> ids;
    std::vector<std::thread::id> threads;
    std::vector<WindowTarget> targets;
    std::size_t entered = 0; // actions that began, held at the gate or not
    bool open = true;

    HotkeyAction action(const std::string& owner) {
        return [this, owner](const std::string& id, const WindowTarget& target) {
            std::unique_lock guard(lock);
            ++entered;
            changed.notify_all();
            changed.wait(guard, [&] { return open; });
            ids.push_back(owner + ":" + id);
            threads.push_back(std::this_thread::get_id());
            targets.push_back(target);
            changed.notify_all();
        };
    }
    bool wait_for(std::size_t count) {
        std::unique_lock guard(lock);
        return changed.wait_for(guard, 5s, [&] { return ids.size() >= count; });
    }
    bool wait_for_entered(std::size_t count) {
        std::unique_lock guard(lock);
        return changed.wait_for(guard, 5s, [&] { return entered >= count; });
    }
    void set_open(bool value) {
        std::lock_guard guard(lock);
        open = value;
        changed.notify_all();
    }
};

class HotkeysTest : public ::testing::Test {
protected:
    HotkeysTest() {
        platform::open_agent_log({});
        stand_in::reset_desktop();
        stand_in::set_process_image(premiere_pid, "C:\\Adobe Premiere Pro.exe");
        stand_in::set_process_image(other_pid, "C:\\notepad.exe");
        host = stand_in::add_window({.process_id = premiere_pid, .title = "Premiere"});
        other = stand_in::add_window({.process_id = other_pid, .title = "Notes"});
    }

    ~HotkeysTest() override {
        recorder.set_open(true);
        hotkeys.stop();
        platform::close_agent_log_for_tests();
    }

    std::string log() { return read_file(data.data_folder() / "logs" / "agent.log").value_or(""); }
    bool log_has(const std::string& line) { return log().find(line) != std::string::npos; }

    test::DataFolderScope data;
    platform::Window host;
    platform::Window other;
    Recorder recorder;
    HotkeyService hotkeys;
};

KeyEvent down(std::uint32_t vk) {
    return {vk, false, false, 0};
}
KeyEvent up(std::uint32_t vk) {
    return {vk, true, false, 0};
}

TEST_F(HotkeysTest, FirstBindingStartsTheHookEvenWhenEmpty) {
    EXPECT_FALSE(stand_in::keyboard_hook_installed());
    hotkeys.bind("watcher", {}, recorder.action("watcher"));
    EXPECT_TRUE(log_has(" hotkey: watcher binds nothing\n"));
    EXPECT_TRUE(log_has(" hotkey: keyboard hook installed\n"));
    EXPECT_TRUE(stand_in::keyboard_hook_installed());

    hotkeys.bind(
        "launcher",
        {{"bar", "Open the bar", Chord{0x20, false, true}, true, std::nullopt},
         {"item:1", "Blur", Chord{0x57, true, true, true}, false, core::HostApp::Premiere}},
        recorder.action("launcher"));
    EXPECT_TRUE(log_has(" hotkey: launcher binds Alt+Space, Ctrl+Alt+Shift+W\n"));
    // The hook is installed once; later bindings only change the table.
    std::string text = log();
    EXPECT_EQ(text.find("keyboard hook installed"), text.rfind("keyboard hook installed"));
    EXPECT_EQ(text.find("hotkey: SetWindowsHookExW failed"), std::string::npos);
}

TEST_F(HotkeysTest, StopWaitsForTheRunningActionAndDropsTheQueuedOnes) {
    hotkeys.bind("launcher",
                 {{"item:1", "", Chord{0x77}, false, std::nullopt},
                  {"item:2", "", Chord{0x78}, false, std::nullopt}},
                 recorder.action("launcher"));
    stand_in::set_foreground(host);
    recorder.set_open(false);
    EXPECT_EQ(stand_in::deliver_key_event(down(0x77)), KeyVerdict::swallow);
    ASSERT_TRUE(recorder.wait_for_entered(1));
    EXPECT_EQ(stand_in::deliver_key_event(down(0x78)), KeyVerdict::swallow); // queued

    // The hook goes only after the queue is closed, so its going lets the first action end
    // without the second one being taken.
    std::thread opener([&] {
        stand_in::wait_for_keyboard_hook_removed();
        recorder.set_open(true);
    });
    hotkeys.stop();
    opener.join();
    {
        std::lock_guard guard(recorder.lock);
        EXPECT_EQ(recorder.ids, std::vector<std::string>{"launcher:item:1"});
        EXPECT_EQ(recorder.entered, 1u);
    }
    EXPECT_FALSE(stand_in::keyboard_hook_installed());
    EXPECT_EQ(stand_in::deliver_key_event(down(0x78)), KeyVerdict::pass);

    // Stopped for good: binding again starts nothing, and a second stop is harmless.
    hotkeys.bind("launcher", {{"item:1", "", Chord{0x77}, false, std::nullopt}},
                 recorder.action("launcher"));
    EXPECT_FALSE(stand_in::keyboard_hook_installed());
    hotkeys.stop();

    // Another service may take the hook now.
    HotkeyService next;
    next.bind("watcher", {{"sync", "", Chord{0x78}, false, std::nullopt}},
              recorder.action("watcher"));
    EXPECT_EQ(stand_in::deliver_key_event(down(0x78)), KeyVerdict::swallow);
    EXPECT_TRUE(recorder.wait_for(2));
}

TEST_F(HotkeysTest, BoundChordOverAHostRunsItsActionOnTheJobThreadInOrder) {
    hotkeys.bind("launcher",
                 {{"item:1", "", Chord{0x77}, false, std::nullopt},
                  {"item:2", "", Chord{0x78}, false, std::nullopt}},
                 recorder.action("launcher"));
    stand_in::set_foreground(host);

    // The hook answers while the first action is still held up: it never waits for one.
    recorder.set_open(false);
    EXPECT_EQ(stand_in::deliver_key_event(down(0x77)), KeyVerdict::swallow);
    EXPECT_EQ(stand_in::deliver_key_event(up(0x77)), KeyVerdict::swallow);
    EXPECT_EQ(stand_in::deliver_key_event(down(0x78)), KeyVerdict::swallow);
    EXPECT_EQ(stand_in::deliver_key_event(up(0x78)), KeyVerdict::swallow);
    EXPECT_EQ(stand_in::deliver_key_event(down(0x79)), KeyVerdict::pass);
    recorder.set_open(true);
    ASSERT_TRUE(recorder.wait_for(2));

    // Over another program the same chord reaches that program.
    stand_in::set_foreground(other);
    EXPECT_EQ(stand_in::deliver_key_event(down(0x77)), KeyVerdict::pass);
    EXPECT_EQ(stand_in::deliver_key_event(up(0x77)), KeyVerdict::pass);

    std::lock_guard guard(recorder.lock);
    EXPECT_EQ(recorder.ids, (std::vector<std::string>{"launcher:item:1", "launcher:item:2"}));
    EXPECT_EQ(recorder.targets[0], WindowTarget::host(core::HostApp::Premiere, host));
    EXPECT_NE(recorder.threads[0], std::this_thread::get_id());
    EXPECT_EQ(recorder.threads[0], recorder.threads[1]);
}

TEST_F(HotkeysTest, ListsAndPausesTheBindings) {
    hotkeys.bind("launcher", {{"bar", "Open the bar", Chord{0x20, false, true}, true, {}}},
                 recorder.action("launcher"));
    hotkeys.bind(
        "watcher",
        {{"sync", "Sync now", Chord{0x57, true, true, true}, false, core::HostApp::Premiere},
         {"pause", "Pause", Chord{0x50, true, true, true}, false, core::HostApp::AfterEffects}},
        recorder.action("watcher"));
    EXPECT_EQ(hotkeys.bound(), parse_json(R"([
        {"owner":"launcher","id":"bar","label":"Open the bar","key":"Alt+Space","app":null},
        {"owner":"watcher","id":"sync","label":"Sync now","key":"Ctrl+Alt+Shift+W","app":"ppro"},
        {"owner":"watcher","id":"pause","label":"Pause","key":"Ctrl+Alt+Shift+P","app":"aeft"}
    ])")
                                   .value());

    // Binding again moves the owner to the end.
    hotkeys.bind("launcher", {}, recorder.action("launcher"));
    hotkeys.bind("launcher", {{"bar", "Open the bar", Chord{0x20, true}, true, {}}},
                 recorder.action("launcher"));
    Json listed = hotkeys.bound();
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[2]["key"], "Ctrl+Space");
    EXPECT_EQ(listed[0]["owner"], "watcher");

    stand_in::set_foreground(host);
    stand_in::set_key_held(0x11, true);
    hotkeys.set_paused(true);
    EXPECT_TRUE(hotkeys.paused());
    EXPECT_FALSE(hotkeys.is_bound(Chord{0x20, true}));
    EXPECT_EQ(stand_in::deliver_key_event(down(0x20)), KeyVerdict::pass);
    hotkeys.set_paused(false);
    EXPECT_FALSE(hotkeys.paused());
    EXPECT_TRUE(hotkeys.is_bound(Chord{0x20, true}));
    EXPECT_EQ(stand_in::deliver_key_event(down(0x20)), KeyVerdict::swallow);
    EXPECT_TRUE(recorder.wait_for(1));
}

} // namespace
} // namespace zilk::hostinput
