#include "agent/hostinput/hotkey_hook.hpp"
#include "agent/hostinput/virtual_keys.hpp"

namespace zilk::hostinput {

namespace {

bool is_alt_key(std::uint32_t vk) {
    return vk == vk::menu || vk == vk::left_menu || vk == vk::right_menu;
}

bool is_modifier_key(std::uint32_t vk) {
    return (vk >= vk::shift && vk <= vk::menu) || vk == vk::left_windows ||
           vk == vk::right_windows || (vk >= 0xA0 && vk <= vk::right_menu) || vk == vk::unassigned;
}

} // namespace

bool HotkeyMachine::is_bound(const Chord& chord) const {
    return !paused() && table_.contains(chord);
}

std::optional<HotkeyMatch> HotkeyMachine::lookup(const Chord& chord,
                                                 const WindowTarget& target) const {
    if (paused()) {
        return std::nullopt;
    }
    return table_.find(chord, target);
}

void HotkeyMachine::reset_keys() {
    swallowed_key_.store(0);
    alt_masked_.store(false);
}

void HotkeyMachine::set_job_queue(HotkeyJobQueue* queue) {
    std::lock_guard guard(queue_lock_);
    queue_ = queue;
}

platform::KeyVerdict HotkeyMachine::on_key_event(const platform::KeyEvent& event,
                                                 HookEnvironment& env) {
    using platform::KeyVerdict;
    const std::uint32_t vk = event.virtual_key;
    const bool ours = event.extra_info == own_input_marker;

    // The user's own Alt event ends the masking; the release of an Alt whose release we
    // already injected must not reach the host, or it would open the host's menu.
    if (is_alt_key(vk) && !ours) {
        bool was_masked = alt_masked_.exchange(false);
        if (event.release && was_masked) {
            return KeyVerdict::swallow;
        }
    }
    if (ours || is_modifier_key(vk)) {
        return KeyVerdict::pass;
    }
    std::uint32_t swallowed = swallowed_key_.load();
    if (swallowed != 0 && vk == swallowed) {
        if (event.release) {
            swallowed_key_.compare_exchange_strong(swallowed, 0);
        }
        return KeyVerdict::swallow;
    }
    if (event.release || env.key_held(vk::left_windows) || env.key_held(vk::right_windows)) {
        return KeyVerdict::pass;
    }

    const bool masked = alt_masked_.load();
    const Chord chord{vk, env.key_held(vk::control), event.alt_down || masked,
                      env.key_held(vk::shift)};
    if (!is_bound(chord)) {
        return KeyVerdict::pass;
    }
    // Only now look at the window in front: that opens its process.
    auto target = env.foreground_target();
    if (!target) {
        return KeyVerdict::pass;
    }
    auto match = lookup(chord, *target);
    if (!match) {
        return KeyVerdict::pass;
    }

    swallowed_key_.store(vk);
    if (chord.alt && !masked) {
        alt_masked_.store(true);
        env.mask_alt_release();
    }
    HotkeyJobQueue* queue = nullptr;
    {
        std::lock_guard guard(queue_lock_);
        queue = queue_;
    }
    if (queue) {
        // A closed queue means the hotkeys are stopping: the job is dropped.
        (void)queue->push(HotkeyJob{std::move(match->id), std::move(match->action), *target});
    }
    return KeyVerdict::swallow;
}

} // namespace zilk::hostinput
