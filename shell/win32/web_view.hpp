#pragma once
// The system web view adapter: one web view per window that carries a page, filling its client
// area, with the carried pages served from the shell's origin and the page interface carried
// over the web view's message channel. Main thread only, except `send`.
#include "shell/backend.hpp"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <windows.h>

namespace zilk::shell {

namespace wv {
struct ICoreWebView2;
struct ICoreWebView2Environment;
struct ICoreWebView2Controller;
} // namespace wv

class WebViews {
public:
    WebViews(BackendHost& host, EventLoop& loop, std::string identifier);
    ~WebViews();
    WebViews(const WebViews&) = delete;
    WebViews& operator=(const WebViews&) = delete;

    // Starts the page of a new window. Fails, saying why, when the runtime cannot be found or
    // started; the page itself then comes later, once the runtime has made its web view. The
    // host hears when it has loaded (`on_page_loaded`), and, from the event loop, when it never
    // will or is gone again (`on_page_failed`): the web view cannot be made, the page cannot be
    // loaded, or the browser's process under it ends.
    Result<void> attach(HWND window, const WindowOptions& options);
    void detach(HWND window);
    void fit(HWND window);
    // Hands the keyboard focus to the page, now or as soon as it exists.
    void focus(HWND window);
    // Tells the page whether its window shows (its `visibilitychange`), now or as soon as it
    // exists: the runtime does not follow its window's hide and show by itself. A page shows
    // until told otherwise, so that a window made hidden can still draw its page before its
    // first show. A page that exists also hears over its channel when each change was, now
    // (`window_message`).
    void set_visible(HWND window, bool visible);
    // Sends one message to the window's page; any thread. Dropped while the page is not there.
    void send(HWND window, std::string message);
    // Runs `work` with the window's web view once it exists, or with the reason it never will.
    using ControllerWork = std::function<void(wv::ICoreWebView2Controller*, const std::string&)>;
    void with_controller(HWND window, ControllerWork work);

    struct Page;

private:
    Result<void> start_environment(const WindowOptions& options);
    void on_environment(long result, wv::ICoreWebView2Environment* environment);
    void create_controller(HWND window);
    void on_controller(HWND window, long result, wv::ICoreWebView2Controller* controller);
    Result<void> watch_page(HWND window, wv::ICoreWebView2* view);
    void on_navigation_completed(HWND window, bool success, int web_error_status);
    void on_process_failed(HWND window, int kind);
    void fail_page(HWND window, const std::string& error);

    BackendHost& host_;
    EventLoop& loop_;
    std::string identifier_;
    HMODULE library_ = nullptr;
    std::string runtime_version_;
    void* create_environment_ = nullptr; // the library's entry that starts an environment
    bool starting_ = false;
    // Counts the environments started: a page belongs to the one that was current when it was
    // attached, and goes with it when its browser process ends.
    unsigned environment_generation_ = 0;
    std::string environment_error_; // why no page can be shown; empty while none is known
    std::wstring storage_folder_;   // where the environment keeps the pages' storage
    wv::ICoreWebView2Environment* environment_ = nullptr;
    std::map<HWND, std::unique_ptr<Page>> pages_;
    std::shared_ptr<bool> alive_; // callbacks hold it weakly: gone once this is
};

// The installed runtime's version and its web view library, as the registry names them.
struct RuntimeLibrary {
    std::string version;
    std::string path;
};
Result<RuntimeLibrary> find_runtime_library();

// Turns the browser's own shortcut keys off in one web view and reads the setting back:
// true when they are still on.
Result<bool> turn_off_browser_shortcuts(wv::ICoreWebView2Controller* controller);

} // namespace zilk::shell
