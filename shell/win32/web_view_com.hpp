#pragma once
// The system web view's COM interfaces that the adapter uses, declared from the runtime's
// public reference: each interface's identifier and its methods in their documented vtable
// order. Only the methods the adapter calls carry their real parameter types; the others are
// placeholders that keep later methods at their places (`slot`), and are never called.
// The check of every declaration against the documentation is in web_view_com.md beside this
// file; change both together.
#include <windows.h>

#include <objidl.h>
#include <unknwn.h>

namespace zilk::shell::wv {

struct EventRegistrationToken {
    __int64 value;
};

// COREWEBVIEW2_COLOR
struct Color {
    BYTE a, r, g, b;
};

inline constexpr int move_focus_programmatic = 0;  // COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC
inline constexpr int web_resource_context_all = 0; // COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL

// A vtable entry the adapter never calls.
#define ZILK_WV_SLOT(name) virtual HRESULT STDMETHODCALLTYPE name() = 0

struct ICoreWebView2;
struct ICoreWebView2Controller;
struct ICoreWebView2Environment;
struct ICoreWebView2Settings;
struct ICoreWebView2WebMessageReceivedEventArgs;
struct ICoreWebView2WebResourceRequestedEventArgs;
struct ICoreWebView2WebResourceRequest;
struct ICoreWebView2NavigationCompletedEventArgs;
struct ICoreWebView2ProcessFailedEventArgs;
// Only passed from the environment to the event's arguments; none of its methods is called.
struct ICoreWebView2WebResourceResponse : IUnknown {};

// {4E8A3389-C9D8-4BD2-B6B5-124FEE6CC14D}
struct ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT result,
                                             ICoreWebView2Environment* environment) = 0;
};
inline constexpr IID IID_EnvironmentCompletedHandler = {
    0x4e8a3389, 0xc9d8, 0x4bd2, {0xb6, 0xb5, 0x12, 0x4f, 0xee, 0x6c, 0xc1, 0x4d}};

// {6C4819F3-C9B7-4260-8127-C9F5BDE7F68C}
struct ICoreWebView2CreateCoreWebView2ControllerCompletedHandler : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT result,
                                             ICoreWebView2Controller* controller) = 0;
};
inline constexpr IID IID_ControllerCompletedHandler = {
    0x6c4819f3, 0xc9b7, 0x4260, {0x81, 0x27, 0xc9, 0xf5, 0xbd, 0xe7, 0xf6, 0x8c}};

// {57213F19-00E6-49FA-8E07-898EA01ECBD2}
struct ICoreWebView2WebMessageReceivedEventHandler : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                             ICoreWebView2WebMessageReceivedEventArgs* args) = 0;
};
inline constexpr IID IID_WebMessageReceivedEventHandler = {
    0x57213f19, 0x00e6, 0x49fa, {0x8e, 0x07, 0x89, 0x8e, 0xa0, 0x1e, 0xcb, 0xd2}};

// {AB00B74C-15F1-4646-80E8-E76341D25D71}
struct ICoreWebView2WebResourceRequestedEventHandler : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                             ICoreWebView2WebResourceRequestedEventArgs* args) = 0;
};
inline constexpr IID IID_WebResourceRequestedEventHandler = {
    0xab00b74c, 0x15f1, 0x4646, {0x80, 0xe8, 0xe7, 0x63, 0x41, 0xd2, 0x5d, 0x71}};

// {D33A35BF-1C49-4F98-93AB-006E0533FE1C}
struct ICoreWebView2NavigationCompletedEventHandler : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                             ICoreWebView2NavigationCompletedEventArgs* args) = 0;
};
inline constexpr IID IID_NavigationCompletedEventHandler = {
    0xd33a35bf, 0x1c49, 0x4f98, {0x93, 0xab, 0x00, 0x6e, 0x05, 0x33, 0xfe, 0x1c}};

// {79E0AEA4-990B-42D9-AA1D-0FCC2E5BC7F1}
struct ICoreWebView2ProcessFailedEventHandler : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                             ICoreWebView2ProcessFailedEventArgs* args) = 0;
};
inline constexpr IID IID_ProcessFailedEventHandler = {
    0x79e0aea4, 0x990b, 0x42d9, {0xaa, 0x1d, 0x0f, 0xcc, 0x2e, 0x5b, 0xc7, 0xf1}};

// {B96D755E-0319-4E92-A296-23436F46A1FC}: 5 methods.
struct ICoreWebView2Environment : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
        HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) = 0;
    virtual HRESULT STDMETHODCALLTYPE
    CreateWebResourceResponse(IStream* content, int status_code, LPCWSTR reason_phrase,
                              LPCWSTR headers, ICoreWebView2WebResourceResponse** response) = 0;
    ZILK_WV_SLOT(get_BrowserVersionString);
    ZILK_WV_SLOT(add_NewBrowserVersionAvailable);
    ZILK_WV_SLOT(remove_NewBrowserVersionAvailable);
};

// {4D00C0D1-9434-4EB6-8078-8697A560334F}: 23 methods.
struct ICoreWebView2Controller : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* visible) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) = 0;
    ZILK_WV_SLOT(get_ZoomFactor);
    ZILK_WV_SLOT(put_ZoomFactor);
    ZILK_WV_SLOT(add_ZoomFactorChanged);
    ZILK_WV_SLOT(remove_ZoomFactorChanged);
    ZILK_WV_SLOT(SetBoundsAndZoomFactor);
    virtual HRESULT STDMETHODCALLTYPE MoveFocus(int reason) = 0;
    ZILK_WV_SLOT(add_MoveFocusRequested);
    ZILK_WV_SLOT(remove_MoveFocusRequested);
    ZILK_WV_SLOT(add_GotFocus);
    ZILK_WV_SLOT(remove_GotFocus);
    ZILK_WV_SLOT(add_LostFocus);
    ZILK_WV_SLOT(remove_LostFocus);
    ZILK_WV_SLOT(add_AcceleratorKeyPressed);
    ZILK_WV_SLOT(remove_AcceleratorKeyPressed);
    ZILK_WV_SLOT(get_ParentWindow);
    ZILK_WV_SLOT(put_ParentWindow);
    ZILK_WV_SLOT(NotifyParentWindowPositionChanged);
    virtual HRESULT STDMETHODCALLTYPE Close() = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** web_view) = 0;
};

// {C979903E-D4CA-4228-92EB-47EE3FA96EAB}: ICoreWebView2Controller and 2 methods.
struct ICoreWebView2Controller2 : ICoreWebView2Controller {
    virtual HRESULT STDMETHODCALLTYPE get_DefaultBackgroundColor(Color* color) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(Color color) = 0;
};
inline constexpr IID IID_ICoreWebView2Controller2 = {
    0xc979903e, 0xd4ca, 0x4228, {0x92, 0xeb, 0x47, 0xee, 0x3f, 0xa9, 0x6e, 0xab}};

// {76ECEACB-0462-4D94-AC83-423A6793775E}: 58 methods.
struct ICoreWebView2 : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) = 0;
    ZILK_WV_SLOT(get_Source);
    virtual HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) = 0;
    ZILK_WV_SLOT(NavigateToString);
    ZILK_WV_SLOT(add_NavigationStarting);
    ZILK_WV_SLOT(remove_NavigationStarting);
    ZILK_WV_SLOT(add_ContentLoading);
    ZILK_WV_SLOT(remove_ContentLoading);
    ZILK_WV_SLOT(add_SourceChanged);
    ZILK_WV_SLOT(remove_SourceChanged);
    ZILK_WV_SLOT(add_HistoryChanged);
    ZILK_WV_SLOT(remove_HistoryChanged);
    virtual HRESULT STDMETHODCALLTYPE add_NavigationCompleted(
        ICoreWebView2NavigationCompletedEventHandler* handler, EventRegistrationToken* token) = 0;
    ZILK_WV_SLOT(remove_NavigationCompleted);
    ZILK_WV_SLOT(add_FrameNavigationStarting);
    ZILK_WV_SLOT(remove_FrameNavigationStarting);
    ZILK_WV_SLOT(add_FrameNavigationCompleted);
    ZILK_WV_SLOT(remove_FrameNavigationCompleted);
    ZILK_WV_SLOT(add_ScriptDialogOpening);
    ZILK_WV_SLOT(remove_ScriptDialogOpening);
    ZILK_WV_SLOT(add_PermissionRequested);
    ZILK_WV_SLOT(remove_PermissionRequested);
    virtual HRESULT STDMETHODCALLTYPE add_ProcessFailed(
        ICoreWebView2ProcessFailedEventHandler* handler, EventRegistrationToken* token) = 0;
    ZILK_WV_SLOT(remove_ProcessFailed);
    // The completion handler may be null: the script's id is not needed.
    virtual HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(LPCWSTR script,
                                                                          IUnknown* handler) = 0;
    ZILK_WV_SLOT(RemoveScriptToExecuteOnDocumentCreated);
    ZILK_WV_SLOT(ExecuteScript);
    ZILK_WV_SLOT(CapturePreview);
    ZILK_WV_SLOT(Reload);
    ZILK_WV_SLOT(PostWebMessageAsJson);
    virtual HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR message) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_WebMessageReceived(
        ICoreWebView2WebMessageReceivedEventHandler* handler, EventRegistrationToken* token) = 0;
    ZILK_WV_SLOT(remove_WebMessageReceived);
    ZILK_WV_SLOT(CallDevToolsProtocolMethod);
    ZILK_WV_SLOT(get_BrowserProcessId);
    ZILK_WV_SLOT(get_CanGoBack);
    ZILK_WV_SLOT(get_CanGoForward);
    ZILK_WV_SLOT(GoBack);
    ZILK_WV_SLOT(GoForward);
    ZILK_WV_SLOT(GetDevToolsProtocolEventReceiver);
    ZILK_WV_SLOT(Stop);
    ZILK_WV_SLOT(add_NewWindowRequested);
    ZILK_WV_SLOT(remove_NewWindowRequested);
    ZILK_WV_SLOT(add_DocumentTitleChanged);
    ZILK_WV_SLOT(remove_DocumentTitleChanged);
    ZILK_WV_SLOT(get_DocumentTitle);
    ZILK_WV_SLOT(AddHostObjectToScript);
    ZILK_WV_SLOT(RemoveHostObjectFromScript);
    ZILK_WV_SLOT(OpenDevToolsWindow);
    ZILK_WV_SLOT(add_ContainsFullScreenElementChanged);
    ZILK_WV_SLOT(remove_ContainsFullScreenElementChanged);
    ZILK_WV_SLOT(get_ContainsFullScreenElement);
    virtual HRESULT STDMETHODCALLTYPE add_WebResourceRequested(
        ICoreWebView2WebResourceRequestedEventHandler* handler, EventRegistrationToken* token) = 0;
    ZILK_WV_SLOT(remove_WebResourceRequested);
    virtual HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri,
                                                                    int resource_context) = 0;
    ZILK_WV_SLOT(RemoveWebResourceRequestedFilter);
    ZILK_WV_SLOT(add_WindowCloseRequested);
    ZILK_WV_SLOT(remove_WindowCloseRequested);
};

// {E562E4F0-D7FA-43AC-8D71-C05150499F00}: 18 methods.
struct ICoreWebView2Settings : IUnknown {
    ZILK_WV_SLOT(get_IsScriptEnabled);
    ZILK_WV_SLOT(put_IsScriptEnabled);
    ZILK_WV_SLOT(get_IsWebMessageEnabled);
    ZILK_WV_SLOT(put_IsWebMessageEnabled);
    ZILK_WV_SLOT(get_AreDefaultScriptDialogsEnabled);
    ZILK_WV_SLOT(put_AreDefaultScriptDialogsEnabled);
    ZILK_WV_SLOT(get_IsStatusBarEnabled);
    ZILK_WV_SLOT(put_IsStatusBarEnabled);
    ZILK_WV_SLOT(get_AreDevToolsEnabled);
    ZILK_WV_SLOT(put_AreDevToolsEnabled);
    ZILK_WV_SLOT(get_AreDefaultContextMenusEnabled);
    ZILK_WV_SLOT(put_AreDefaultContextMenusEnabled);
    ZILK_WV_SLOT(get_AreHostObjectsAllowed);
    ZILK_WV_SLOT(put_AreHostObjectsAllowed);
    ZILK_WV_SLOT(get_IsZoomControlEnabled);
    ZILK_WV_SLOT(put_IsZoomControlEnabled);
    ZILK_WV_SLOT(get_IsBuiltInErrorPageEnabled);
    ZILK_WV_SLOT(put_IsBuiltInErrorPageEnabled);
};

// {EE9A0F68-F46C-4E32-AC23-EF8CAC224D2A}: ICoreWebView2Settings and 2 methods.
struct ICoreWebView2Settings2 : ICoreWebView2Settings {
    ZILK_WV_SLOT(get_UserAgent);
    ZILK_WV_SLOT(put_UserAgent);
};

// {FDB5AB74-AF33-4854-84F0-0A631DEB5EBA}: ICoreWebView2Settings2 and 2 methods.
struct ICoreWebView2Settings3 : ICoreWebView2Settings2 {
    virtual HRESULT STDMETHODCALLTYPE get_AreBrowserAcceleratorKeysEnabled(BOOL* enabled) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_AreBrowserAcceleratorKeysEnabled(BOOL enabled) = 0;
};
inline constexpr IID IID_ICoreWebView2Settings3 = {
    0xfdb5ab74, 0xaf33, 0x4854, {0x84, 0xf0, 0x0a, 0x63, 0x1d, 0xeb, 0x5e, 0xba}};

// ICoreWebView2Settings3 and 4 methods.
struct ICoreWebView2Settings4 : ICoreWebView2Settings3 {
    ZILK_WV_SLOT(get_IsPasswordAutosaveEnabled);
    ZILK_WV_SLOT(put_IsPasswordAutosaveEnabled);
    ZILK_WV_SLOT(get_IsGeneralAutofillEnabled);
    ZILK_WV_SLOT(put_IsGeneralAutofillEnabled);
};

// ICoreWebView2Settings4 and 2 methods.
struct ICoreWebView2Settings5 : ICoreWebView2Settings4 {
    ZILK_WV_SLOT(get_IsPinchZoomEnabled);
    ZILK_WV_SLOT(put_IsPinchZoomEnabled);
};

// ICoreWebView2Settings5 and 2 methods.
struct ICoreWebView2Settings6 : ICoreWebView2Settings5 {
    ZILK_WV_SLOT(get_IsSwipeNavigationEnabled);
    ZILK_WV_SLOT(put_IsSwipeNavigationEnabled);
};

// ICoreWebView2Settings6 and 2 methods.
struct ICoreWebView2Settings7 : ICoreWebView2Settings6 {
    ZILK_WV_SLOT(get_HiddenPdfToolbarItems);
    ZILK_WV_SLOT(put_HiddenPdfToolbarItems);
};

// ICoreWebView2Settings7 and 2 methods.
struct ICoreWebView2Settings8 : ICoreWebView2Settings7 {
    ZILK_WV_SLOT(get_IsReputationCheckingRequired);
    ZILK_WV_SLOT(put_IsReputationCheckingRequired);
};

// {0528A73B-E92D-49F4-927A-E547DDDAA37D}: ICoreWebView2Settings8 and 2 methods. Runtimes
// before 1.0.2420 do not have it.
struct ICoreWebView2Settings9 : ICoreWebView2Settings8 {
    virtual HRESULT STDMETHODCALLTYPE get_IsNonClientRegionSupportEnabled(BOOL* enabled) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_IsNonClientRegionSupportEnabled(BOOL enabled) = 0;
};
inline constexpr IID IID_ICoreWebView2Settings9 = {
    0x0528a73b, 0xe92d, 0x49f4, {0x92, 0x7a, 0xe5, 0x47, 0xdd, 0xda, 0xa3, 0x7d}};

// {0F99A40C-E962-4207-9E92-E3D542EFF849}: 3 methods.
struct ICoreWebView2WebMessageReceivedEventArgs : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) = 0;
    ZILK_WV_SLOT(get_WebMessageAsJson);
    virtual HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* message) = 0;
};

// {453E667F-12C7-49D4-BE6D-DDBE7956F57A}: 5 methods.
struct ICoreWebView2WebResourceRequestedEventArgs : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) = 0;
    ZILK_WV_SLOT(get_Response);
    virtual HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) = 0;
    ZILK_WV_SLOT(GetDeferral);
    ZILK_WV_SLOT(get_ResourceContext);
};

// {97055CD4-512C-4264-8B5F-E3F446CEA6A5}: 7 methods.
struct ICoreWebView2WebResourceRequest : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
    ZILK_WV_SLOT(put_Uri);
    ZILK_WV_SLOT(get_Method);
    ZILK_WV_SLOT(put_Method);
    ZILK_WV_SLOT(get_Content);
    ZILK_WV_SLOT(put_Content);
    ZILK_WV_SLOT(get_Headers);
};

// {30D68B7D-20D9-4752-A9CA-EC8448FBB5C1}: 3 methods. The status is a
// COREWEBVIEW2_WEB_ERROR_STATUS (shell/web_view_failures.hpp).
struct ICoreWebView2NavigationCompletedEventArgs : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* success) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_WebErrorStatus(int* status) = 0;
    ZILK_WV_SLOT(get_NavigationId);
};

// {8155A9A4-1474-4A86-8CAE-151B0FA6B8CA}: 1 method. The kind is a
// COREWEBVIEW2_PROCESS_FAILED_KIND (shell/web_view_failures.hpp).
struct ICoreWebView2ProcessFailedEventArgs : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(int* kind) = 0;
};

#undef ZILK_WV_SLOT

// The runtime library's entry that starts an environment, as the runtime's loader calls it:
// whether to join a running browser process, the runtime kind (0: an installed runtime), the
// user data folder, the environment options (none) and the completion handler.
using CreateEnvironmentEntry =
    HRESULT(STDAPICALLTYPE*)(bool check_running_instance, int runtime_type,
                             LPCWSTR user_data_folder, IUnknown* environment_options,
                             ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);
inline constexpr char create_environment_entry[] = "CreateWebViewEnvironmentWithOptionsInternal";

} // namespace zilk::shell::wv
