// A stand-in for the system web view runtime's library, for the Wine tests: no web view runtime
// runs under Wine, so this one plays the runtime's part over the adapter's own declarations of
// its interfaces, as far as the adapter uses them. Placed where the registry names the runtime,
// it answers the way the environment variables tell it to:
//   ZILK_FAKE_WEB_VIEW         `environment-fails`: the environment fails, after the call returned
//                              `controller-fails`: the web view fails, after its window exists
//                              `navigate-fails`: the web view refuses to load the page
//                              `navigation-fails`: the page's navigation ends without success
//                              `browser-fails`, `render-fails`: the page loads and makes its
//                              calls; then, at the first message it hears after its last call
//                              (at once when it makes none), the page's own process ends, or
//                              the browser process does, once every page of the environment
//                              has got so far, taking them all along. Only the first
//                              environment of the process fails so: a page made again
//                              afterwards stays.
//                              `hangs`: the page loads and makes its calls; then its process is
//                              reported unresponsive three times, the page answers (a call of its
//                              own), and it is reported unresponsive twice more; the record
//                              counts the reports of every page under `unresponsive`
//                              `page`, or anything else: a web view whose page loads and makes
//                              the calls below
//   ZILK_FAKE_WEB_VIEW_CALLS   page commands the page invokes in turn once it has loaded, each
//                              after the answer to the one before, comma-separated
//   ZILK_FAKE_WEB_VIEW_RECORD  file that gets, as JSON and after every step, what the program
//                              asked of the runtime: the storage folder, the background colour,
//                              the non-client regions, the address loaded, the answers to the
//                              calls, whether the window was visible as each call went out and
//                              when its browser failed, how many environments were started, and
//                              under `visibility` each time a page was told whether it shows:
//                              its address, what it was told and whether its window showed then,
//                              and under `windowMessages` each message of its window's change
//                              posted to a page: its address, the message's `window` and
//                              whether its window showed then
// Like the runtime, it answers every request later, from the calling thread's message loop.
#include "base/files.hpp"
#include "base/json.hpp"
#include "platform/environment.hpp"
#include "platform/win32/wide.hpp"
#include "shell/win32/web_view_com.hpp"

#include <atomic>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>
#include <windows.h>

using namespace zilk;
using namespace zilk::shell::wv;

namespace {

#define FAKE_SLOT(name)                                                                            \
    HRESULT STDMETHODCALLTYPE name() override {                                                    \
        return E_NOTIMPL;                                                                          \
    }

Json record = Json::object();

void save_record() {
    auto file = platform::environment_variable("ZILK_FAKE_WEB_VIEW_RECORD");
    if (file) {
        (void)write_file(path_from_utf8(*file), to_compact_json(record));
    }
}

// Runs work from the thread's message loop, as the runtime runs its completion handlers.
std::map<UINT_PTR, std::function<void()>> pending;

void CALLBACK run_pending(HWND, UINT, UINT_PTR id, DWORD) {
    KillTimer(nullptr, id);
    auto it = pending.find(id);
    if (it == pending.end()) {
        return;
    }
    auto work = std::move(it->second);
    pending.erase(it);
    work();
}

void later(std::function<void()> work) {
    UINT_PTR id = SetTimer(nullptr, 0, 0, &run_pending);
    pending[id] = std::move(work);
}

std::string mode() {
    return platform::environment_variable("ZILK_FAKE_WEB_VIEW").value_or("");
}

LPWSTR task_string(const std::wstring& text) {
    auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
    wcscpy(copy, text.c_str());
    return copy;
}

template <class Interface> class Object : public Interface {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (IsEqualIID(iid, IID_IUnknown) || answers(iid)) {
            *out = this;
            this->AddRef();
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
    virtual ~Object() = default;

protected:
    virtual bool answers(REFIID) const { return false; }

private:
    std::atomic<ULONG> refs_{1};
};

class Settings final : public Object<ICoreWebView2Settings9> {
public:
    FAKE_SLOT(get_IsScriptEnabled)
    FAKE_SLOT(put_IsScriptEnabled)
    FAKE_SLOT(get_IsWebMessageEnabled)
    FAKE_SLOT(put_IsWebMessageEnabled)
    FAKE_SLOT(get_AreDefaultScriptDialogsEnabled)
    FAKE_SLOT(put_AreDefaultScriptDialogsEnabled)
    FAKE_SLOT(get_IsStatusBarEnabled)
    FAKE_SLOT(put_IsStatusBarEnabled)
    FAKE_SLOT(get_AreDevToolsEnabled)
    FAKE_SLOT(put_AreDevToolsEnabled)
    FAKE_SLOT(get_AreDefaultContextMenusEnabled)
    FAKE_SLOT(put_AreDefaultContextMenusEnabled)
    FAKE_SLOT(get_AreHostObjectsAllowed)
    FAKE_SLOT(put_AreHostObjectsAllowed)
    FAKE_SLOT(get_IsZoomControlEnabled)
    FAKE_SLOT(put_IsZoomControlEnabled)
    FAKE_SLOT(get_IsBuiltInErrorPageEnabled)
    FAKE_SLOT(put_IsBuiltInErrorPageEnabled)
    FAKE_SLOT(get_UserAgent)
    FAKE_SLOT(put_UserAgent)
    HRESULT STDMETHODCALLTYPE get_AreBrowserAcceleratorKeysEnabled(BOOL* enabled) override {
        *enabled = accelerators_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_AreBrowserAcceleratorKeysEnabled(BOOL enabled) override {
        accelerators_ = enabled;
        return S_OK;
    }
    FAKE_SLOT(get_IsPasswordAutosaveEnabled)
    FAKE_SLOT(put_IsPasswordAutosaveEnabled)
    FAKE_SLOT(get_IsGeneralAutofillEnabled)
    FAKE_SLOT(put_IsGeneralAutofillEnabled)
    FAKE_SLOT(get_IsPinchZoomEnabled)
    FAKE_SLOT(put_IsPinchZoomEnabled)
    FAKE_SLOT(get_IsSwipeNavigationEnabled)
    FAKE_SLOT(put_IsSwipeNavigationEnabled)
    FAKE_SLOT(get_HiddenPdfToolbarItems)
    FAKE_SLOT(put_HiddenPdfToolbarItems)
    FAKE_SLOT(get_IsReputationCheckingRequired)
    FAKE_SLOT(put_IsReputationCheckingRequired)
    HRESULT STDMETHODCALLTYPE get_IsNonClientRegionSupportEnabled(BOOL* enabled) override {
        *enabled = record.value("nonClientRegions", false);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_IsNonClientRegionSupportEnabled(BOOL enabled) override {
        record["nonClientRegions"] = enabled != FALSE;
        save_record();
        return S_OK;
    }

protected:
    bool answers(REFIID iid) const override {
        return IsEqualIID(iid, IID_ICoreWebView2Settings3) ||
               IsEqualIID(iid, IID_ICoreWebView2Settings9);
    }

private:
    BOOL accelerators_ = TRUE;
};

class MessageArgs final : public Object<ICoreWebView2WebMessageReceivedEventArgs> {
public:
    explicit MessageArgs(std::wstring message) : message_(std::move(message)) {}
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) override {
        *source = task_string(L"https://zilk.localhost/index.html");
        return S_OK;
    }
    FAKE_SLOT(get_WebMessageAsJson)
    HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* message) override {
        *message = task_string(message_);
        return S_OK;
    }

private:
    std::wstring message_;
};

class NavigationArgs final : public Object<ICoreWebView2NavigationCompletedEventArgs> {
public:
    NavigationArgs(BOOL success, int status) : success_(success), status_(status) {}
    HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* success) override {
        *success = success_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_WebErrorStatus(int* status) override {
        *status = status_;
        return S_OK;
    }
    FAKE_SLOT(get_NavigationId)

private:
    BOOL success_;
    int status_;
};

class ProcessFailedArgs final : public Object<ICoreWebView2ProcessFailedEventArgs> {
public:
    explicit ProcessFailedArgs(int kind) : kind_(kind) {}
    HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(int* kind) override {
        *kind = kind_;
        return S_OK;
    }

private:
    int kind_;
};

constexpr int unexpected_error = 16;      // COREWEBVIEW2_WEB_ERROR_STATUS_UNEXPECTED_ERROR
constexpr int browser_process_exited = 0; // COREWEBVIEW2_PROCESS_FAILED_KIND_...
constexpr int render_process_exited = 1;
constexpr int render_process_unresponsive = 2;

class View;
std::set<View*> views;                    // the live ones
std::map<int, int> controllers_requested; // by environment

class View final : public Object<ICoreWebView2> {
public:
    View(HWND parent, int environment) : parent_(parent), environment_(environment) {
        views.insert(this);
        auto calls = platform::environment_variable("ZILK_FAKE_WEB_VIEW_CALLS").value_or("");
        for (size_t at = 0; at < calls.size();) {
            size_t comma = calls.find(',', at);
            calls_.push_back(calls.substr(at, comma == std::string::npos ? comma : comma - at));
            at = comma == std::string::npos ? calls.size() : comma + 1;
        }
    }
    ~View() override {
        views.erase(this);
        for (IUnknown* handler :
             {static_cast<IUnknown*>(on_message_), static_cast<IUnknown*>(on_completed_),
              static_cast<IUnknown*>(on_failed_)}) {
            if (handler) {
                handler->Release();
            }
        }
    }

    HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override {
        *settings = new Settings;
        return S_OK;
    }
    FAKE_SLOT(get_Source)
    HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
        address_ = platform::narrow(uri);
        record["navigated"] = address_;
        save_record();
        if (mode() == "navigate-fails") {
            return E_INVALIDARG;
        }
        later_here([this] {
            bool loads = mode() != "navigation-fails";
            if (on_completed_) {
                auto* args = new NavigationArgs(loads, loads ? 0 : unexpected_error);
                on_completed_->Invoke(this, args);
                args->Release();
            }
            if (loads) {
                next_call();
            }
        });
        return S_OK;
    }
    FAKE_SLOT(NavigateToString)
    FAKE_SLOT(add_NavigationStarting)
    FAKE_SLOT(remove_NavigationStarting)
    FAKE_SLOT(add_ContentLoading)
    FAKE_SLOT(remove_ContentLoading)
    FAKE_SLOT(add_SourceChanged)
    FAKE_SLOT(remove_SourceChanged)
    FAKE_SLOT(add_HistoryChanged)
    FAKE_SLOT(remove_HistoryChanged)
    HRESULT STDMETHODCALLTYPE
    add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* handler,
                            EventRegistrationToken* token) override {
        handler->AddRef();
        on_completed_ = handler;
        token->value = 3;
        return S_OK;
    }
    FAKE_SLOT(remove_NavigationCompleted)
    FAKE_SLOT(add_FrameNavigationStarting)
    FAKE_SLOT(remove_FrameNavigationStarting)
    FAKE_SLOT(add_FrameNavigationCompleted)
    FAKE_SLOT(remove_FrameNavigationCompleted)
    FAKE_SLOT(add_ScriptDialogOpening)
    FAKE_SLOT(remove_ScriptDialogOpening)
    FAKE_SLOT(add_PermissionRequested)
    FAKE_SLOT(remove_PermissionRequested)
    HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* handler,
                                                EventRegistrationToken* token) override {
        handler->AddRef();
        on_failed_ = handler;
        token->value = 4;
        return S_OK;
    }
    FAKE_SLOT(remove_ProcessFailed)
    HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(LPCWSTR, IUnknown*) override {
        record["scripts"] = record.value("scripts", 0) + 1;
        return S_OK;
    }
    FAKE_SLOT(RemoveScriptToExecuteOnDocumentCreated)
    FAKE_SLOT(ExecuteScript)
    FAKE_SLOT(CapturePreview)
    FAKE_SLOT(Reload)
    FAKE_SLOT(PostWebMessageAsJson)
    HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR message) override {
        auto answer = parse_json(platform::narrow(message));
        if (answer && answer->is_object() && answer->contains("window")) {
            // What the page hears of its window's changes besides its browser's word.
            record["windowMessages"].push_back(
                {{"page", address_},
                 {"window", (*answer)["window"]},
                 {"windowVisible", IsWindowVisible(parent_) != FALSE}});
            save_record();
            return S_OK;
        }
        if (!answer || !answer->is_object() || !answer->contains("id")) {
            // An event, not an answer: it only counts once the page has made its calls.
            if (next_ >= calls_.size()) {
                later_here([this] { fail_if_told(); });
            }
            return S_OK;
        }
        record["answers"].push_back(*answer);
        save_record();
        later_here([this] { next_call(); });
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE
    add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                           EventRegistrationToken* token) override {
        handler->AddRef();
        on_message_ = handler;
        token->value = 1;
        return S_OK;
    }
    FAKE_SLOT(remove_WebMessageReceived)
    FAKE_SLOT(CallDevToolsProtocolMethod)
    FAKE_SLOT(get_BrowserProcessId)
    FAKE_SLOT(get_CanGoBack)
    FAKE_SLOT(get_CanGoForward)
    FAKE_SLOT(GoBack)
    FAKE_SLOT(GoForward)
    FAKE_SLOT(GetDevToolsProtocolEventReceiver)
    FAKE_SLOT(Stop)
    FAKE_SLOT(add_NewWindowRequested)
    FAKE_SLOT(remove_NewWindowRequested)
    FAKE_SLOT(add_DocumentTitleChanged)
    FAKE_SLOT(remove_DocumentTitleChanged)
    FAKE_SLOT(get_DocumentTitle)
    FAKE_SLOT(AddHostObjectToScript)
    FAKE_SLOT(RemoveHostObjectFromScript)
    FAKE_SLOT(OpenDevToolsWindow)
    FAKE_SLOT(add_ContainsFullScreenElementChanged)
    FAKE_SLOT(remove_ContainsFullScreenElementChanged)
    FAKE_SLOT(get_ContainsFullScreenElement)
    HRESULT STDMETHODCALLTYPE add_WebResourceRequested(
        ICoreWebView2WebResourceRequestedEventHandler*, EventRegistrationToken* token) override {
        token->value = 2;
        return S_OK;
    }
    FAKE_SLOT(remove_WebResourceRequested)
    HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR, int) override { return S_OK; }
    FAKE_SLOT(RemoveWebResourceRequestedFilter)
    FAKE_SLOT(add_WindowCloseRequested)
    FAKE_SLOT(remove_WindowCloseRequested)

    const std::string& address() const { return address_; }

private:
    // Runs work from the message loop with this view kept alive until then.
    void later_here(std::function<void()> work) {
        AddRef();
        later([this, work = std::move(work)] {
            work();
            Release();
        });
    }

    // The page's next call, as its page interface posts it; with none left, the failure the
    // environment asks for.
    void next_call() {
        if (next_ >= calls_.size()) {
            fail_if_told();
            return;
        }
        if (!on_message_) {
            return;
        }
        record["visible"].push_back(IsWindowVisible(parent_) != FALSE);
        save_record();
        Json call{{"id", static_cast<int>(next_) + 1},
                  {"command", calls_[next_]},
                  {"args", Json::object()}};
        ++next_;
        auto* args = new MessageArgs(platform::widen(to_compact_json(call)));
        on_message_->Invoke(this, args);
        args->Release();
    }

    void fail_if_told() {
        std::string how = mode();
        if (how == "hangs") {
            if (!hanging_) {
                hanging_ = true;
                hang(0);
            }
            return;
        }
        if (failed_ || environment_ != 1 || (how != "browser-fails" && how != "render-fails")) {
            return;
        }
        if (how == "render-fails") {
            raise_process_failed(render_process_exited);
            return;
        }
        // The browser's end waits for every page of its environment, and reaches them all.
        ready_ = true;
        std::vector<View*> reached;
        for (View* view : views) {
            if (view->environment_ == environment_ && view->ready_) {
                view->AddRef();
                reached.push_back(view);
            }
        }
        if (static_cast<int>(reached.size()) < controllers_requested[environment_]) {
            for (View* view : reached) {
                view->Release();
            }
            return;
        }
        for (View* view : reached) {
            view->raise_process_failed(browser_process_exited);
            view->Release();
        }
    }

    // The runtime reports a hanging page again and again, one report per turn of the loop here;
    // the page answers between the third and the fourth.
    void hang(int report) {
        if (report == 5) {
            return;
        }
        if (report == 3 && on_message_) {
            auto* args = new MessageArgs(LR"({"id":1000,"command":"fake_page_answers","args":{}})");
            on_message_->Invoke(this, args);
            args->Release();
        }
        if (on_failed_) {
            auto* args = new ProcessFailedArgs(render_process_unresponsive);
            on_failed_->Invoke(this, args);
            args->Release();
        }
        record["unresponsive"] = record.value("unresponsive", 0) + 1;
        save_record();
        later_here([this, report] { hang(report + 1); });
    }

    void raise_process_failed(int kind) {
        if (failed_) {
            return;
        }
        failed_ = true;
        record["visibleWhenFailed"] = IsWindowVisible(parent_) != FALSE;
        save_record();
        if (on_failed_) {
            auto* args = new ProcessFailedArgs(kind);
            on_failed_->Invoke(this, args);
            args->Release();
        }
    }

    HWND parent_;
    std::string address_;
    int environment_; // 1 for the process's first
    std::vector<std::string> calls_;
    size_t next_ = 0;
    bool ready_ = false; // for its browser to end
    bool failed_ = false;
    bool hanging_ = false; // `hangs`: its reports have begun
    ICoreWebView2WebMessageReceivedEventHandler* on_message_ = nullptr;
    ICoreWebView2NavigationCompletedEventHandler* on_completed_ = nullptr;
    ICoreWebView2ProcessFailedEventHandler* on_failed_ = nullptr;
};

class Controller final : public Object<ICoreWebView2Controller2> {
public:
    Controller(HWND parent, int environment)
        : parent_(parent), view_(new View(parent, environment)) {}
    ~Controller() override { view_->Release(); }

    HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* visible) override {
        *visible = visible_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override {
        visible_ = visible;
        record["visibility"].push_back({{"page", view_->address()},
                                        {"visible", visible != FALSE},
                                        {"windowVisible", IsWindowVisible(parent_) != FALSE}});
        save_record();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) override {
        *bounds = bounds_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override {
        bounds_ = bounds;
        return S_OK;
    }
    FAKE_SLOT(get_ZoomFactor)
    FAKE_SLOT(put_ZoomFactor)
    FAKE_SLOT(add_ZoomFactorChanged)
    FAKE_SLOT(remove_ZoomFactorChanged)
    FAKE_SLOT(SetBoundsAndZoomFactor)
    HRESULT STDMETHODCALLTYPE MoveFocus(int) override { return S_OK; }
    FAKE_SLOT(add_MoveFocusRequested)
    FAKE_SLOT(remove_MoveFocusRequested)
    FAKE_SLOT(add_GotFocus)
    FAKE_SLOT(remove_GotFocus)
    FAKE_SLOT(add_LostFocus)
    FAKE_SLOT(remove_LostFocus)
    FAKE_SLOT(add_AcceleratorKeyPressed)
    FAKE_SLOT(remove_AcceleratorKeyPressed)
    FAKE_SLOT(get_ParentWindow)
    FAKE_SLOT(put_ParentWindow)
    FAKE_SLOT(NotifyParentWindowPositionChanged)
    HRESULT STDMETHODCALLTYPE Close() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** view) override {
        view_->AddRef();
        *view = view_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_DefaultBackgroundColor(Color* colour) override {
        *colour = colour_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(Color colour) override {
        colour_ = colour;
        record["background"] = Json::array({colour.a, colour.r, colour.g, colour.b});
        save_record();
        return S_OK;
    }

protected:
    bool answers(REFIID iid) const override {
        return IsEqualIID(iid, IID_ICoreWebView2Controller2);
    }

private:
    HWND parent_;
    View* view_;
    BOOL visible_ = TRUE;
    RECT bounds_{};
    Color colour_{255, 255, 255, 255};
};

class Environment final : public Object<ICoreWebView2Environment> {
public:
    explicit Environment(int number) : number_(number) {}

    HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
        HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
        handler->AddRef();
        ++controllers_requested[number_];
        bool fails = mode() == "controller-fails";
        later([handler, parent, fails, number = number_] {
            if (fails) {
                handler->Invoke(E_FAIL, nullptr);
            } else {
                auto* controller = new Controller(parent, number);
                handler->Invoke(S_OK, controller);
                controller->Release();
            }
            handler->Release();
        });
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(
        IStream*, int, LPCWSTR, LPCWSTR, ICoreWebView2WebResourceResponse**) override {
        return E_NOTIMPL;
    }
    FAKE_SLOT(get_BrowserVersionString)
    FAKE_SLOT(add_NewBrowserVersionAvailable)
    FAKE_SLOT(remove_NewBrowserVersionAvailable)

private:
    int number_;
};

int environments_started = 0;

} // namespace

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateWebViewEnvironmentWithOptionsInternal(
    bool, int, LPCWSTR user_data_folder, IUnknown*,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    int number = ++environments_started;
    record["dataFolder"] = user_data_folder ? platform::narrow(user_data_folder) : "";
    record["environments"] = number;
    if (number == 1) {
        record["answers"] = Json::array();
        record["visible"] = Json::array();
        record["visibility"] = Json::array();
        record["windowMessages"] = Json::array();
    }
    save_record();
    handler->AddRef();
    bool fails = mode() == "environment-fails";
    later([handler, fails, number] {
        if (fails) {
            handler->Invoke(E_FAIL, nullptr);
        } else {
            auto* environment = new Environment(number);
            handler->Invoke(S_OK, environment);
            environment->Release();
        }
        handler->Release();
    });
    return S_OK;
}
