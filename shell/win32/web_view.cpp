#include "shell/win32/web_view.hpp"

#include "base/files.hpp"
#include "platform/clock.hpp"
#include "platform/environment.hpp"
#include "platform/log.hpp"
#include "platform/win32/wide.hpp"
#include "shell/page_channel.hpp"
#include "shell/page_interface.hpp"
#include "shell/web_view_failures.hpp"
#include "shell/web_view_runtime.hpp"
#include "shell/win32/web_view_com.hpp"

#include <atomic>
#include <filesystem>
#include <vector>
#include <windows.h>

#include <shlwapi.h>

namespace zilk::shell {

namespace {

// A COM object whose one method forwards to a function.
template <class Interface, class... Args> class Handler final : public Interface {
public:
    using Function = std::function<HRESULT(Args...)>;
    Handler(const IID& iid, Function f) : iid_(iid), f_(std::move(f)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, iid_)) {
            *out = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        ULONG left = --refs_;
        if (left == 0) {
            delete this;
        }
        return left;
    }
    HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return f_(args...); }

private:
    IID iid_;
    Function f_;
    std::atomic<ULONG> refs_{1};
};

// Releases a COM pointer when it goes out of scope.
template <class T> struct Held {
    T* p = nullptr;
    Held() = default;
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held() {
        if (p) {
            p->Release();
        }
    }
    T** out() { return &p; }
    T* operator->() const { return p; }
    explicit operator bool() const { return p != nullptr; }
};

std::string hresult_text(HRESULT hr) {
    return platform::system_error_text(static_cast<unsigned long>(hr));
}

// Takes a string the web view allocated and frees it.
std::string take_string(LPWSTR text) {
    if (!text) {
        return {};
    }
    std::string value = platform::narrow(text);
    CoTaskMemFree(text);
    return value;
}

// Where the runtime's installer puts it when the registry names no folder: under the 32-bit
// program files for every user, under the user's local application data for one.
std::string default_runtime_folder(RegistryRoot root) {
    auto base = platform::environment_variable(
        root == RegistryRoot::local_machine ? "ProgramFiles(x86)" : "LOCALAPPDATA");
    if (!base || base->empty()) {
        return {};
    }
    return *base + "\\Microsoft\\EdgeWebView\\Application";
}

std::wstring response_headers(const PageResponse& response) {
    std::string headers = "Content-Type: " + response.content_type + "\r\nCache-Control: no-store";
    if (response.content_security_policy) {
        headers += "\r\nContent-Security-Policy: " + *response.content_security_policy;
    }
    return platform::widen(headers);
}

} // namespace

Result<RuntimeLibrary> find_runtime_library() {
    auto runtime = installed_web_view_runtime();
    if (!runtime) {
        return fail("the system web view runtime is not installed");
    }
    if (runtime->location.empty()) {
        runtime->location = default_runtime_folder(runtime->root);
    }
    auto path = web_view_library_path(*runtime);
    if (!path) {
        return fail(path.error());
    }
    return RuntimeLibrary{runtime->version, *path};
}

struct WebViews::Page {
    std::string label;
    WindowOptions options;
    wv::ICoreWebView2Controller* controller = nullptr;
    wv::ICoreWebView2* view = nullptr;
    bool focus_when_ready = false;
    bool visible = true;
    unsigned generation = 0; // of the environment it belongs to
    std::string error;       // why this page will never be there, or is gone
    std::vector<ControllerWork> waiting;
    PageHang hang;
};

WebViews::WebViews(BackendHost& host, EventLoop& loop, std::string identifier)
    : host_(host), loop_(loop), identifier_(std::move(identifier)),
      alive_(std::make_shared<bool>(true)) {}

WebViews::~WebViews() {
    for (auto& [window, page] : pages_) {
        if (page->view) {
            page->view->Release();
        }
        if (page->controller) {
            page->controller->Close();
            page->controller->Release();
        }
    }
    if (environment_) {
        environment_->Release();
    }
    // The library stays loaded: the runtime's threads may still call into it.
}

Result<void> WebViews::start_environment(const WindowOptions& options) {
    if (!environment_error_.empty()) {
        return fail(environment_error_);
    }
    // The pages' storage lives in the folder the window names, or in the program's own folder
    // of the local application data. One environment serves every window of the process.
    auto storage_folder = [&]() -> Result<std::filesystem::path> {
        if (!options.storage_folder.empty()) {
            return path_from_utf8(options.storage_folder);
        }
        if (identifier_.empty()) {
            return fail("the program names no folder for its pages' storage");
        }
        return platform::local_app_data_folder() / identifier_;
    };
    if (environment_ || starting_) {
        auto folder = storage_folder();
        if (!folder) {
            return fail(folder.error());
        }
        if (folder->wstring() != storage_folder_) {
            return fail("the pages' storage is kept in " + platform::narrow(storage_folder_) +
                        " already, not in " + path_to_utf8(*folder));
        }
        return {};
    }
    // The library is loaded once; an environment whose browser ended is started anew from it.
    if (!create_environment_) {
        auto runtime = find_runtime_library();
        if (!runtime) {
            return fail(environment_error_ = runtime.error());
        }
        library_ = LoadLibraryW(platform::widen(runtime->path).c_str());
        if (!library_) {
            return fail(environment_error_ = "cannot load the web view runtime " +
                                             runtime->version + ": " +
                                             platform::system_error_text(GetLastError()));
        }
        auto* entry =
            reinterpret_cast<void*>(GetProcAddress(library_, wv::create_environment_entry));
        if (!entry) {
            return fail(environment_error_ = "the web view runtime " + runtime->version +
                                             " cannot be started: it has no environment entry");
        }
        runtime_version_ = runtime->version;
        create_environment_ = entry;
    }
    auto entry = reinterpret_cast<wv::CreateEnvironmentEntry>(create_environment_);
    auto folder = storage_folder();
    if (!folder) {
        return fail(folder.error());
    }
    std::error_code made;
    std::filesystem::create_directories(*folder, made);
    if (made) {
        return fail("cannot make the folder for the pages' storage " + path_to_utf8(*folder) +
                    ": " + platform::system_error_text(static_cast<unsigned long>(made.value())));
    }
    storage_folder_ = folder->wstring();
    std::weak_ptr<bool> alive = alive_;
    auto* handler = new Handler<wv::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                                HRESULT, wv::ICoreWebView2Environment*>(
        wv::IID_EnvironmentCompletedHandler,
        [this, alive](HRESULT result, wv::ICoreWebView2Environment* environment) {
            if (alive.lock()) {
                on_environment(result, environment);
            }
            return S_OK;
        });
    starting_ = true;
    ++environment_generation_;
    HRESULT hr = entry(true, 0, storage_folder_.c_str(), nullptr, handler);
    handler->Release();
    if (FAILED(hr)) {
        starting_ = false;
        return fail(environment_error_ = "the web view runtime " + runtime_version_ +
                                         " cannot be started: " + hresult_text(hr));
    }
    // The runtime may have answered already, and with a failure.
    if (!environment_error_.empty()) {
        return fail(environment_error_);
    }
    return {};
}

void WebViews::on_environment(long result, wv::ICoreWebView2Environment* environment) {
    starting_ = false;
    if (FAILED(result) || !environment) {
        environment_error_ = "the web view runtime cannot be started: " + hresult_text(result);
        std::vector<HWND> waiting;
        for (auto& [window, page] : pages_) {
            waiting.push_back(window);
        }
        for (HWND window : waiting) {
            fail_page(window, environment_error_);
        }
        return;
    }
    environment->AddRef();
    environment_ = environment;
    for (auto& [window, page] : pages_) {
        if (!page->controller && page->error.empty()) {
            create_controller(window);
        }
    }
}

Result<void> WebViews::attach(HWND window, const WindowOptions& options) {
    if (auto started = start_environment(options); !started) {
        return started;
    }
    auto page = std::make_unique<Page>();
    page->label = options.label;
    page->options = options;
    page->generation = environment_generation_;
    pages_[window] = std::move(page);
    if (environment_) {
        create_controller(window);
    }
    return {};
}

void WebViews::create_controller(HWND window) {
    std::weak_ptr<bool> alive = alive_;
    auto* handler = new Handler<wv::ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                                HRESULT, wv::ICoreWebView2Controller*>(
        wv::IID_ControllerCompletedHandler,
        [this, alive, window](HRESULT result, wv::ICoreWebView2Controller* controller) {
            if (alive.lock()) {
                on_controller(window, result, controller);
            }
            return S_OK;
        });
    HRESULT hr = environment_->CreateCoreWebView2Controller(window, handler);
    handler->Release();
    if (FAILED(hr)) {
        fail_page(window, "cannot make the web view: " + hresult_text(hr));
    }
}

void WebViews::fail_page(HWND window, const std::string& error) {
    auto it = pages_.find(window);
    if (it == pages_.end() || !it->second->error.empty()) {
        return;
    }
    it->second->error = error;
    std::string label = it->second->label;
    auto waiting = std::move(it->second->waiting);
    for (auto& work : waiting) {
        work(nullptr, error);
    }
    // Told from the loop rather than from inside the runtime's callback: the program may close
    // the window, which takes its page away.
    std::weak_ptr<bool> alive = alive_;
    loop_.post([this, alive, window, label, error] {
        if (alive.lock() && pages_.contains(window)) {
            host_.on_page_failed(label, "cannot show the page: " + error);
        }
    });
}

void WebViews::on_controller(HWND window, long result, wv::ICoreWebView2Controller* controller) {
    auto it = pages_.find(window);
    if (it == pages_.end() || !it->second->error.empty()) {
        return; // the window went away meanwhile, or its page was given up on
    }
    if (FAILED(result) || !controller) {
        fail_page(window, "cannot make the web view: " + hresult_text(result));
        return;
    }
    Page& page = *it->second;
    wv::ICoreWebView2* view = nullptr;
    if (HRESULT hr = controller->get_CoreWebView2(&view); FAILED(hr) || !view) {
        fail_page(window, "the web view has no page: " + hresult_text(hr));
        return;
    }
    controller->AddRef();
    page.controller = controller;
    page.view = view;
    if (!page.visible) {
        controller->put_IsVisible(FALSE);
    }

    // What shows until the page paints: nothing in a transparent window, else its colour.
    if (page.options.transparent || page.options.background) {
        auto c = page.options.background.value_or(Colour{});
        wv::Color colour = page.options.transparent ? wv::Color{0, 0, 0, 0}
                                                    : wv::Color{255, c.red, c.green, c.blue};
        Held<wv::ICoreWebView2Controller2> controller2;
        if (SUCCEEDED(controller->QueryInterface(wv::IID_ICoreWebView2Controller2,
                                                 reinterpret_cast<void**>(controller2.out())))) {
            controller2->put_DefaultBackgroundColor(colour);
        }
    }
    // The page's own drag regions (CSS `app-region: drag`) move the window where the runtime
    // supports them; elsewhere the window's hit test of its title strip does. Set before the
    // first navigation, which is when it takes effect.
    if (page.options.title_strip) {
        Held<wv::ICoreWebView2Settings> settings;
        Held<wv::ICoreWebView2Settings9> settings9;
        if (SUCCEEDED(view->get_Settings(settings.out())) && settings &&
            SUCCEEDED(settings->QueryInterface(wv::IID_ICoreWebView2Settings9,
                                               reinterpret_cast<void**>(settings9.out()))) &&
            settings9) {
            settings9->put_IsNonClientRegionSupportEnabled(TRUE);
        }
    }
    fit(window);

    // The page interface and the window's own start script run before the page's scripts.
    view->AddScriptToExecuteOnDocumentCreated(
        platform::widen(web_view_page_interface_script()).c_str(), nullptr);
    if (!page.options.initialization_script.empty()) {
        view->AddScriptToExecuteOnDocumentCreated(
            platform::widen(page.options.initialization_script).c_str(), nullptr);
    }

    std::weak_ptr<bool> alive = alive_;
    wv::EventRegistrationToken token{};
    auto* on_message =
        new Handler<wv::ICoreWebView2WebMessageReceivedEventHandler, wv::ICoreWebView2*,
                    wv::ICoreWebView2WebMessageReceivedEventArgs*>(
            wv::IID_WebMessageReceivedEventHandler,
            [this, alive, window](wv::ICoreWebView2*,
                                  wv::ICoreWebView2WebMessageReceivedEventArgs* args) {
                if (!alive.lock() || !pages_.contains(window)) {
                    return S_OK;
                }
                pages_[window]->hang.answered();
                LPWSTR source = nullptr;
                LPWSTR text = nullptr;
                args->get_Source(&source);
                std::string document = take_string(source);
                // A message that is no string is no call of the page interface.
                if (FAILED(args->TryGetWebMessageAsString(&text))) {
                    return S_OK;
                }
                dispatch_page_message(
                    host_, pages_[window]->label, take_string(text), document,
                    [this, window](std::string message) { send(window, std::move(message)); });
                return S_OK;
            });
    view->add_WebMessageReceived(on_message, &token);
    on_message->Release();

    view->AddWebResourceRequestedFilter(platform::widen(page_request_filter()).c_str(),
                                        wv::web_resource_context_all);
    auto* on_request =
        new Handler<wv::ICoreWebView2WebResourceRequestedEventHandler, wv::ICoreWebView2*,
                    wv::ICoreWebView2WebResourceRequestedEventArgs*>(
            wv::IID_WebResourceRequestedEventHandler,
            [this, alive](wv::ICoreWebView2*,
                          wv::ICoreWebView2WebResourceRequestedEventArgs* args) {
                if (!alive.lock() || !environment_) {
                    return S_OK;
                }
                Held<wv::ICoreWebView2WebResourceRequest> request;
                LPWSTR uri = nullptr;
                if (FAILED(args->get_Request(request.out())) || FAILED(request->get_Uri(&uri))) {
                    return S_OK;
                }
                std::string url = take_string(uri);
                if (!is_own_origin(url)) {
                    return S_OK;
                }
                std::string path = url.substr(page_origin.size());
                PageResponse page = host_.serve_page(PageRequest{path.empty() ? "/" : path});
                IStream* body = SHCreateMemStream(reinterpret_cast<const BYTE*>(page.body.data()),
                                                  static_cast<UINT>(page.body.size()));
                Held<wv::ICoreWebView2WebResourceResponse> response;
                environment_->CreateWebResourceResponse(
                    body, page.status, page.status == 200 ? L"OK" : L"Error",
                    response_headers(page).c_str(), response.out());
                if (body) {
                    body->Release();
                }
                if (response) {
                    args->put_Response(response.p);
                }
                return S_OK;
            });
    view->add_WebResourceRequested(on_request, &token);
    on_request->Release();

    if (auto watched = watch_page(window, view); !watched) {
        fail_page(window, watched.error());
        return;
    }
    if (HRESULT hr = view->Navigate(platform::widen(page_url(page.options.page)).c_str());
        FAILED(hr)) {
        fail_page(window, "the web view cannot load the page: " + hresult_text(hr));
        return;
    }
    if (page.focus_when_ready) {
        controller->MoveFocus(wv::move_focus_programmatic);
    }
    auto waiting = std::move(page.waiting);
    for (auto& work : waiting) {
        work(controller, "");
    }
}

Result<void> WebViews::watch_page(HWND window, wv::ICoreWebView2* view) {
    std::weak_ptr<bool> alive = alive_;
    wv::EventRegistrationToken token{};
    auto* on_completed =
        new Handler<wv::ICoreWebView2NavigationCompletedEventHandler, wv::ICoreWebView2*,
                    wv::ICoreWebView2NavigationCompletedEventArgs*>(
            wv::IID_NavigationCompletedEventHandler,
            [this, alive, window](wv::ICoreWebView2*,
                                  wv::ICoreWebView2NavigationCompletedEventArgs* args) {
                BOOL success = FALSE;
                int status = 0;
                if (alive.lock() && SUCCEEDED(args->get_IsSuccess(&success))) {
                    if (!success) {
                        args->get_WebErrorStatus(&status);
                    }
                    on_navigation_completed(window, success != FALSE, status);
                }
                return S_OK;
            });
    HRESULT hr = view->add_NavigationCompleted(on_completed, &token);
    on_completed->Release();
    if (FAILED(hr)) {
        return fail("the web view cannot tell when its page has loaded: " + hresult_text(hr));
    }
    auto* on_failed = new Handler<wv::ICoreWebView2ProcessFailedEventHandler, wv::ICoreWebView2*,
                                  wv::ICoreWebView2ProcessFailedEventArgs*>(
        wv::IID_ProcessFailedEventHandler,
        [this, alive, window](wv::ICoreWebView2*, wv::ICoreWebView2ProcessFailedEventArgs* args) {
            int kind = -1;
            if (alive.lock() && SUCCEEDED(args->get_ProcessFailedKind(&kind))) {
                on_process_failed(window, kind);
            }
            return S_OK;
        });
    hr = view->add_ProcessFailed(on_failed, &token);
    on_failed->Release();
    if (FAILED(hr)) {
        return fail("the web view cannot tell when its browser fails: " + hresult_text(hr));
    }
    return {};
}

void WebViews::on_navigation_completed(HWND window, bool success, int web_error_status) {
    auto it = pages_.find(window);
    if (it == pages_.end()) {
        return;
    }
    it->second->hang.answered();
    if (!it->second->error.empty()) {
        return;
    }
    if (success) {
        host_.on_page_loaded(it->second->label);
    } else if (auto failure = navigation_failure(web_error_status)) {
        fail_page(window, *failure);
    }
}

void WebViews::on_process_failed(HWND window, int kind) {
    auto it = pages_.find(window);
    if (it == pages_.end()) {
        return;
    }
    if (auto line = it->second->hang.process_failed(it->second->label, kind)) {
        platform::write_log_line(*line);
    }
    ProcessFailure failure = process_failure(kind);
    if (failure.reach == ProcessFailureReach::page) {
        fail_page(window, failure.reason);
        return;
    }
    if (failure.reach != ProcessFailureReach::environment) {
        return;
    }
    // The browser took its environment and every page in it along; a window made from now on
    // starts a new one.
    unsigned generation = it->second->generation;
    if (generation == environment_generation_ && environment_) {
        environment_->Release();
        environment_ = nullptr;
    }
    std::vector<HWND> gone;
    for (auto& [other, page] : pages_) {
        if (page->generation == generation) {
            gone.push_back(other);
        }
    }
    for (HWND other : gone) {
        fail_page(other, failure.reason);
    }
}

void WebViews::detach(HWND window) {
    auto it = pages_.find(window);
    if (it == pages_.end()) {
        return;
    }
    auto page = std::move(it->second);
    pages_.erase(it);
    for (auto& work : page->waiting) {
        work(nullptr, "the window is gone");
    }
    if (page->view) {
        page->view->Release();
    }
    if (page->controller) {
        page->controller->Close();
        page->controller->Release();
    }
}

void WebViews::fit(HWND window) {
    auto it = pages_.find(window);
    if (it == pages_.end() || !it->second->controller) {
        return;
    }
    RECT client{};
    GetClientRect(window, &client);
    it->second->controller->put_Bounds(client);
}

void WebViews::focus(HWND window) {
    auto it = pages_.find(window);
    if (it == pages_.end()) {
        return;
    }
    if (it->second->controller) {
        it->second->controller->MoveFocus(wv::move_focus_programmatic);
    } else {
        it->second->focus_when_ready = true;
    }
}

void WebViews::set_visible(HWND window, bool visible) {
    auto it = pages_.find(window);
    if (it == pages_.end()) {
        return;
    }
    Page& page = *it->second;
    bool changed = page.visible != visible;
    page.visible = visible;
    if (!page.controller) {
        return; // the page comes later, and is made hidden then if need be
    }
    // The browser tells the page of the change but not when it was, and may tell it after keys
    // typed at the next show: the page hears when from here, over its channel, at once.
    int64_t at = platform::precise_unix_time_ms();
    page.controller->put_IsVisible(visible ? TRUE : FALSE);
    if (changed) {
        page.view->PostWebMessageAsString(platform::widen(window_message(visible, at)).c_str());
    }
}

void WebViews::send(HWND window, std::string message) {
    std::weak_ptr<bool> alive = alive_;
    loop_.post([this, alive, window, message = std::move(message)] {
        if (!alive.lock()) {
            return;
        }
        auto it = pages_.find(window);
        if (it != pages_.end() && it->second->view) {
            it->second->view->PostWebMessageAsString(platform::widen(message).c_str());
        }
    });
}

void WebViews::with_controller(HWND window, ControllerWork work) {
    auto it = pages_.find(window);
    if (it == pages_.end()) {
        work(nullptr, "the window shows no page");
    } else if (it->second->controller) {
        work(it->second->controller, "");
    } else if (!it->second->error.empty()) {
        work(nullptr, it->second->error);
    } else {
        it->second->waiting.push_back(std::move(work));
    }
}

Result<bool> turn_off_browser_shortcuts(wv::ICoreWebView2Controller* controller) {
    Held<wv::ICoreWebView2> view;
    if (HRESULT hr = controller->get_CoreWebView2(view.out()); FAILED(hr) || !view) {
        return fail("no web view: " + hresult_text(hr));
    }
    Held<wv::ICoreWebView2Settings> settings;
    if (HRESULT hr = view->get_Settings(settings.out()); FAILED(hr) || !settings) {
        return fail("no web view settings: " + hresult_text(hr));
    }
    Held<wv::ICoreWebView2Settings3> settings3;
    if (HRESULT hr = settings->QueryInterface(wv::IID_ICoreWebView2Settings3,
                                              reinterpret_cast<void**>(settings3.out()));
        FAILED(hr) || !settings3) {
        return fail("the web view runtime has no browser key setting: " + hresult_text(hr));
    }
    if (HRESULT hr = settings3->put_AreBrowserAcceleratorKeysEnabled(FALSE); FAILED(hr)) {
        return fail(hresult_text(hr));
    }
    BOOL enabled = TRUE;
    if (HRESULT hr = settings3->get_AreBrowserAcceleratorKeysEnabled(&enabled); FAILED(hr)) {
        return fail(hresult_text(hr));
    }
    return enabled != FALSE;
}

} // namespace zilk::shell
