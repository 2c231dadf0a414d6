#include "agent/hostinput/hotkeys.hpp"

#include "base/threads.hpp"
#include "platform/desktop.hpp"
#include "platform/log.hpp"

#include <fmt/format.h>
#include <functional>

namespace zilk::hostinput {

namespace {

class SystemHookEnvironment final : public HookEnvironment {
public:
    bool key_held(std::uint32_t virtual_key) override { return platform::key_held(virtual_key); }
    std::optional<WindowTarget> foreground_target() override {
        return classify_window(platform::foreground_window());
    }
    void mask_alt_release() override { hostinput::mask_alt_release(); }
};

void run_hotkey_jobs(HotkeyJobQueue& jobs) {
    while (auto job = jobs.pop()) {
        (*job->action)(job->id, job->target);
    }
}

} // namespace

HotkeyService::HotkeyService() : environment_(std::make_unique<SystemHookEnvironment>()) {}

HotkeyService::~HotkeyService() {
    stop();
}

void HotkeyService::bind(const std::string& owner, std::vector<HotkeyBinding> bindings,
                         HotkeyAction action) {
    std::vector<std::string> chords;
    for (const auto& b : bindings) {
        chords.push_back(format_chord(b.chord));
    }
    machine_.table().bind(owner, std::move(bindings),
                          std::make_shared<const HotkeyAction>(std::move(action)));
    {
        std::lock_guard guard(lock_);
        if (!started_ && !stopped_) {
            started_ = true;
            start_threads();
        }
    }
    // Logged once the table holds the chords and the hook is in: a key pressed after the line
    // finds them bound.
    platform::write_log_line(
        fmt::format("hotkey: {} binds {}", owner,
                    chords.empty() ? "nothing" : fmt::format("{}", fmt::join(chords, ", "))));
}

void HotkeyService::start_threads() {
    auto made = start_thread([&jobs = jobs_] { run_hotkey_jobs(jobs); });
    if (!made) {
        start_error_ = made.error();
        return;
    }
    job_thread_ = std::move(*made);
    machine_.set_job_queue(&jobs_);
    auto hook = platform::KeyboardHook::start(
        [machine = &machine_, env = environment_.get()](const platform::KeyEvent& event) {
            return machine->on_key_event(event, *env);
        });
    if (!hook && hook.error().thread) {
        start_error_ = hook.error().text;
        return;
    }
    if (!hook) {
        platform::write_log_line("hotkey: SetWindowsHookExW failed: " +
                                 platform::log_text(hook.error().text));
        return;
    }
    hook_ = std::move(*hook);
    platform::write_log_line("hotkey: keyboard hook installed");
}

void HotkeyService::stop() {
    std::unique_ptr<platform::KeyboardHook> hook;
    std::thread job_thread;
    {
        std::lock_guard guard(lock_);
        stopped_ = true;
        hook = std::move(hook_);
        job_thread = std::move(job_thread_);
    }
    // Closed before the hook goes: a chord that fires meanwhile is dropped with the rest.
    (void)jobs_.close_and_take();
    hook.reset(); // no key event reaches the machine after this
    machine_.set_job_queue(nullptr);
    if (job_thread.joinable()) {
        job_thread.join();
    }
}

Result<void> HotkeyService::started() const {
    std::lock_guard guard(lock_);
    if (start_error_) {
        return fail(*start_error_);
    }
    return {};
}

bool HotkeyService::is_bound(const Chord& chord) const {
    return machine_.is_bound(chord);
}

std::optional<HotkeyMatch> HotkeyService::lookup(const Chord& chord,
                                                 const WindowTarget& target) const {
    return machine_.lookup(chord, target);
}

bool HotkeyService::paused() const {
    return machine_.paused();
}

void HotkeyService::set_paused(bool paused) {
    machine_.set_paused(paused);
}

void HotkeyService::reset_keys() {
    machine_.reset_keys();
}

Json HotkeyService::bound() const {
    Json list = Json::array();
    for (const auto& owner : machine_.table().owners()) {
        for (const auto& binding : owner.bindings) {
            list.push_back(bound_hotkey_json(owner.owner, binding));
        }
    }
    return list;
}

Json bound_hotkey_json(const std::string& owner, const HotkeyBinding& binding) {
    return Json{{"owner", owner},
                {"id", binding.id},
                {"label", binding.label},
                {"key", format_chord(binding.chord)},
                {"app", binding.app ? Json(core::host_app_code(*binding.app)) : Json(nullptr)}};
}

} // namespace zilk::hostinput
