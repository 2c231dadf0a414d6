// A stand-in for the system web view runtime's library, for the Wine tests: no web view runtime
// runs under Wine, so this one plays the runtime's part over the adapter's own declarations of
// its interfaces, as far as the adapter uses them. Placed where the registry names the runtime,
// it answers the way the environment variables tell it to:
//   ZILK_FAKE_WEB_VIEW         `environment-fails`: the environment fails, after the call returned
//                              `controller-fails`: the web view fails, after its window exists
//                              `page`: a web view whose page makes the calls below
//   ZILK_FAKE_WEB_VIEW_CALLS   page commands the page invokes in turn once it has loaded, each
//                              after the answer to the one before, comma-separated
//   ZILK_FAKE_WEB_VIEW_RECORD  file that gets, as JSON and after every step, what the program
//                              asked of the runtime: the storage folder, the background colour,
//                              the non-client regions, the address loaded, the answers to the
//                              calls, and whether the window was visible as each call went out
// Like the runtime, it answers every request later, from the calling thread's message loop.
#include "base/files.hpp"
#include "base/json.hpp"
#include "platform/environment.hpp"
#include "platform/win32/wide.hpp"
#include "shell/win32/web_view_com.hpp"

#include <atomic>
#include <functional>
#include <map>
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

class View final : public Object<ICoreWebView2> {
public:
    View(HWND parent) : parent_(parent) {
        auto calls = platform::environment_variable("ZILK_FAKE_WEB_VIEW_CALLS").value_or("");
        for (size_t at = 0; at < calls.size();) {
            size_t comma = calls.find(',', at);
            calls_.push_back(calls.substr(at, comma == std::string::npos ? comma : comma - at));
            at = comma == std::string::npos ? calls.size() : comma + 1;
        }
    }
    ~View() override {
        if (on_message_) {
            on_message_->Release();
        }
    }

    HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override {
        *settings = new Settings;
        return S_OK;
    }
    FAKE_SLOT(get_Source)
    HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
        record["navigated"] = platform::narrow(uri);
        save_record();
        later([this] { next_call(); });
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
    FAKE_SLOT(add_NavigationCompleted)
    FAKE_SLOT(remove_NavigationCompleted)
    FAKE_SLOT(add_FrameNavigationStarting)
    FAKE_SLOT(remove_FrameNavigationStarting)
    FAKE_SLOT(add_FrameNavigationCompleted)
    FAKE_SLOT(remove_FrameNavigationCompleted)
    FAKE_SLOT(add_ScriptDialogOpening)
    FAKE_SLOT(remove_ScriptDialogOpening)
    FAKE_SLOT(add_PermissionRequested)
    FAKE_SLOT(remove_PermissionRequested)
    FAKE_SLOT(add_ProcessFailed)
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
        if (!answer || !answer->is_object() || !answer->contains("id")) {
            return S_OK; // an event, not an answer
        }
        record["answers"].push_back(*answer);
        save_record();
        later([this] { next_call(); });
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

private:
    // The page's next call, as its page interface posts it.
    void next_call() {
        if (next_ >= calls_.size() || !on_message_) {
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

    HWND parent_;
    std::vector<std::string> calls_;
    size_t next_ = 0;
    ICoreWebView2WebMessageReceivedEventHandler* on_message_ = nullptr;
};

class Controller final : public Object<ICoreWebView2Controller2> {
public:
    explicit Controller(HWND parent) : view_(new View(parent)) {}
    ~Controller() override { view_->Release(); }

    HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* visible) override {
        *visible = TRUE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL) override { return S_OK; }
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
    View* view_;
    RECT bounds_{};
    Color colour_{255, 255, 255, 255};
};

class Environment final : public Object<ICoreWebView2Environment> {
public:
    HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
        HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
        handler->AddRef();
        bool fails = platform::environment_variable("ZILK_FAKE_WEB_VIEW") == "controller-fails";
        later([handler, parent, fails] {
            if (fails) {
                handler->Invoke(E_FAIL, nullptr);
            } else {
                auto* controller = new Controller(parent);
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
};

} // namespace

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateWebViewEnvironmentWithOptionsInternal(
    bool, int, LPCWSTR user_data_folder, IUnknown*,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    record["dataFolder"] = user_data_folder ? platform::narrow(user_data_folder) : "";
    record["answers"] = Json::array();
    record["visible"] = Json::array();
    save_record();
    handler->AddRef();
    bool fails = platform::environment_variable("ZILK_FAKE_WEB_VIEW") == "environment-fails";
    later([handler, fails] {
        if (fails) {
            handler->Invoke(E_FAIL, nullptr);
        } else {
            auto* environment = new Environment;
            handler->Invoke(S_OK, environment);
            environment->Release();
        }
        handler->Release();
    });
    return S_OK;
}
