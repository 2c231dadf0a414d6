#pragma once
// The window shell: it owns the main thread's loop, makes windows and tray icons, hands page
// commands to one invoke handler, sends events to pages, holds managed state and runs work on
// the main thread when asked from elsewhere. AppHandle is the cheap copyable way in.
#include "base/clock.hpp"
#include "shell/backend.hpp"
#include "shell/event_loop.hpp"
#include "shell/types.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>

namespace zilk::shell {

// The shell's own commands are named "shell:{facility}.{operation}"; every other name is the
// program's and goes to the invoke handler.
inline constexpr std::string_view shell_command_prefix = "shell:";
inline constexpr std::string_view listen_command = "shell:events.listen";
inline constexpr std::string_view unlisten_command = "shell:events.unlisten";
inline constexpr std::string_view emit_command = "shell:events.emit";
inline constexpr std::string_view emit_to_command = "shell:events.emit_to";
// Moves the page's window with the pointer: the page asks when its title strip is pressed.
inline constexpr std::string_view start_dragging_command = "shell:window.start_dragging";

// How long a window's page may take to load before it counts as a page that cannot be shown: a
// cold start of the web view takes a few seconds on a slow machine.
inline constexpr std::chrono::seconds page_load_limit{20};

// What the shell is given once and keeps unchanged.
struct ShellConfig {
    std::string product_name;
    std::string version;
    std::string identifier;
    PageServer serve_page;               // serves the carried pages under their policy
    PermissionCheck allow_shell_command; // when empty, only the event commands are allowed
    std::optional<Image> default_icon;
};

struct AppCore;
class AppHandle;

// One page command as the invoke handler receives it. The handler may move it into a task;
// `reply` must then be answered exactly once.
struct InvokeRequest {
    std::string command;
    Json args;
    std::string window_label;
    std::shared_ptr<AppCore> app;
    Reply reply;

    AppHandle handle() const;
};

// Answers true when it took the request; false leaves it to the shell, which rejects it with
// "Command {name} not found".
using InvokeHandler = std::function<bool(InvokeRequest& request)>;

// A handle to one window by label. Operations on a window that no longer exists do nothing
// (or fail, for those that answer). Changes asked for off the main thread are handed to it.
class Window {
public:
    Window(std::shared_ptr<AppCore> core, std::string label);
    const std::string& label() const { return label_; }

    void show() const;
    void hide() const;
    void set_focus() const;
    void unminimize() const;
    void close() const;
    bool is_visible() const;
    bool is_minimized() const;
    std::optional<NativeWindow> native_handle() const;
    // Whether the window's page has loaded at least once; a page that failed afterwards keeps
    // the answer.
    bool page_loaded() const;
    Result<Point> outer_position() const;
    Result<Size> outer_size() const;
    Result<double> scale_factor() const;
    Result<void> set_outer_bounds(Point position, Size size) const;
    Result<void> set_square_corners() const;
    // Replaces the window's event handler (focus changes, destruction); runs on the main thread.
    Result<void> on_event(WindowEventHandler handler) const;
    Result<void> emit(const std::string& event, const Json& payload) const;
    // Turns the browser's own shortcut keys off in the window's web view, on the main thread
    // once the web view exists; `done` receives the setting as read back (true: still on) or
    // the error. Fails when the request cannot be handed to the main thread.
    Result<void> turn_off_browser_shortcuts(std::function<void(Result<bool>)> done) const;

private:
    std::shared_ptr<AppCore> core_;
    std::string label_;
};

class AppHandle {
public:
    explicit AppHandle(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}

    const ShellConfig& config() const;

    // Makes a window; from another thread the main thread makes it and this call waits.
    Result<Window> build_window(const WindowOptions& options) const;
    std::optional<Window> window(const std::string& label) const;
    std::vector<std::string> window_labels() const;

    // Sends an event to every window, or to the window with this label.
    void emit(const std::string& event, const Json& payload) const;
    Result<void> emit_to(const std::string& label, const std::string& event,
                         const Json& payload) const;

    Result<void> create_tray(TrayOptions options) const;
    bool has_tray(const std::string& id) const;
    Result<void> set_tray_menu(const std::string& id, const Menu& menu) const;

    // Managed state, registered once per type; a second registration keeps the first.
    template <class T> bool manage(std::shared_ptr<T> value) const {
        return manage_any(typeid(T), std::move(value));
    }
    template <class T> std::shared_ptr<T> state() const {
        return std::static_pointer_cast<T>(state_any(typeid(T)));
    }

    // Thread-safe; false when the shell has stopped.
    bool run_on_main(std::function<void()> work) const;
    bool request_exit(std::optional<int> code) const;
    // Runs work on the asynchronous runtime (the executor the program gave).
    void spawn(std::function<void()> work) const;
    bool on_main_thread() const;

    const std::shared_ptr<AppCore>& core() const { return core_; }

private:
    bool manage_any(std::type_index type, std::shared_ptr<void> value) const;
    std::shared_ptr<void> state_any(std::type_index type) const;

    std::shared_ptr<AppCore> core_;
};

using SetupHook = std::function<Result<void>(const AppHandle& app)>;

// Hears that a window's page will never be shown, or is shown no more, though the window was
// made: `error` reads as the error of a window that could not be made ("cannot show the page:
// ..."). Runs on the main thread, once per window at most; the window stays until the program
// closes it.
using PageFailureHandler =
    std::function<void(const AppHandle& app, const std::string& label, const std::string& error)>;

// Owns the shell. Its core is shared with every AppHandle, Window and InvokeRequest made from
// it and with the work they post, so a handle kept by such work stays safe to use after the
// App has gone (it then finds the shell stopped).
class App {
public:
    explicit App(ShellConfig config, std::unique_ptr<Backend> backend = make_platform_backend());
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    void set_invoke_handler(InvokeHandler handler);
    void set_executor(Executor executor);
    void set_page_failure_handler(PageFailureHandler handler);
    // Times the windows' pages on `clock`, which outlives the loop's run: a page that has not
    // loaded `page_load_limit` after its window was made fails as a page that cannot be shown.
    // Without a clock no page is timed.
    void set_page_clock(Clock& clock);
    AppHandle handle() const;

    // The shell is made on the thread that will run its loop (the back end starts here).
    // Runs the loop on this thread: the set-up hook first, then everything else, until an exit
    // request is let through by `on_exit_request`. Answers the exit code, or the set-up hook's
    // error. When the last window closes the shell asks to exit without a code.
    // `on_session_end` hears the end of the user's session once the set-up hook has succeeded
    // (see SessionEndHandler): the shell stops first, as when the loop ends, so that other
    // threads hand it nothing more, and the handler does the program's end before it returns.
    Result<int> run(SetupHook setup, ExitRequestHandler on_exit_request,
                    SessionEndHandler on_session_end = {});

private:
    std::shared_ptr<AppCore> core_;
};

} // namespace zilk::shell
