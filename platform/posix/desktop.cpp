// Stand-in desktop: Linux has no desktop of windows to drive, so windows are records that
// tests arrange and injected input is recorded instead of typed. ZILK_STAND_IN_HOSTS names the
// hosts (`premiere`, `aftereffects`, comma-separated) whose windows it starts with, the first
// in front, so that a whole agent can be tested against a host from outside.
#include "platform/desktop.hpp"
#include "platform/environment.hpp"
#include "platform/process.hpp"
#include "platform/stand_in.hpp"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <unistd.h>

namespace zilk::platform {

namespace {

// A menu's items and, for each position, the handle of the submenu it opens (0 for none).
struct MenuNode {
    std::vector<stand_in::MenuItemRecord> items;
    std::vector<std::uintptr_t> submenus;
};

struct HostWindow {
    stand_in::WindowRecord record;
    std::string image;
};

std::optional<HostWindow> host_window_named(std::string_view host);

struct Desktop {
    std::mutex lock;
    std::uintptr_t next_handle = 0x1000;
    std::vector<std::pair<Window, stand_in::WindowRecord>> windows;
    std::map<std::uint32_t, std::optional<std::string>> images;
    Window foreground;
    std::map<std::uint32_t, bool> held;
    std::vector<std::vector<KeyInput>> injected;
    std::vector<Window> raised;
    std::vector<Window> waited;
    std::map<std::uintptr_t, MenuNode> menus;
    std::map<void*, std::uintptr_t> window_menus;
    std::map<void*, std::vector<std::uint32_t>> posted;
    std::map<void*, std::vector<stand_in::SentMenuCommand>> sent;
    // Windows whose sent commands stay pending, as with a host showing a modal dialog; a
    // pending send waits on `sends_changed` for its window to be let go or to close.
    std::set<void*> holding_sends;
    std::condition_variable sends_changed;
    std::uint64_t generation = 0; // counts resets: a send pending across one ends

    bool exists_locked(Window w) const {
        return std::any_of(windows.begin(), windows.end(),
                           [&](const auto& entry) { return entry.first == w; });
    }

    Desktop() {
        auto hosts = environment_variable("ZILK_STAND_IN_HOSTS");
        std::string_view rest = hosts ? std::string_view(*hosts) : std::string_view();
        bool first = true;
        while (!rest.empty()) {
            size_t comma = rest.find(',');
            std::string_view name = rest.substr(0, comma);
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
            if (auto host = host_window_named(name)) {
                Window w = add_locked(host->record);
                images[host->record.process_id] = host->image;
                if (first) {
                    foreground = w;
                    first = false;
                }
            }
        }
    }

    std::uintptr_t add_menu_locked(const std::vector<stand_in::MenuItemRecord>& items) {
        std::uintptr_t handle = next_handle;
        next_handle += 0x10;
        MenuNode node{items, {}};
        for (const auto& item : items) {
            node.submenus.push_back(item.items.empty() ? 0 : add_menu_locked(item.items));
        }
        menus[handle] = std::move(node);
        return handle;
    }

    Window add_locked(stand_in::WindowRecord record) {
        Window w{reinterpret_cast<void*>(next_handle)};
        next_handle += 0x10;
        if (!record.menu.empty()) {
            record.has_menu = true;
            window_menus[w.handle] = add_menu_locked(record.menu);
        }
        windows.emplace_back(w, std::move(record));
        return w;
    }

    const MenuNode* menu_locked(Menu m) const {
        auto it = menus.find(reinterpret_cast<std::uintptr_t>(m.handle));
        return it == menus.end() ? nullptr : &it->second;
    }
};

stand_in::MenuItemRecord command(std::u16string text, std::uint32_t id) {
    return {std::move(text), id, {}};
}

stand_in::MenuItemRecord submenu(std::u16string text, std::vector<stand_in::MenuItemRecord> items) {
    return {std::move(text), 0, std::move(items)};
}

std::optional<HostWindow> host_window_named(std::string_view host) {
    HostWindow made;
    if (host == "premiere") {
        made.record.process_id = 41001;
        made.record.title = "Adobe Premiere Pro 2025";
        made.image = "C:\\Program Files\\Adobe\\Adobe Premiere Pro 2025\\Adobe Premiere Pro.exe";
    } else if (host == "aftereffects") {
        made.record.process_id = 41002;
        made.record.title = "Adobe After Effects 2025";
        made.image =
            "C:\\Program Files\\Adobe\\Adobe After Effects 2025\\Support Files\\AfterFX.exe";
    } else {
        return std::nullopt;
    }
    made.record.class_name = "StandInHost";
    made.record.bounds = {0, 0, 1920, 1080};
    made.record.menu = {
        submenu(u"&File", {command(u"&Open Project...\tCtrl+O", 101),
                           submenu(u"Open Recent", {command(u"C:\\Projects\\Film.prproj", 102)})}),
        submenu(u"&Edit", {command(u"&Undo\tCtrl+Z", 201)}),
        submenu(u"&Window", {submenu(u"Workspaces", {command(u"Editing", 301)})}),
    };
    return made;
}

// Never destroyed, as a system's desktop outlives its programs: a send still pending at the end
// (a call on a host that the agent has let go of) waits on it until the process ends, where
// destroying it would hold the process's end until the send's time passed.
Desktop& desktop() {
    static Desktop& d = *new Desktop;
    return d;
}

// Runs `f` on the window's record under the lock, or answers `missing`.
template <class T, class F> T with_window(Window w, T missing, F f) {
    auto& d = desktop();
    std::lock_guard guard(d.lock);
    for (auto& [handle, record] : d.windows) {
        if (handle == w) {
            return f(record);
        }
    }
    return missing;
}

} // namespace

std::uint32_t current_process_id() {
    return static_cast<std::uint32_t>(::getpid());
}

std::optional<std::string> process_image_path(std::uint32_t process_id) {
    {
        auto& d = desktop();
        std::lock_guard guard(d.lock);
        auto it = d.images.find(process_id);
        if (it != d.images.end()) {
            return it->second;
        }
    }
    if (process_id == current_process_id()) {
        return current_executable_path();
    }
    return std::nullopt;
}

Window foreground_window() {
    auto& d = desktop();
    std::lock_guard guard(d.lock);
    return d.foreground;
}

bool window_exists(Window w) {
    return with_window(w, false, [](auto&) { return true; });
}

std::uint32_t window_process_id(Window w) {
    return with_window(w, std::uint32_t{0}, [](auto& r) { return r.process_id; });
}

Window window_owner(Window w) {
    return with_window(w, Window{}, [](auto& r) { return r.owner; });
}

Window window_root_owner(Window w) {
    if (!window_exists(w)) {
        return Window{};
    }
    for (Window owner = window_owner(w); owner; owner = window_owner(w)) {
        w = owner;
    }
    return w;
}

bool window_visible(Window w) {
    return with_window(w, false, [](auto& r) { return r.visible; });
}
bool window_has_menu(Window w) {
    return with_window(w, false, [](auto& r) { return r.has_menu; });
}
bool window_enabled(Window w) {
    return with_window(w, false, [](auto& r) { return r.enabled; });
}
bool window_hung(Window w) {
    return with_window(w, false, [](auto& r) { return r.hung; });
}
std::string window_title(Window w) {
    return with_window(w, std::string(), [](auto& r) { return r.title; });
}
std::string window_class_name(Window w) {
    return with_window(w, std::string(), [](auto& r) { return r.class_name; });
}

std::optional<GuiThreadState> window_gui_thread_state(Window w) {
    return with_window(w, std::optional<GuiThreadState>(), [](auto& r) { return r.gui_state; });
}

std::vector<Window> top_level_windows() {
    auto& d = desktop();
    std::lock_guard guard(d.lock);
    std::vector<Window> out;
    for (auto& entry : d.windows) {
        out.push_back(entry.first);
    }
    return out;
}

void raise_and_focus(Window w) {
    bool takes = with_window(w, false, [](auto& r) { return r.takes_foreground; });
    auto& d = desktop();
    std::lock_guard guard(d.lock);
    d.raised.push_back(w);
    if (takes) {
        d.foreground = w;
    }
}

bool key_held(std::uint32_t virtual_key) {
    auto& d = desktop();
    std::lock_guard guard(d.lock);
    auto it = d.held.find(virtual_key);
    return it != d.held.end() && it->second;
}

// Linux has no Windows keyboard layout to ask.
std::uint16_t scan_code_of(std::uint32_t) {
    return 0;
}

std::size_t send_key_inputs(std::span<const KeyInput> inputs) {
    auto& d = desktop();
    std::lock_guard guard(d.lock);
    d.injected.emplace_back(inputs.begin(), inputs.end());
    return inputs.size();
}

Menu window_menu(Window w) {
    auto& d = desktop();
    std::lock_guard guard(d.lock);
    auto it = d.window_menus.find(w.handle);
    return it == d.window_menus.end() ? Menu{} : Menu{reinterpret_cast<void*>(it->second)};
}

std::optional<int> menu_item_count(Menu m) {
    auto& d = desktop();
    std::lock_guard guard(d.lock);
    const MenuNode* node = d.menu_locked(m);
    return node ? std::optional<int>(static_cast<int>(node->items.size())) : std::nullopt;
}

std::u16string menu_item_text(Menu m, int position) {
    auto& d = desktop();
    std::lock_guard guard(d.lock);
    const MenuNode* node = d.menu_locked(m);
    if (!node || position < 0 || static_cast<size_t>(position) >= node->items.size()) {
        return {};
    }
    return node->items[position].text.substr(0, 511);
}

Menu menu_submenu(Menu m, int position) {
    auto& d = desktop();
    std::lock_guard guard(d.lock);
    const MenuNode* node = d.menu_locked(m);
    if (!node || position < 0 || static_cast<size_t>(position) >= node->items.size()) {
        return Menu{};
    }
    return Menu{reinterpret_cast<void*>(node->submenus[position])};
}

std::uint32_t menu_item_id(Menu m, int position) {
    auto& d = desktop();
    std::lock_guard guard(d.lock);
    const MenuNode* node = d.menu_locked(m);
    if (!node || position < 0 || static_cast<size_t>(position) >= node->items.size() ||
        node->submenus[position] != 0) {
        return 0xFFFFFFFF;
    }
    return node->items[position].id;
}

bool post_menu_command(Window w, std::uint32_t command_id) {
    if (!window_exists(w)) {
        return false;
    }
    auto& d = desktop();
    std::lock_guard guard(d.lock);
    d.posted[w.handle].push_back(command_id);
    return true;
}

bool send_menu_command(Window w, std::uint32_t command_id, std::chrono::milliseconds timeout) {
    auto& d = desktop();
    std::unique_lock guard(d.lock);
    if (!d.exists_locked(w)) {
        return false;
    }
    auto& list = d.sent[w.handle];
    size_t index = list.size();
    bool held = d.holding_sends.contains(w.handle);
    list.push_back({command_id, timeout, held});
    if (!held) {
        return true;
    }
    // Answered once the window is let go; it fails when the window closes or the time passes.
    std::uint64_t generation = d.generation;
    bool answered = d.sends_changed.wait_for(guard, timeout, [&] {
        return d.generation != generation || !d.exists_locked(w) ||
               !d.holding_sends.contains(w.handle);
    });
    if (d.generation != generation) {
        return false;
    }
    d.sent[w.handle][index].pending = false;
    return answered && d.exists_locked(w);
}

std::optional<ScreenRect> shown_window_rect(Window w) {
    return with_window(w, std::optional<ScreenRect>{}, [](auto& r) -> std::optional<ScreenRect> {
        if (r.minimised) {
            return std::nullopt;
        }
        return ScreenRect{r.bounds.x, r.bounds.y, r.bounds.x + r.bounds.width,
                          r.bounds.y + r.bounds.height};
    });
}

// The stand-in desktop has one monitor of 1920 by 1080.
std::optional<ScreenRect> primary_monitor_rect() {
    return ScreenRect{0, 0, 1920, 1080};
}

void wait_for_window_thread(Window w, std::chrono::milliseconds) {
    auto& d = desktop();
    std::lock_guard guard(d.lock);
    d.waited.push_back(w);
}

namespace stand_in {

void reset_desktop() {
    auto& d = desktop();
    std::lock_guard guard(d.lock);
    d.windows.clear();
    d.images.clear();
    d.foreground = Window{};
    d.held.clear();
    d.injected.clear();
    d.raised.clear();
    d.waited.clear();
    d.menus.clear();
    d.window_menus.clear();
    d.posted.clear();
    d.sent.clear();
    d.holding_sends.clear();
    ++d.generation;
    d.sends_changed.notify_all();
}

std::vector<SentMenuCommand> sent_menu_commands(Window w) {
    auto& d = desktop();
    std::lock_guard guard(d.lock);
    auto found = d.sent.find(w.handle);
    return found == d.sent.end() ? std::vector<SentMenuCommand>{} : found->second;
}

void hold_sends(Window w, bool held) {
    auto& d = desktop();
    std::lock_guard guard(d.lock);
    if (held) {
        d.holding_sends.insert(w.handle);
    } else {
        d.holding_sends.erase(w.handle);
    }
    d.sends_changed.notify_all();
}

std::vector<std::uint32_t> posted_menu_commands(Window w) {
    auto& d = desktop();
    std::lock_guard guard(d.lock);
    auto it = d.posted.find(w.handle);
    return it == d.posted.end() ? std::vector<std::uint32_t>() : it->second;
}

Window add_window(const WindowRecord& record) {
    auto& d = desktop();
    std::lock_guard guard(d.lock);
    return d.add_locked(record);
}

std::optional<Window> add_host_window(std::string_view host) {
    auto made = host_window_named(host);
    if (!made) {
        return std::nullopt;
    }
    auto& d = desktop();
    std::lock_guard guard(d.lock);
    d.images[made->record.process_id] = made->image;
    return d.add_locked(made->record);
}

std::optional<WindowRecord> window_record(Window w) {
    return with_window(w, std::optional<WindowRecord>(),
                       [](auto& r) { return std::optional<WindowRecord>(r); });
}

void close_window(Window w) {
    auto& d = desktop();
    std::lock_guard guard(d.lock);
    std::erase_if(d.windows, [&](auto& entry) { return entry.first == w; });
    d.window_menus.erase(w.handle);
    if (d.foreground == w) {
        d.foreground = Window{};
    }
    d.holding_sends.erase(w.handle);
    d.sends_changed.notify_all();
}

void set_process_image(std::uint32_t process_id, std::optional<std::string> path) {
    auto& d = desktop();
    std::lock_guard guard(d.lock);
    d.images[process_id] = std::move(path);
}

void set_foreground(Window w) {
    auto& d = desktop();
    std::lock_guard guard(d.lock);
    d.foreground = w;
}

void set_window_bounds(Window w, const Bounds& bounds) {
    with_window(w, false, [&](WindowRecord& r) {
        r.bounds = bounds;
        return true;
    });
}

void set_minimised(Window w, bool minimised) {
    with_window(w, false, [&](WindowRecord& r) {
        r.minimised = minimised;
        return true;
    });
}

void set_key_held(std::uint32_t virtual_key, bool held) {
    auto& d = desktop();
    std::lock_guard guard(d.lock);
    d.held[virtual_key] = held;
}

std::vector<std::vector<KeyInput>> injected_batches() {
    auto& d = desktop();
    std::lock_guard guard(d.lock);
    return d.injected;
}

std::vector<Window> raise_requests() {
    auto& d = desktop();
    std::lock_guard guard(d.lock);
    return d.raised;
}

std::vector<Window> waited_windows() {
    auto& d = desktop();
    std::lock_guard guard(d.lock);
    return d.waited;
}

} // namespace stand_in

} // namespace zilk::platform
