#pragma once
// The agent's global hotkeys: the table of every owner's bindings, the keyboard hook thread
// that matches chords while a host or one of the agent's windows is in front, and the job
// thread that runs the fired bindings' actions one at a time, in order.
#include "agent/hostinput/hotkey_hook.hpp"
#include "base/json.hpp"
#include "base/result.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zilk::hostinput {

// Made once by whoever starts the agent and handed to the parts that bind hotkeys; the page
// commands reach it as the shell's managed state.
class HotkeyService {
public:
    // Starts nothing: the first binding does.
    HotkeyService();
    // Stops the threads.
    ~HotkeyService();
    HotkeyService(const HotkeyService&) = delete;
    HotkeyService& operator=(const HotkeyService&) = delete;

    // Replaces the owner's bindings ("launcher", "watcher") and logs them. The first call
    // starts the hook and job threads, even with an empty list.
    void bind(const std::string& owner, std::vector<HotkeyBinding> bindings, HotkeyAction action);
    // Whether the first binding made the threads: when the system refused one, no chord fires,
    // and the agent cannot go on.
    Result<void> started() const;

    bool is_bound(const Chord& chord) const;
    std::optional<HotkeyMatch> lookup(const Chord& chord, const WindowTarget& target) const;
    bool paused() const;
    // While paused no chord fires, so that the settings window can record any chord.
    void set_paused(bool paused);
    // Forgets the swallowed key and the masked Alt; the Launcher calls it before it brings its
    // bar to the front.
    void reset_keys();

    // Every binding of every owner, in table order.
    Json bound() const;

    // Removes the hook, drops the jobs still queued and waits for the running action to end;
    // bindings made afterwards only change the table. Never call it from an action.
    void stop();

private:
    void start_threads();

    HotkeyMachine machine_;
    std::unique_ptr<HookEnvironment> environment_;
    mutable std::mutex lock_; // guards what follows
    bool started_ = false;
    std::optional<std::string> start_error_;
    bool stopped_ = false;
    // The machine and the job thread borrow it; `stop` ends both before it goes.
    HotkeyJobQueue jobs_;
    std::thread job_thread_;
    std::unique_ptr<platform::KeyboardHook> hook_;
};

// One binding as the settings window sees it: owner, id, label, key, app.
Json bound_hotkey_json(const std::string& owner, const HotkeyBinding& binding);

} // namespace zilk::hostinput
