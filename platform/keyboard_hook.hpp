#pragma once
// The low-level keyboard hook: sees every key event of the desktop before any window does and
// may swallow it.
#include "base/result.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace zilk::platform {

struct KeyEvent {
    std::uint32_t virtual_key = 0;
    bool release = false;  // key-up or system key-up; otherwise a press
    bool alt_down = false; // the system's Alt-down flag of the event
    std::uintptr_t extra_info = 0;
};

enum class KeyVerdict { pass, swallow };

// Runs on the hook thread for every key event; must answer at once.
using KeyEventFilter = std::function<KeyVerdict(const KeyEvent& event)>;

// The hook for all threads of the desktop, on a thread of its own that installs it and pumps
// that thread's messages. Events that are not plain key actions never reach the filter. The
// system calls the hook without a context, so one hook at a time runs in a process.
class KeyboardHook {
public:
    // Why there is no hook: the system refused the hook, or the thread it runs on (`thread`),
    // which is as much a failure to start as any other refused thread.
    struct Refusal {
        std::string text;
        bool thread = false;
    };
    // Answers once the hook is installed, or why it could not be (the thread has then ended).
    static std::expected<std::unique_ptr<KeyboardHook>, Refusal> start(KeyEventFilter filter);

    // Stops the thread, which removes the hook; the filter is not called after this returns.
    ~KeyboardHook();
    KeyboardHook(const KeyboardHook&) = delete;
    KeyboardHook& operator=(const KeyboardHook&) = delete;

    struct Thread;

private:
    explicit KeyboardHook(std::unique_ptr<Thread> thread);
    std::unique_ptr<Thread> thread_;
};

} // namespace zilk::platform
