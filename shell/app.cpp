#include "shell/app.hpp"

#include <atomic>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>

namespace zilk::shell {

namespace {

// A window that another thread asked for and waits for the main thread to make. Settled once:
// with the window made, or with the shell's stop, after which the loop runs nothing queued.
struct WindowWait {
    std::mutex lock;
    bool settled = false;
    std::promise<Result<Window>> outcome;

    void settle(Result<Window> made) {
        std::lock_guard guard(lock);
        if (!std::exchange(settled, true)) {
            outcome.set_value(std::move(made));
        }
    }
};

struct WindowEntry {
    NativeWindow native;
    WindowEventHandler handler;
    // Tells this window from an earlier one of the same label, for the page's time limit.
    std::uint64_t serial = 0;
    bool page_loaded = false;
    bool page_failed = false;
};
} // namespace

struct AppCore : BackendHost {
    ShellConfig config;
    std::unique_ptr<Backend> backend;
    EventLoop loop;
    InvokeHandler invoke_handler;
    Executor executor;
    PageFailureHandler page_failure_handler;
    Clock* page_clock = nullptr;
    std::thread::id main_thread;
    std::atomic<bool> stopped{false};

    // Windows that other threads wait for; taken out as each is settled. Set together with
    // `stopped`, under the same lock, so that a wait is either here when the shell stops or
    // never begins.
    std::mutex waits_lock;
    std::set<std::shared_ptr<WindowWait>> window_waits;

    std::mutex windows_lock;
    std::map<std::string, WindowEntry> windows;
    std::uint64_t next_serial = 1;

    std::mutex trays_lock;
    std::map<std::string, MenuHandler> trays;

    std::mutex state_lock;
    std::unordered_map<std::type_index, std::shared_ptr<void>> states;

    std::weak_ptr<AppCore> self;

    AppHandle handle() { return AppHandle(self.lock()); }

    bool on_main() const { return std::this_thread::get_id() == main_thread; }

    // The shell stops: from here on the loop runs nothing queued, so every thread that waits for
    // a window to be made is told that it will not be, instead of waiting for ever (and the
    // program's end, which waits for such threads, with it).
    void stop() {
        std::set<std::shared_ptr<WindowWait>> waits;
        {
            std::lock_guard guard(waits_lock);
            stopped = true;
            waits.swap(window_waits);
        }
        for (const auto& wait : waits) {
            wait->settle(fail("the window shell has stopped"));
        }
    }

    // Whether the wait was taken in: not once the shell has stopped.
    bool add_wait(const std::shared_ptr<WindowWait>& wait) {
        std::lock_guard guard(waits_lock);
        if (stopped) {
            return false;
        }
        window_waits.insert(wait);
        return true;
    }

    void settle_wait(const std::shared_ptr<WindowWait>& wait, Result<Window> made) {
        {
            std::lock_guard guard(waits_lock);
            window_waits.erase(wait);
        }
        wait->settle(std::move(made));
    }

    // Runs now on the main thread, or hands the work to it.
    void on_main_or_post(std::function<void()> work) {
        if (on_main()) {
            work();
        } else if (!stopped) {
            loop.post(std::move(work));
        }
    }

    std::optional<NativeWindow> native_of(const std::string& label) {
        std::lock_guard guard(windows_lock);
        auto it = windows.find(label);
        if (it == windows.end()) {
            return std::nullopt;
        }
        return it->second.native;
    }

    Result<Window> build_window_here(const WindowOptions& options) {
        {
            std::lock_guard guard(windows_lock);
            if (windows.contains(options.label)) {
                return fail("a window labelled \"" + options.label + "\" already exists");
            }
        }
        auto native = backend->create_window(options);
        if (!native) {
            return fail(native.error());
        }
        std::uint64_t serial = 0;
        {
            std::lock_guard guard(windows_lock);
            serial = next_serial++;
            windows[options.label] = WindowEntry{*native, nullptr, serial};
        }
        if (!options.page.empty()) {
            time_page(options.label, serial);
        }
        return Window(self.lock(), options.label);
    }

    // A page that has not loaded in time is given up on from the loop, as the back end's own
    // failures are.
    void time_page(const std::string& label, std::uint64_t serial) {
        if (!page_clock) {
            return;
        }
        page_clock->call_after(page_load_limit, [weak = self, label, serial] {
            auto core = weak.lock();
            if (core && !core->stopped) {
                core->loop.post([weak, label, serial] {
                    if (auto core = weak.lock()) {
                        core->on_page_time_up(label, serial);
                    }
                });
            }
        });
    }

    void on_page_time_up(const std::string& label, std::uint64_t serial) {
        {
            std::lock_guard guard(windows_lock);
            auto it = windows.find(label);
            if (it == windows.end() || it->second.serial != serial || it->second.page_loaded) {
                return;
            }
        }
        on_page_failed(label, "cannot show the page: the page did not load within " +
                                  std::to_string(page_load_limit.count()) + " s");
    }

    void on_window_event(const std::string& label, const WindowEvent& event) override {
        WindowEventHandler handler;
        bool last_closed = false;
        {
            std::lock_guard guard(windows_lock);
            auto it = windows.find(label);
            if (it == windows.end()) {
                return;
            }
            handler = it->second.handler;
            if (event.kind == WindowEventKind::Destroyed) {
                windows.erase(it);
                last_closed = windows.empty();
            }
        }
        if (handler) {
            handler(event);
        }
        if (last_closed) {
            // The program's exit-request handler decides whether the loop ends with no window.
            loop.request_exit(std::nullopt);
        }
    }

    void on_tray_menu(const std::string& tray_id, const std::string& item_id) override {
        MenuHandler handler;
        {
            std::lock_guard guard(trays_lock);
            auto it = trays.find(tray_id);
            if (it == trays.end()) {
                return;
            }
            handler = it->second;
        }
        if (handler) {
            handler(handle(), item_id);
        }
    }

    void on_page_invoke(const std::string& label, const std::string& command, Json args,
                        bool own_origin, Reply reply) override {
        const std::string refused = "Command " + command + " not allowed by ACL";
        if (!own_origin) {
            reply.reject(refused);
            return;
        }
        if (command.starts_with(shell_command_prefix)) {
            if (!shell_command_allowed(command, label)) {
                reply.reject(refused);
                return;
            }
            run_shell_command(label, command, args, reply);
            return;
        }
        InvokeRequest request{command, std::move(args), label, self.lock(), reply};
        if (!invoke_handler || !invoke_handler(request)) {
            reply.reject("Command " + command + " not found");
        }
    }

    std::string identifier() const override { return config.identifier; }

    void on_page_loaded(const std::string& label) override {
        std::lock_guard guard(windows_lock);
        if (auto it = windows.find(label); it != windows.end()) {
            it->second.page_loaded = true;
        }
    }

    // A page fails once: what comes after its first failure changes nothing.
    void on_page_failed(const std::string& label, const std::string& error) override {
        {
            std::lock_guard guard(windows_lock);
            auto it = windows.find(label);
            if (it == windows.end() || it->second.page_failed) {
                return;
            }
            it->second.page_failed = true;
        }
        if (page_failure_handler) {
            page_failure_handler(handle(), label, error);
        }
    }

    PageResponse serve_page(const PageRequest& request) override {
        if (!config.serve_page) {
            return PageResponse{500, "text/plain", std::nullopt, "no pages"};
        }
        return config.serve_page(request);
    }

    bool shell_command_allowed(const std::string& command, const std::string& label) const {
        if (config.allow_shell_command) {
            return config.allow_shell_command(command, label);
        }
        return command.starts_with("shell:events.");
    }

    void run_shell_command(const std::string& label, const std::string& command, const Json& args,
                           const Reply& reply) {
        auto text = [&](const char* key) -> std::optional<std::string> {
            if (args.is_object() && args.contains(key) && args[key].is_string()) {
                return args[key].get<std::string>();
            }
            return std::nullopt;
        };
        if (command == listen_command || command == unlisten_command) {
            // Pages filter the events they receive themselves; listening only has to pass the
            // permission check.
            if (!text("event")) {
                reply.reject("invalid args `event` for command `" + command + "`");
                return;
            }
            reply.resolve(nullptr);
            return;
        }
        if (command == emit_command || command == emit_to_command) {
            auto event = text("event");
            auto target = text("target");
            if (!event || (command == emit_to_command && !target)) {
                reply.reject("invalid args for command `" + command + "`");
                return;
            }
            Json payload = args.contains("payload") ? args["payload"] : Json(nullptr);
            if (target) {
                (void)handle().emit_to(*target, *event, payload);
            } else {
                handle().emit(*event, payload);
            }
            reply.resolve(nullptr);
            return;
        }
        if (command == start_dragging_command) {
            auto native = native_of(label);
            if (!native) {
                reply.reject("no window labelled \"" + label + "\"");
                return;
            }
            if (auto moved = backend->start_drag(*native); !moved) {
                reply.reject(moved.error());
                return;
            }
            reply.resolve(nullptr);
            return;
        }
        reply.reject("Command " + command + " not found");
    }
};

AppHandle InvokeRequest::handle() const {
    return AppHandle(app);
}

// ---- Window ----

Window::Window(std::shared_ptr<AppCore> core, std::string label)
    : core_(std::move(core)), label_(std::move(label)) {}

namespace {
template <class F>
void window_change(const std::shared_ptr<AppCore>& core, const std::string& label, F change) {
    core->on_main_or_post([core, label, change] {
        if (auto native = core->native_of(label)) {
            change(*core->backend, *native);
        }
    });
}
} // namespace

void Window::show() const {
    window_change(core_, label_, [](Backend& b, NativeWindow w) { b.show(w); });
}
void Window::hide() const {
    window_change(core_, label_, [](Backend& b, NativeWindow w) { b.hide(w); });
}
void Window::set_focus() const {
    window_change(core_, label_, [](Backend& b, NativeWindow w) { b.focus(w); });
}
void Window::unminimize() const {
    window_change(core_, label_, [](Backend& b, NativeWindow w) { b.unminimize(w); });
}
void Window::close() const {
    window_change(core_, label_, [](Backend& b, NativeWindow w) { b.close_window(w); });
}

bool Window::is_visible() const {
    auto native = core_->native_of(label_);
    return native && core_->backend->is_visible(*native);
}

bool Window::is_minimized() const {
    auto native = core_->native_of(label_);
    return native && core_->backend->is_minimized(*native);
}

std::optional<NativeWindow> Window::native_handle() const {
    return core_->native_of(label_);
}

bool Window::page_loaded() const {
    std::lock_guard guard(core_->windows_lock);
    auto it = core_->windows.find(label_);
    return it != core_->windows.end() && it->second.page_loaded;
}

namespace {
// Runs `f` on the window's native handle, or fails when the window is gone.
template <class F>
auto with_native(const std::shared_ptr<AppCore>& core, const std::string& label, F f)
    -> decltype(f(NativeWindow{})) {
    if (auto native = core->native_of(label)) {
        return f(*native);
    }
    return fail("no window labelled \"" + label + "\"");
}
} // namespace

Result<Point> Window::outer_position() const {
    return with_native(core_, label_,
                       [&](NativeWindow w) { return core_->backend->outer_position(w); });
}

Result<Size> Window::outer_size() const {
    return with_native(core_, label_,
                       [&](NativeWindow w) { return core_->backend->outer_size(w); });
}

Result<double> Window::scale_factor() const {
    return with_native(core_, label_,
                       [&](NativeWindow w) { return core_->backend->scale_factor(w); });
}

Result<void> Window::set_outer_bounds(Point position, Size size) const {
    return with_native(core_, label_, [&](NativeWindow w) {
        return core_->backend->set_outer_bounds(w, position, size);
    });
}

Result<void> Window::set_square_corners() const {
    return with_native(core_, label_,
                       [&](NativeWindow w) { return core_->backend->set_square_corners(w); });
}

Result<void> Window::on_event(WindowEventHandler handler) const {
    std::lock_guard guard(core_->windows_lock);
    auto it = core_->windows.find(label_);
    if (it == core_->windows.end()) {
        return fail("no window labelled \"" + label_ + "\"");
    }
    it->second.handler = std::move(handler);
    return {};
}

Result<void> Window::emit(const std::string& event, const Json& payload) const {
    return AppHandle(core_).emit_to(label_, event, payload);
}

Result<void> Window::turn_off_browser_shortcuts(std::function<void(Result<bool>)> done) const {
    bool posted = AppHandle(core_).run_on_main([core = core_, label = label_, done]() mutable {
        auto native = core->native_of(label);
        if (!native) {
            done(fail("no window labelled \"" + label + "\""));
            return;
        }
        core->backend->turn_off_browser_shortcuts(*native, std::move(done));
    });
    if (!posted) {
        return fail("the window shell is not running");
    }
    return {};
}

// ---- AppHandle ----

const ShellConfig& AppHandle::config() const {
    return core_->config;
}

Result<Window> AppHandle::build_window(const WindowOptions& options) const {
    if (core_->on_main()) {
        return core_->build_window_here(options);
    }
    auto wait = std::make_shared<WindowWait>();
    auto answer = wait->outcome.get_future();
    if (!core_->add_wait(wait)) {
        return fail("the window shell has stopped");
    }
    // The work holds the shell weakly: left in the loop's line at its end, it keeps nothing.
    core_->loop.post([weak = core_->self, options, wait] {
        // Both run on the main thread, so a window is never made once the shell has stopped.
        if (auto core = weak.lock(); core && !core->stopped) {
            core->settle_wait(wait, core->build_window_here(options));
        }
    });
    return answer.get();
}

std::optional<Window> AppHandle::window(const std::string& label) const {
    if (!core_->native_of(label)) {
        return std::nullopt;
    }
    return Window(core_, label);
}

std::vector<std::string> AppHandle::window_labels() const {
    std::lock_guard guard(core_->windows_lock);
    std::vector<std::string> labels;
    for (const auto& [label, entry] : core_->windows) {
        labels.push_back(label);
    }
    return labels;
}

void AppHandle::emit(const std::string& event, const Json& payload) const {
    std::vector<std::pair<std::string, NativeWindow>> targets;
    {
        std::lock_guard guard(core_->windows_lock);
        for (const auto& [label, entry] : core_->windows) {
            targets.emplace_back(label, entry.native);
        }
    }
    for (const auto& [label, native] : targets) {
        core_->backend->deliver_event(native, label, event, payload);
    }
}

Result<void> AppHandle::emit_to(const std::string& label, const std::string& event,
                                const Json& payload) const {
    auto native = core_->native_of(label);
    if (!native) {
        return fail("no window labelled \"" + label + "\"");
    }
    core_->backend->deliver_event(*native, label, event, payload);
    return {};
}

Result<void> AppHandle::create_tray(TrayOptions options) const {
    {
        std::lock_guard guard(core_->trays_lock);
        if (core_->trays.contains(options.id)) {
            return fail("a tray icon with the id \"" + options.id + "\" already exists");
        }
    }
    auto made = core_->backend->create_tray(options);
    if (!made) {
        return made;
    }
    std::lock_guard guard(core_->trays_lock);
    core_->trays[options.id] = std::move(options.on_menu);
    return {};
}

bool AppHandle::has_tray(const std::string& id) const {
    std::lock_guard guard(core_->trays_lock);
    return core_->trays.contains(id);
}

Result<void> AppHandle::set_tray_menu(const std::string& id, const Menu& menu) const {
    if (!has_tray(id)) {
        return fail("no tray icon with the id \"" + id + "\"");
    }
    return core_->backend->set_tray_menu(id, menu);
}

bool AppHandle::manage_any(std::type_index type, std::shared_ptr<void> value) const {
    std::lock_guard guard(core_->state_lock);
    return core_->states.emplace(type, std::move(value)).second;
}

std::shared_ptr<void> AppHandle::state_any(std::type_index type) const {
    std::lock_guard guard(core_->state_lock);
    auto it = core_->states.find(type);
    return it == core_->states.end() ? nullptr : it->second;
}

bool AppHandle::run_on_main(std::function<void()> work) const {
    if (core_->stopped) {
        return false;
    }
    core_->loop.post(std::move(work));
    return true;
}

bool AppHandle::request_exit(std::optional<int> code) const {
    if (core_->stopped) {
        return false;
    }
    core_->loop.request_exit(code);
    return true;
}

void AppHandle::spawn(std::function<void()> work) const {
    if (core_->executor) {
        core_->executor(std::move(work));
    } else {
        std::thread(std::move(work)).detach();
    }
}

bool AppHandle::on_main_thread() const {
    return core_->on_main();
}

// ---- App ----

App::App(ShellConfig config, std::unique_ptr<Backend> backend)
    : core_(std::make_shared<AppCore>()) {
    core_->self = core_;
    core_->config = std::move(config);
    core_->backend = std::move(backend);
    core_->main_thread = std::this_thread::get_id();
    core_->backend->start(*core_, core_->loop);
}

App::~App() {
    core_->stop();
    core_->backend->stop();
}

void App::set_invoke_handler(InvokeHandler handler) {
    core_->invoke_handler = std::move(handler);
}

void App::set_executor(Executor executor) {
    core_->executor = std::move(executor);
}

void App::set_page_failure_handler(PageFailureHandler handler) {
    core_->page_failure_handler = std::move(handler);
}

void App::set_page_clock(Clock& clock) {
    core_->page_clock = &clock;
}

AppHandle App::handle() const {
    return AppHandle(core_);
}

Result<int> App::run(SetupHook setup, ExitRequestHandler on_exit_request,
                     SessionEndHandler on_session_end) {
    core_->main_thread = std::this_thread::get_id();
    std::optional<std::string> setup_error;
    bool set_up = false;
    SessionEndHandler session_end;
    if (on_session_end) {
        session_end = [&] {
            // Before the set-up has succeeded the program has nothing of its own to end.
            if (!set_up) {
                return;
            }
            core_->stop();
            on_session_end();
        };
    }
    int code = core_->loop.run(
        [&] {
            if (setup) {
                if (auto done = setup(handle()); !done) {
                    setup_error = done.error();
                    core_->loop.request_exit(1);
                    return;
                }
            }
            set_up = true;
        },
        [&](std::optional<int> requested) {
            if (setup_error) {
                return true;
            }
            return !on_exit_request || on_exit_request(requested);
        },
        std::move(session_end));
    core_->stop();
    core_->backend->stop();
    if (setup_error) {
        return fail(*setup_error);
    }
    return code;
}

} // namespace zilk::shell
