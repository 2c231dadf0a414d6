// The stand-in back end: windows and tray icons are records; tests drive them through
// records.hpp, the test-control channel and the page host.
#include "shell/backend.hpp"
#include "platform/clock.hpp"
#include "platform/environment.hpp"
#include "shell/headless/main_io.hpp"
#include "shell/headless/page_host.hpp"
#include "shell/headless/records.hpp"
#include "shell/headless/test_channel.hpp"
#include "shell/subclass.hpp"

#include <cstdio>
#include <map>
#include <mutex>

namespace zilk::shell::headless {

namespace {

// A pretend desktop for placing centred windows.
constexpr int screen_width = 1920;
constexpr int screen_height = 1080;
// The frame a decorated window adds around its inner size.
constexpr int frame_width = 16;
constexpr int frame_height = 39;

struct Entry {
    std::string label;
    WindowRecord record;
};

struct SubclassEntry {
    KeyMenuHandler handler;
};

// The stand-in of the system web view: it loads every page at once, unless the environment
// tells it to fail, as the real one does when its runtime is broken: `fail` when a window is
// made (the window is not made), `fail-later` once the window exists (its page never loads),
// `fail-after-load` once its page has loaded.
enum class WebViewMode { works, fails, fails_later, fails_after_load };
constexpr std::string_view stand_in_failure = "the stand-in web view was told to fail";

WebViewMode web_view_mode_from_environment() {
    auto mode = platform::environment_variable("ZILK_STAND_IN_WEB_VIEW").value_or("");
    if (mode == "fail") {
        return WebViewMode::fails;
    }
    if (mode == "fail-later") {
        return WebViewMode::fails_later;
    }
    if (mode == "fail-after-load") {
        return WebViewMode::fails_after_load;
    }
    if (!mode.empty()) {
        std::fprintf(stderr, "ZILK_STAND_IN_WEB_VIEW: unknown mode \"%s\"\n", mode.c_str());
    }
    return WebViewMode::works;
}

std::string colour_text(const Colour& colour) {
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", colour.red, colour.green, colour.blue);
    return text;
}

class HeadlessBackend;

std::mutex current_lock;
HeadlessBackend* current = nullptr;

std::mutex subclass_lock;
std::map<void*, SubclassEntry> subclassed;

std::mutex sinks_lock;
std::map<int, EventSink> sinks;
std::map<int, WindowStateSink> state_sinks;
int next_sink = 1;

// A window's change that the shell and the window's page hear of: the shell's focus event, if
// any, and what the page is told of its window then.
struct Change {
    std::string label;
    std::optional<WindowEventKind> event;
    bool visible = true;
    bool focused = false;
    int64_t at = 0; // when the page's state last changed
};

class HeadlessBackend final : public Backend {
public:
    ~HeadlessBackend() override { stop(); }

    void start(BackendHost& host, EventLoop& loop) override {
        host_ = &host;
        loop_ = &loop;
        {
            std::lock_guard guard(current_lock);
            current = this;
        }
        web_view_ = web_view_mode_from_environment();
        channel_ = start_test_channel_from_environment(main_io(loop));
        page_host_ = start_page_host_from_environment(host);
    }

    void stop() override {
        channel_.reset();
        page_host_.reset();
        std::lock_guard guard(current_lock);
        if (current == this) {
            current = nullptr;
        }
    }

    Result<NativeWindow> create_window(const WindowOptions& options) override {
        bool has_page = !options.page.empty();
        if (has_page && web_view_ == WebViewMode::fails) {
            return fail("cannot show the page: " + std::string(stand_in_failure));
        }
        std::lock_guard guard(lock_);
        NativeWindow native{reinterpret_cast<void*>(next_handle_++)};
        if (has_page) {
            report_page(native, options.label);
        }
        WindowRecord record;
        record.options = options;
        record.visible = options.visible;
        int frame_w = options.decorations ? frame_width : 0;
        int frame_h = options.decorations ? frame_height : 0;
        record.size = Size{static_cast<int>(options.width) + frame_w,
                           static_cast<int>(options.height) + frame_h};
        if (options.center) {
            record.position = Point{(screen_width - record.size.width) / 2,
                                    (screen_height - record.size.height) / 2};
        }
        entries_[native.value] = Entry{options.label, std::move(record)};
        if (options.visible && options.focused && options.focusable) {
            focus_locked(native.value);
        }
        return native;
    }

    void close_window(NativeWindow window) override {
        std::string label;
        {
            std::lock_guard guard(lock_);
            auto it = entries_.find(window.value);
            if (it == entries_.end()) {
                return;
            }
            label = it->second.label;
            entries_.erase(it);
        }
        {
            std::lock_guard guard(subclass_lock);
            subclassed.erase(window.value);
        }
        host_->on_window_event(label, WindowEvent{WindowEventKind::Destroyed});
    }

    // The page hears of a show as the window shows, and of a hide once the window has gone and
    // taken its focus along, as the system web view's page does.
    void show(NativeWindow window) override { set_shown(window, true); }
    void hide(NativeWindow window) override { set_shown(window, false); }
    void focus(NativeWindow window) override { set_focus(window, true); }
    void unminimize(NativeWindow window) override {
        change(window, [](WindowRecord& r) { r.minimised = false; });
    }

    bool is_visible(NativeWindow window) override {
        return read(window, [](const WindowRecord& r) { return r.visible; }).value_or(false);
    }
    bool is_minimized(NativeWindow window) override {
        return read(window, [](const WindowRecord& r) { return r.minimised; }).value_or(false);
    }
    Result<Point> outer_position(NativeWindow window) override {
        return from(read(window, [](const WindowRecord& r) { return r.position; }));
    }
    Result<Size> outer_size(NativeWindow window) override {
        return from(read(window, [](const WindowRecord& r) { return r.size; }));
    }
    Result<double> scale_factor(NativeWindow window) override {
        return from(read(window, [](const WindowRecord&) { return 1.0; }));
    }
    Result<void> set_outer_bounds(NativeWindow window, Point position, Size size) override {
        if (!change(window, [&](WindowRecord& r) {
                r.position = position;
                r.size = size;
            })) {
            return fail("the window is gone");
        }
        return {};
    }
    Result<void> set_square_corners(NativeWindow window) override {
        if (!change(window, [](WindowRecord& r) { r.square_corners = true; })) {
            return fail("the window is gone");
        }
        return {};
    }

    Result<void> start_drag(NativeWindow window) override {
        bool strip = false;
        if (!change(window, [&](WindowRecord& r) {
                strip = r.options.title_strip.has_value();
                r.drags += strip ? 1 : 0;
            })) {
            return fail("the window is gone");
        }
        if (!strip) {
            return fail("the window has no title strip");
        }
        return {};
    }

    void turn_off_browser_shortcuts(NativeWindow window,
                                    std::function<void(Result<bool>)> done) override {
        bool still_on = true;
        if (!change(window, [&](WindowRecord& r) { still_on = r.browser_shortcuts = false; })) {
            return done(fail("the window is gone"));
        }
        done(still_on);
    }

    void deliver_event(NativeWindow window, const std::string& label, const std::string& event,
                       const Json& payload) override {
        if (!change(window, [&](WindowRecord& r) { r.events.emplace_back(event, payload); })) {
            return;
        }
        std::map<int, EventSink> copy;
        {
            std::lock_guard guard(sinks_lock);
            copy = sinks;
        }
        for (const auto& [id, sink] : copy) {
            sink(label, event, payload);
        }
    }

    Result<void> create_tray(const TrayOptions& options) override {
        std::lock_guard guard(lock_);
        trays_[options.id] =
            TrayRecord{options.id, options.tooltip, options.menu, options.icon.has_value()};
        return {};
    }

    Result<void> set_tray_menu(const std::string& id, const Menu& menu) override {
        std::lock_guard guard(lock_);
        auto it = trays_.find(id);
        if (it == trays_.end()) {
            return fail("no tray icon with the id \"" + id + "\"");
        }
        it->second.menu = menu;
        return {};
    }

    // ---- what records.hpp reaches ----

    std::vector<WindowRecord> windows() {
        std::lock_guard guard(lock_);
        std::vector<WindowRecord> all;
        for (const auto& [handle, entry] : entries_) {
            all.push_back(entry.record);
            std::lock_guard sub(subclass_lock);
            all.back().subclassed = subclassed.contains(handle);
        }
        return all;
    }

    std::vector<TrayRecord> trays() {
        std::lock_guard guard(lock_);
        std::vector<TrayRecord> all;
        for (const auto& [id, tray] : trays_) {
            all.push_back(tray);
        }
        return all;
    }

    std::optional<void*> handle_of(const std::string& label) {
        std::lock_guard guard(lock_);
        for (const auto& [handle, entry] : entries_) {
            if (entry.label == label) {
                return handle;
            }
        }
        return std::nullopt;
    }

    void set_focus(NativeWindow window, bool focused) {
        std::vector<Change> changes;
        {
            std::lock_guard guard(lock_);
            auto it = entries_.find(window.value);
            if (it == entries_.end()) {
                return;
            }
            if (focused) {
                changes = focus_locked(window.value);
            } else if (it->second.record.focused) {
                it->second.record.focused = false;
                changes.push_back(change_of(it->second, WindowEventKind::Blurred));
            }
        }
        report(changes);
    }

    BackendHost* host() { return host_; }
    EventLoop* loop() { return loop_; }

private:
    // What becomes of a new window's page, told from the loop as the system web view tells it,
    // while the window is still the one made.
    void report_page(NativeWindow native, const std::string& label) {
        bool loads = web_view_ == WebViewMode::works || web_view_ == WebViewMode::fails_after_load;
        bool fails = web_view_ != WebViewMode::works;
        loop_->post([this, native, label, loads, fails] {
            if (handle_of(label) != native.value) {
                return;
            }
            if (loads) {
                host_->on_page_loaded(label);
            }
            if (fails) {
                host_->on_page_failed(label,
                                      "cannot show the page: " + std::string(stand_in_failure));
            }
        });
    }

    // Gives one window the focus and takes it from the others; answers the changes to report.
    std::vector<Change> focus_locked(void* handle) {
        std::vector<Change> changes;
        for (auto& [other, entry] : entries_) {
            if (other != handle && entry.record.focused) {
                entry.record.focused = false;
                changes.push_back(change_of(entry, WindowEventKind::Blurred));
            }
        }
        auto& entry = entries_[handle];
        if (!entry.record.focused) {
            entry.record.focused = true;
            changes.push_back(change_of(entry, WindowEventKind::Focused));
        }
        return changes;
    }

    void set_shown(NativeWindow window, bool shown) {
        std::vector<Change> changes;
        {
            std::lock_guard guard(lock_);
            auto it = entries_.find(window.value);
            if (it == entries_.end()) {
                return;
            }
            auto& record = it->second.record;
            bool blurred = !shown && record.focused;
            bool told = record.page_visible != shown;
            record.visible = shown;
            if (told) {
                record.page_changed_at = platform::precise_unix_time_ms();
            }
            record.page_visible = shown;
            record.focused = record.focused && shown;
            if (blurred || told) {
                changes.push_back(change_of(
                    it->second, blurred ? std::optional(WindowEventKind::Blurred) : std::nullopt));
            }
        }
        report(changes);
    }

    static Change change_of(const Entry& entry, std::optional<WindowEventKind> event) {
        return Change{entry.label, event, entry.record.page_visible, entry.record.focused,
                      entry.record.page_changed_at};
    }

    // Tells the pages, then the shell, in order; on the main thread, outside the lock. The shell
    // may change a window as it hears of an event (a bar that loses the focus hides), and the
    // pages hear of that change at once: they must have heard of these first.
    void report(const std::vector<Change>& changes) {
        std::map<int, WindowStateSink> copy;
        {
            std::lock_guard guard(sinks_lock);
            copy = state_sinks;
        }
        for (const auto& change : changes) {
            for (const auto& [id, sink] : copy) {
                sink(change.label, change.visible, change.focused, change.at);
            }
        }
        for (const auto& change : changes) {
            if (change.event) {
                host_->on_window_event(change.label, WindowEvent{*change.event});
            }
        }
    }

    template <class F> bool change(NativeWindow window, F f) {
        std::lock_guard guard(lock_);
        auto it = entries_.find(window.value);
        if (it == entries_.end()) {
            return false;
        }
        f(it->second.record);
        return true;
    }

    template <class F>
    auto read(NativeWindow window, F f) -> std::optional<decltype(f(WindowRecord{}))> {
        std::lock_guard guard(lock_);
        auto it = entries_.find(window.value);
        if (it == entries_.end()) {
            return std::nullopt;
        }
        return f(it->second.record);
    }

    template <class T> static Result<T> from(std::optional<T> value) {
        if (!value) {
            return fail("the window is gone");
        }
        return *value;
    }

    BackendHost* host_ = nullptr;
    EventLoop* loop_ = nullptr;
    std::mutex lock_;
    std::map<void*, Entry> entries_;
    std::map<std::string, TrayRecord> trays_;
    std::uintptr_t next_handle_ = 0x1000;
    WebViewMode web_view_ = WebViewMode::works;
    std::unique_ptr<TestChannel> channel_;
    std::unique_ptr<PageHost> page_host_;
};

// Runs `f(backend)` on the main thread of the running shell.
bool on_main(std::function<void(HeadlessBackend&)> f) {
    std::lock_guard guard(current_lock);
    if (!current || !current->loop()) {
        return false;
    }
    HeadlessBackend* backend = current;
    current->loop()->post([f = std::move(f), backend] {
        {
            std::lock_guard check(current_lock);
            if (current != backend) {
                return;
            }
        }
        // The back end is only stopped on this thread, so it stays while `f` runs.
        f(*backend);
    });
    return true;
}

template <class T, class F> T with_current(F f, T fallback) {
    std::lock_guard guard(current_lock);
    return current ? f(*current) : fallback;
}

} // namespace

Json to_json(const WindowRecord& r) {
    Json events = Json::array();
    for (const auto& [name, payload] : r.events) {
        events.push_back({{"event", name}, {"payload", payload}});
    }
    const auto& o = r.options;
    return Json{{"label", o.label},
                {"page", o.page},
                {"title", o.title},
                {"innerWidth", o.width},
                {"innerHeight", o.height},
                {"minWidth", o.min_width ? Json(*o.min_width) : Json(nullptr)},
                {"minHeight", o.min_height ? Json(*o.min_height) : Json(nullptr)},
                {"center", o.center},
                {"decorations", o.decorations},
                {"transparent", o.transparent},
                {"alwaysOnTop", o.always_on_top},
                {"skipTaskbar", o.skip_taskbar},
                {"resizable", o.resizable},
                {"shadow", o.shadow},
                {"focusable", o.focusable},
                {"visibleOnAllWorkspaces", o.visible_on_all_workspaces},
                {"initializationScript", o.initialization_script},
                {"visible", r.visible},
                {"focused", r.focused},
                {"pageVisible", r.page_visible},
                {"minimised", r.minimised},
                {"squareCorners", r.square_corners},
                {"subclassed", r.subclassed},
                {"browserShortcuts", r.browser_shortcuts},
                {"background", o.background ? Json(colour_text(*o.background)) : Json(nullptr)},
                {"storageFolder", o.storage_folder},
                {"titleStrip", o.title_strip ? Json{{"height", o.title_strip->height},
                                                    {"rightInset", o.title_strip->right_inset}}
                                             : Json(nullptr)},
                {"drags", r.drags},
                {"x", r.position.x},
                {"y", r.position.y},
                {"width", r.size.width},
                {"height", r.size.height},
                {"events", events}};
}

Json to_json(const TrayRecord& r) {
    Json menu = Json::array();
    for (const auto& item : r.menu) {
        if (item.separator) {
            menu.push_back({{"separator", true}});
        } else {
            menu.push_back({{"id", item.id}, {"text", item.text}, {"enabled", item.enabled}});
        }
    }
    return Json{{"id", r.id}, {"tooltip", r.tooltip}, {"hasIcon", r.has_icon}, {"menu", menu}};
}

std::vector<WindowRecord> window_records() {
    return with_current<std::vector<WindowRecord>>([](HeadlessBackend& b) { return b.windows(); },
                                                   {});
}

std::optional<WindowRecord> window_record(const std::string& label) {
    for (auto& record : window_records()) {
        if (record.options.label == label) {
            return record;
        }
    }
    return std::nullopt;
}

std::vector<TrayRecord> tray_records() {
    return with_current<std::vector<TrayRecord>>([](HeadlessBackend& b) { return b.trays(); }, {});
}

int add_event_sink(EventSink sink) {
    std::lock_guard guard(sinks_lock);
    int id = next_sink++;
    sinks[id] = std::move(sink);
    return id;
}

void remove_event_sink(int id) {
    std::lock_guard guard(sinks_lock);
    sinks.erase(id);
}

int add_window_state_sink(WindowStateSink sink) {
    std::lock_guard guard(sinks_lock);
    int id = next_sink++;
    state_sinks[id] = std::move(sink);
    return id;
}

void remove_window_state_sink(int id) {
    std::lock_guard guard(sinks_lock);
    state_sinks.erase(id);
}

void invoke(const std::string& label, const std::string& command, Json args, Reply reply) {
    HeadlessBackend* backend = nullptr;
    {
        std::lock_guard guard(current_lock);
        backend = current;
    }
    // The back end is only stopped on this thread, so it stays while the command runs.
    if (!backend) {
        reply.reject("the window shell is not running");
        return;
    }
    backend->host()->on_page_invoke(label, command, std::move(args), true, std::move(reply));
}

void click_tray_item(const std::string& tray_id, const std::string& item_id) {
    on_main([=](HeadlessBackend& b) { b.host()->on_tray_menu(tray_id, item_id); });
}

void close_window(const std::string& label) {
    on_main([=](HeadlessBackend& b) {
        if (auto handle = b.handle_of(label)) {
            b.close_window(NativeWindow{*handle});
        }
    });
}

void set_focus(const std::string& label, bool focused) {
    on_main([=](HeadlessBackend& b) {
        if (auto handle = b.handle_of(label)) {
            b.set_focus(NativeWindow{*handle}, focused);
        }
    });
}

void key_menu(const std::string& label, bool space, std::function<void(bool swallowed)> answer) {
    bool posted = on_main([=](HeadlessBackend& b) {
        KeyMenuHandler handler;
        if (auto handle = b.handle_of(label)) {
            std::lock_guard guard(subclass_lock);
            auto it = subclassed.find(*handle);
            if (it != subclassed.end()) {
                handler = it->second.handler;
            }
        }
        answer(handler ? handler(space) : false);
    });
    if (!posted) {
        answer(false);
    }
}

bool post_to_main(std::function<void()> work) {
    return on_main([work = std::move(work)](HeadlessBackend&) { work(); });
}

} // namespace zilk::shell::headless

namespace zilk::shell {

std::unique_ptr<Backend> make_platform_backend() {
    return std::make_unique<headless::HeadlessBackend>();
}

void subclass_window(NativeWindow window, KeyMenuHandler handler) {
    std::lock_guard guard(headless::subclass_lock);
    headless::subclassed.try_emplace(window.value, headless::SubclassEntry{std::move(handler)});
}

} // namespace zilk::shell
