// Stand-in keyboard hook: there is no desktop-wide hook here, so tests hand events to the
// installed filter through deliver_key_event, which runs it on the hook's thread (inside its
// message pump), as the system does.
#include "platform/keyboard_hook.hpp"

#include "base/threads.hpp"
#include "platform/stand_in.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace zilk::platform {

namespace {

struct Delivery {
    KeyEvent event;
    KeyVerdict verdict = KeyVerdict::pass;
    bool done = false;
};

// The stand-in desktop's one hook slot, as the system has one per process for us.
struct HookState {
    std::mutex lock;
    std::condition_variable changed;
    KeyEventFilter filter;
    bool installed = false;
    bool stopping = false;
    std::deque<Delivery*> pending;
};

// Never destroyed: a hook thread may still be ending while the process exits.
HookState& hook() {
    static auto* h = new HookState;
    return *h;
}

void pump_messages() {
    auto& h = hook();
    std::unique_lock guard(h.lock);
    while (true) {
        h.changed.wait(guard, [&] { return h.stopping || !h.pending.empty(); });
        if (h.stopping) {
            return;
        }
        Delivery* d = h.pending.front();
        h.pending.pop_front();
        guard.unlock();
        KeyVerdict verdict = h.filter(d->event);
        guard.lock();
        d->verdict = verdict;
        d->done = true;
        h.changed.notify_all();
    }
}

} // namespace

struct KeyboardHook::Thread {
    std::thread thread;
};

KeyboardHook::KeyboardHook(std::unique_ptr<Thread> thread) : thread_(std::move(thread)) {}

std::expected<std::unique_ptr<KeyboardHook>, KeyboardHook::Refusal>
KeyboardHook::start(KeyEventFilter filter) {
    auto& h = hook();
    {
        std::lock_guard guard(h.lock);
        if (h.installed) {
            return std::unexpected(Refusal{"a keyboard hook is installed already"});
        }
        h.filter = std::move(filter);
        h.installed = true;
        h.stopping = false;
    }
    auto thread = std::make_unique<Thread>();
    auto made = start_thread(pump_messages);
    if (!made) {
        std::lock_guard guard(h.lock);
        h.filter = nullptr;
        h.installed = false;
        return std::unexpected(Refusal{made.error(), true});
    }
    thread->thread = std::move(*made);
    return std::unique_ptr<KeyboardHook>(new KeyboardHook(std::move(thread)));
}

KeyboardHook::~KeyboardHook() {
    auto& h = hook();
    {
        std::lock_guard guard(h.lock);
        h.stopping = true;
    }
    h.changed.notify_all();
    thread_->thread.join();
    std::lock_guard guard(h.lock);
    // Events that arrived while the hook went away reach the windows as they are.
    for (Delivery* d : h.pending) {
        d->done = true;
    }
    h.pending.clear();
    h.filter = nullptr;
    h.installed = false;
    h.changed.notify_all();
}

namespace stand_in {

KeyVerdict deliver_key_event(const KeyEvent& event) {
    auto& h = hook();
    std::unique_lock guard(h.lock);
    if (!h.installed || h.stopping) {
        return KeyVerdict::pass;
    }
    Delivery d{event};
    h.pending.push_back(&d);
    h.changed.notify_all();
    h.changed.wait(guard, [&] { return d.done; });
    return d.verdict;
}

bool keyboard_hook_installed() {
    auto& h = hook();
    std::lock_guard guard(h.lock);
    return h.installed;
}

void wait_for_keyboard_hook_removed() {
    auto& h = hook();
    std::unique_lock guard(h.lock);
    h.changed.wait(guard, [&] { return !h.installed; });
}

} // namespace stand_in

} // namespace zilk::platform
