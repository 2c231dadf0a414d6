#include "agent/hostinput/host_windows.hpp"
#include "agent/hostinput/virtual_keys.hpp"

#include "platform/log.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <fmt/format.h>
#include <vector>

namespace zilk::hostinput {

namespace {

using namespace std::chrono_literals;

constexpr std::uint16_t alt_scan_code = 0x38;

std::string_view file_name(std::string_view path) {
    auto slash = path.rfind('\\');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool starts_with_ascii_lower(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) {
        return false;
    }
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
        if (c != prefix[i]) {
            return false;
        }
    }
    return true;
}

bool needs_extended_flag(std::uint32_t vk) {
    return (vk >= 0x21 && vk <= 0x28) || vk == 0x2D || vk == 0x2E || vk == 0x6F;
}

platform::KeyInput unassigned_key(bool key_up) {
    return platform::KeyInput{.virtual_key = vk::unassigned,
                              .flags = key_up ? platform::KeyInput::key_up : 0u,
                              .extra_info = own_input_marker};
}

// Any window of the host application counts, as long as it is not one of ours.
bool host_in_front(core::HostApp app) {
    platform::Window front = platform::foreground_window();
    if (!front) {
        return false;
    }
    std::uint32_t pid = platform::window_process_id(front);
    if (pid == 0 || pid == platform::current_process_id()) {
        return false;
    }
    return host_app_of_process(pid) == app;
}

} // namespace

std::optional<core::HostApp> host_app_of_image(std::string_view image_path) {
    std::string_view name = file_name(image_path);
    if (starts_with_ascii_lower(name, "adobe premiere")) {
        return core::HostApp::Premiere;
    }
    if (starts_with_ascii_lower(name, "afterfx")) {
        return core::HostApp::AfterEffects;
    }
    return std::nullopt;
}

std::optional<core::HostApp> host_app_of_process(std::uint32_t process_id) {
    auto path = platform::process_image_path(process_id);
    if (!path) {
        return std::nullopt;
    }
    return host_app_of_image(*path);
}

std::optional<WindowTarget> classify_window(platform::Window window) {
    if (!window) {
        return std::nullopt;
    }
    std::uint32_t pid = platform::window_process_id(window);
    if (pid == 0) {
        return std::nullopt;
    }
    if (pid == platform::current_process_id()) {
        return WindowTarget::own();
    }
    auto app = host_app_of_process(pid);
    if (!app) {
        return std::nullopt;
    }
    return WindowTarget::host(*app, platform::window_root_owner(window));
}

std::string describe_foreground_window() {
    platform::Window front = platform::foreground_window();
    if (!front) {
        return "nothing";
    }
    auto path = platform::process_image_path(platform::window_process_id(front));
    std::string_view name = path ? file_name(*path) : std::string_view();
    // Another program's names and title: the log's quoting keeps them on the line.
    return fmt::format("{} {} [{}]", platform::log_text(name),
                       platform::log_quoted(platform::window_title(front)),
                       platform::log_text(platform::window_class_name(front)));
}

std::string describe_host_window_state(platform::Window window) {
    if (!platform::window_exists(window)) {
        return "gone (no window)";
    }
    std::vector<std::string_view> reasons;
    if (auto gui = platform::window_gui_thread_state(window)) {
        if (gui->menu_mode) {
            reasons.push_back("in menu mode");
        }
        if (gui->popup_menu) {
            reasons.push_back("showing a popup menu");
        }
        if (gui->system_menu) {
            reasons.push_back("showing its window menu");
        }
        if (gui->move_size) {
            reasons.push_back("moving or sizing a window");
        }
    }
    if (!platform::window_enabled(window)) {
        reasons.push_back("disabled (a dialog is open)");
    }
    if (platform::window_hung(window)) {
        reasons.push_back("not responding");
    }
    if (reasons.empty()) {
        reasons.push_back("idle-looking");
    }
    return fmt::format("{}; in front: {}", fmt::join(reasons, ", "), describe_foreground_window());
}

bool bring_to_front(platform::Window window) {
    if (platform::foreground_window() == window) {
        return true;
    }
    platform::raise_and_focus(window);
    return platform::foreground_window() == window;
}

std::optional<platform::Window> find_host_window(core::HostApp app) {
    std::optional<platform::Window> fallback;
    // One process usually owns many windows; ask for each process's image once.
    std::vector<std::pair<std::uint32_t, bool>> seen;
    for (platform::Window w : platform::top_level_windows()) {
        if (!platform::window_visible(w)) {
            continue;
        }
        std::uint32_t pid = platform::window_process_id(w);
        bool is_host = false;
        auto known =
            std::find_if(seen.begin(), seen.end(), [&](auto& s) { return s.first == pid; });
        if (known != seen.end()) {
            is_host = known->second;
        } else {
            is_host = pid != 0 && host_app_of_process(pid) == app;
            seen.emplace_back(pid, is_host);
        }
        if (!is_host) {
            continue;
        }
        if (platform::window_has_menu(w)) {
            return w;
        }
        if (!fallback && !platform::window_owner(w) && !platform::window_title(w).empty()) {
            fallback = w;
        }
    }
    return fallback;
}

platform::KeyInput make_key_input(std::uint32_t virtual_key, bool key_up) {
    std::uint32_t flags = key_up ? platform::KeyInput::key_up : 0u;
    if (needs_extended_flag(virtual_key)) {
        flags |= platform::KeyInput::extended_key;
    }
    return platform::KeyInput{.virtual_key = static_cast<std::uint16_t>(virtual_key),
                              .scan_code = platform::scan_code_of(virtual_key),
                              .flags = flags,
                              .time = 0,
                              .extra_info = own_input_marker};
}

void mask_alt_release() {
    bool right = platform::key_held(vk::right_menu);
    std::array<platform::KeyInput, 3> events{
        unassigned_key(false),
        unassigned_key(true),
        platform::KeyInput{
            .virtual_key = static_cast<std::uint16_t>(right ? vk::right_menu : vk::left_menu),
            .scan_code = alt_scan_code,
            .flags = platform::KeyInput::key_up | (right ? platform::KeyInput::extended_key : 0u),
            .extra_info = own_input_marker},
    };
    platform::send_key_inputs(events);
}

bool press_chord_in_host(Clock& clock, platform::Window window, const Chord& chord) {
    auto deadline = clock.now() + 500ms;
    std::uint32_t pid = platform::window_process_id(window);
    auto app = pid == 0 ? std::nullopt : host_app_of_process(pid);
    if (!app) {
        platform::write_log_line(
            fmt::format("press {}: the host window is gone", format_chord(chord)));
        return false;
    }

    if (!host_in_front(*app)) {
        bring_to_front(window);
        if (!host_in_front(*app)) {
            // The system lets a process take the foreground right after it sent input.
            std::array<platform::KeyInput, 2> nudge{unassigned_key(false), unassigned_key(true)};
            platform::send_key_inputs(nudge);
            bring_to_front(window);
        }
        while (!host_in_front(*app) && clock.now() < deadline) {
            clock.sleep_for(20ms);
        }
        if (!host_in_front(*app)) {
            platform::write_log_line(fmt::format("press {}: {} isn't in front ({})",
                                                 format_chord(chord), core::host_app_name(*app),
                                                 describe_foreground_window()));
            return false;
        }
    }

    constexpr std::array<std::uint32_t, 5> user_modifiers{vk::control, vk::menu, vk::shift,
                                                          vk::left_windows, vk::right_windows};
    auto any_modifier_held = [&] {
        for (auto vk : user_modifiers) {
            if (platform::key_held(vk)) {
                return true;
            }
        }
        return false;
    };
    while (any_modifier_held() && clock.now() < deadline) {
        clock.sleep_for(20ms);
    }

    std::vector<platform::KeyInput> events;
    for (auto vk : user_modifiers) {
        if (platform::key_held(vk)) {
            events.push_back(make_key_input(vk, true));
        }
    }
    std::vector<std::uint32_t> chord_modifiers;
    if (chord.ctrl) {
        chord_modifiers.push_back(vk::control);
    }
    if (chord.alt) {
        chord_modifiers.push_back(vk::menu);
    }
    if (chord.shift) {
        chord_modifiers.push_back(vk::shift);
    }
    for (auto vk : chord_modifiers) {
        events.push_back(make_key_input(vk, false));
    }
    events.push_back(make_key_input(chord.key, false));
    events.push_back(make_key_input(chord.key, true));
    for (auto it = chord_modifiers.rbegin(); it != chord_modifiers.rend(); ++it) {
        events.push_back(make_key_input(*it, true));
    }

    std::size_t sent = platform::send_key_inputs(events);
    clock.sleep_for(50ms);
    platform::wait_for_window_thread(window, 5000ms);
    return sent == events.size();
}

} // namespace zilk::hostinput
