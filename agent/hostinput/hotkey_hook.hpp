#pragma once
// The keyboard hook's decisions: which key events to swallow and which binding fires. The hook
// runs for every key event of the desktop, so an event that fires nothing is answered with
// comparisons and one short read of the table, without allocating or logging.
#include "agent/hostinput/hotkey_table.hpp"
#include "base/closeable_queue.hpp"
#include "platform/keyboard_hook.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace zilk::hostinput {

// What the hook asks of the desktop.
class HookEnvironment {
public:
    virtual ~HookEnvironment() = default;
    virtual bool key_held(std::uint32_t virtual_key) = 0;
    // What the window in front means, or none.
    virtual std::optional<WindowTarget> foreground_target() = 0;
    virtual void mask_alt_release() = 0;
};

struct HotkeyJob {
    std::string id;
    // Shared with the owner's entry in the table: a job queued before the owner binds anew
    // still runs the action that fired.
    std::shared_ptr<const HotkeyAction> action;
    WindowTarget target;
};

// Unbounded, first in first out, from the hook to the job thread.
using HotkeyJobQueue = CloseableQueue<HotkeyJob>;

class HotkeyMachine {
public:
    HotkeyTable& table() { return table_; }
    const HotkeyTable& table() const { return table_; }

    void set_paused(bool paused) { paused_.store(paused); }
    bool paused() const { return paused_.load(); }

    // Both answer nothing while paused.
    bool is_bound(const Chord& chord) const;
    std::optional<HotkeyMatch> lookup(const Chord& chord, const WindowTarget& target) const;

    // Forgets the swallowed key and the masked Alt.
    void reset_keys();

    // Where fired bindings go; none drops them. The queue is the caller's: it stays until the
    // key events stop reaching this machine, or until it is set to none.
    void set_job_queue(HotkeyJobQueue* queue);

    platform::KeyVerdict on_key_event(const platform::KeyEvent& event, HookEnvironment& env);

private:
    HotkeyTable table_;
    std::atomic<bool> paused_{false};
    // The key of the last swallowed chord: its repeats and its release are swallowed too.
    std::atomic<std::uint32_t> swallowed_key_{0};
    // Set once the hook injected an Alt release while the user still holds Alt.
    std::atomic<bool> alt_masked_{false};
    std::mutex queue_lock_;
    HotkeyJobQueue* queue_ = nullptr;
};

} // namespace zilk::hostinput
