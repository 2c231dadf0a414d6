#pragma once
// The window shell's vocabulary: windows, tray icons, menus, pages and their requests.
#include "base/json.hpp"
#include "base/result.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zilk::shell {

// An image as RGBA pixels, row by row from the top.
struct Image {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;
};

// A window's handle as the operating system knows it (an HWND on Windows). Subsystems only
// pass it back to the shell.
struct NativeWindow {
    void* value = nullptr;
    friend bool operator==(const NativeWindow&, const NativeWindow&) = default;
};

// An opaque colour.
struct Colour {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    friend bool operator==(const Colour&, const Colour&) = default;
};

// The strip at the top of a window without decorations that the page draws as its title bar:
// pressing it and dragging moves the window. It spans the top `height` logical pixels, less
// `right_inset` at the right end, where the page keeps its own buttons.
struct TitleStrip {
    double height = 0;
    double right_inset = 0;
};

// What a window is made with. Sizes are inner (client) sizes in logical pixels.
struct WindowOptions {
    std::string label;
    std::string page; // a carried page, relative to the shell's origin
    std::string title;
    double width = 800;
    double height = 600;
    std::optional<double> min_width;
    std::optional<double> min_height;
    bool center = false;
    bool visible = true;
    bool focused = true;
    bool focusable = true;
    bool decorations = true;
    bool transparent = false;
    bool always_on_top = false;
    bool skip_taskbar = false;
    bool resizable = true;
    bool shadow = true;
    bool visible_on_all_workspaces = false;
    // Script that runs in the page before the page's own scripts, on every load.
    std::string initialization_script;
    // What the window and its page show before the page paints: the system's window colour
    // when none is given. A transparent window ignores it.
    std::optional<Colour> background;
    // Where the page's web view keeps its storage (UTF-8); empty for the program's own folder
    // in the local application data. One process keeps all its pages in one folder.
    std::string storage_folder;
    std::optional<TitleStrip> title_strip;
};

struct Point {
    int x = 0;
    int y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
    int width = 0;
    int height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

enum class WindowEventKind { Focused, Blurred, Destroyed };

struct WindowEvent {
    WindowEventKind kind;
};

using WindowEventHandler = std::function<void(const WindowEvent&)>;

// Answers whether to swallow a key-menu request (Alt, or Alt+Space when `space` is true).
using KeyMenuHandler = std::function<bool(bool space)>;

struct MenuItem {
    std::string id;
    std::string text;
    bool enabled = true;
    bool separator = false;

    static MenuItem line(std::string id, std::string text, bool enabled = true) {
        return MenuItem{std::move(id), std::move(text), enabled, false};
    }
    static MenuItem divider() { return MenuItem{"", "", false, true}; }
    friend bool operator==(const MenuItem&, const MenuItem&) = default;
};

using Menu = std::vector<MenuItem>;

class AppHandle;
using MenuHandler = std::function<void(const AppHandle& app, const std::string& item_id)>;

struct TrayOptions {
    std::string id;
    std::string tooltip;
    Menu menu;
    std::optional<Image> icon;
    MenuHandler on_menu;
};

// One request a page makes to the shell's own origin, and the answer.
struct PageRequest {
    std::string path; // the URL's path with its query and fragment, as requested
};

struct PageResponse {
    int status = 200;
    std::string content_type;
    std::optional<std::string> content_security_policy;
    std::string body;
};

using PageServer = std::function<PageResponse(const PageRequest&)>;

// Decides whether a page of the shell's own origin, in the window with this label, may invoke
// one of the shell's own commands (full name, as the page wrote it).
using PermissionCheck =
    std::function<bool(const std::string& command, const std::string& window_label)>;

// Runs work on the asynchronous runtime; the shell never waits for it.
using Executor = std::function<void(std::function<void()> work)>;

// The answer to one page command: resolved with a JSON value or rejected with an error text,
// exactly once. Copies share the answer; a second answer is ignored. Thread-safe.
class Reply {
public:
    using Sink = std::function<void(bool ok, Json value)>;
    explicit Reply(Sink sink);
    void resolve(Json value) const;
    void reject(std::string error) const;
    bool answered() const;

private:
    struct State;
    void settle(bool ok, Json value) const;
    std::shared_ptr<State> state_;
};

} // namespace zilk::shell
