#pragma once
// What the shell needs of a platform: native windows, tray icons and the delivery of events to
// pages. One back end per build: shell/win32 on Windows, shell/headless on this machine.
// Every call that changes a window or an icon is made on the main thread; event delivery and
// the queries may come from any thread.
#include "shell/event_loop.hpp"
#include "shell/types.hpp"

#include <functional>
#include <memory>
#include <string>

namespace zilk::shell {

// The shell's side, called by the back end on the main thread.
class BackendHost {
public:
    virtual ~BackendHost() = default;
    virtual void on_window_event(const std::string& label, const WindowEvent& event) = 0;
    virtual void on_tray_menu(const std::string& tray_id, const std::string& item_id) = 0;
    // A command from the page in window `label`; `own_origin` says whether that page was
    // served from the shell's own origin.
    virtual void on_page_invoke(const std::string& label, const std::string& command, Json args,
                                bool own_origin, Reply reply) = 0;
    virtual PageResponse serve_page(const PageRequest& request) = 0;
    // The page of window `label` has loaded: its document came whole. It may load again.
    virtual void on_page_loaded(const std::string& label) = 0;
    // The page of window `label` will never be shown, or is shown no more (its web view could
    // not be made after the window was, its page did not load, or the browser ended under it);
    // `error` says why, in the words a failed creation uses.
    virtual void on_page_failed(const std::string& label, const std::string& error) = 0;
    // The program's identifier: its pages' storage is kept under this name.
    virtual std::string identifier() const { return {}; }
};

class Backend {
public:
    virtual ~Backend() = default;

    virtual void start(BackendHost& host, EventLoop& loop) = 0;
    virtual void stop() = 0;

    virtual Result<NativeWindow> create_window(const WindowOptions& options) = 0;
    // Destroys the window; the back end then reports Destroyed like for a user's close.
    virtual void close_window(NativeWindow window) = 0;
    virtual void show(NativeWindow window) = 0;
    virtual void hide(NativeWindow window) = 0;
    virtual void focus(NativeWindow window) = 0;
    virtual void unminimize(NativeWindow window) = 0;
    virtual bool is_visible(NativeWindow window) = 0;
    virtual bool is_minimized(NativeWindow window) = 0;
    virtual Result<Point> outer_position(NativeWindow window) = 0;
    virtual Result<Size> outer_size(NativeWindow window) = 0;
    virtual Result<double> scale_factor(NativeWindow window) = 0;
    // Moves and sizes the window in one step without activating it or changing its z-order.
    virtual Result<void> set_outer_bounds(NativeWindow window, Point position, Size size) = 0;
    // Square corners through the desktop window manager.
    virtual Result<void> set_square_corners(NativeWindow window) = 0;
    // Moves the window with the pointer while the button that pressed its title strip stays
    // down, as a press on a system title bar does.
    virtual Result<void> start_drag(NativeWindow window) = 0;

    // Sends an event to the page of one window. Any thread.
    virtual void deliver_event(NativeWindow window, const std::string& label,
                               const std::string& event, const Json& payload) = 0;

    virtual Result<void> create_tray(const TrayOptions& options) = 0;
    virtual Result<void> set_tray_menu(const std::string& id, const Menu& menu) = 0;

    // Turns the browser's own shortcut keys off in the window's web view, once it exists, and
    // answers the setting as read back (true: still on), or why it could not be done. Main
    // thread; `done` runs on it too.
    virtual void turn_off_browser_shortcuts(NativeWindow, std::function<void(Result<bool>)> done) {
        done(fail("this window shell has no web view"));
    }
};

// The back end of this build.
std::unique_ptr<Backend> make_platform_backend();

} // namespace zilk::shell
