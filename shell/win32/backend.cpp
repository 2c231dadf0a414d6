// The Windows back end: native windows and notification-area icons. Pages are shown by the web
// view adapter; until a window has one, events sent to it have nowhere to go.
#include "shell/backend.hpp"

#include "platform/win32/wide.hpp"
#include "shell/page_channel.hpp"
#include "shell/title_strip.hpp"
#include "shell/win32/web_view.hpp"

#include <dwmapi.h>
#include <map>
#include <mutex>
#include <optional>
#include <windows.h>
#include <windowsx.h>

#include <shellapi.h>

namespace zilk::shell {

namespace {

constexpr wchar_t window_class[] = L"ZilkWindow";
constexpr wchar_t tray_class[] = L"ZilkTray";
constexpr UINT tray_message = WM_APP + 2;
// The desktop window manager's corner preference and its "do not round" value.
constexpr DWORD corner_preference_attribute = 33;
constexpr DWORD do_not_round = 1;

struct WindowData {
    std::string label;
    bool focusable = true;
    bool transparent = false;
    int min_width = 0; // outer pixels; 0 for none
    int min_height = 0;
    HBRUSH background = nullptr; // the window's own colour; none for the class's
    std::optional<TitleStrip> title_strip;

    ~WindowData() {
        if (background) {
            DeleteObject(background);
        }
    }
};

struct TrayData {
    UINT uid = 0;
    Menu menu;
};

Result<void> last_error(const char* what) {
    // Read before anything else can touch it. A call may fail without a code (a window's
    // creation does when there is no display to put it on), and code 0 reads as success.
    DWORD code = GetLastError();
    if (code == 0) {
        return fail(std::string(what) + ": the system gave no error code");
    }
    return fail(std::string(what) + ": " + platform::system_error_text(code));
}

double system_scale() {
    UINT dpi = GetDpiForSystem();
    return dpi ? dpi / 96.0 : 1.0;
}

// A colour icon from RGBA pixels.
HICON make_icon(const Image& image) {
    if (image.width == 0 || image.height == 0 ||
        image.rgba.size() < size_t(image.width) * image.height * 4) {
        return nullptr;
    }
    BITMAPV5HEADER header{};
    header.bV5Size = sizeof header;
    header.bV5Width = static_cast<LONG>(image.width);
    header.bV5Height = -static_cast<LONG>(image.height);
    header.bV5Planes = 1;
    header.bV5BitCount = 32;
    header.bV5Compression = BI_BITFIELDS;
    header.bV5RedMask = 0x00FF0000;
    header.bV5GreenMask = 0x0000FF00;
    header.bV5BlueMask = 0x000000FF;
    header.bV5AlphaMask = 0xFF000000;
    void* bits = nullptr;
    HDC screen = GetDC(nullptr);
    HBITMAP colour = CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header),
                                      DIB_RGB_COLORS, &bits, nullptr, 0);
    ReleaseDC(nullptr, screen);
    if (!colour) {
        return nullptr;
    }
    auto* out = static_cast<std::uint8_t*>(bits);
    for (size_t i = 0; i < size_t(image.width) * image.height; ++i) {
        out[i * 4 + 0] = image.rgba[i * 4 + 2];
        out[i * 4 + 1] = image.rgba[i * 4 + 1];
        out[i * 4 + 2] = image.rgba[i * 4 + 0];
        out[i * 4 + 3] = image.rgba[i * 4 + 3];
    }
    HBITMAP mask =
        CreateBitmap(static_cast<int>(image.width), static_cast<int>(image.height), 1, 1, nullptr);
    ICONINFO info{};
    info.fIcon = TRUE;
    info.hbmColor = colour;
    info.hbmMask = mask;
    HICON icon = CreateIconIndirect(&info);
    DeleteObject(colour);
    DeleteObject(mask);
    return icon;
}

class Win32Backend final : public Backend {
public:
    void start(BackendHost& host, EventLoop& loop) override {
        host_ = &host;
        // The web view's objects live in the main thread's single-threaded apartment.
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        web_views_ = std::make_unique<WebViews>(host, loop, host.identifier());
        HINSTANCE instance = GetModuleHandleW(nullptr);
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = &Win32Backend::window_procedure;
        wc.hInstance = instance;
        wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
        wc.lpszClassName = window_class;
        RegisterClassExW(&wc); // a second shell in the process finds it registered
        WNDCLASSEXW tc{};
        tc.cbSize = sizeof tc;
        tc.lpfnWndProc = &Win32Backend::tray_procedure;
        tc.hInstance = instance;
        tc.lpszClassName = tray_class;
        RegisterClassExW(&tc);
    }

    void stop() override {
        web_views_.reset();
        for (auto& [id, tray] : trays_) {
            NOTIFYICONDATAW data{};
            data.cbSize = sizeof data;
            data.hWnd = tray_window_;
            data.uID = tray.uid;
            Shell_NotifyIconW(NIM_DELETE, &data);
        }
        trays_.clear();
        if (tray_window_) {
            DestroyWindow(tray_window_);
            tray_window_ = nullptr;
        }
    }

    Result<NativeWindow> create_window(const WindowOptions& o) override {
        DWORD style = o.decorations ? WS_OVERLAPPEDWINDOW : WS_POPUP;
        if (!o.resizable) {
            style &= ~(WS_THICKFRAME | WS_MAXIMIZEBOX);
        }
        DWORD ex_style = 0;
        if (o.always_on_top) {
            ex_style |= WS_EX_TOPMOST;
        }
        if (o.skip_taskbar) {
            ex_style |= WS_EX_TOOLWINDOW;
        }
        if (!o.focusable) {
            ex_style |= WS_EX_NOACTIVATE;
        }
        double scale = system_scale();
        RECT rect{0, 0, static_cast<LONG>(o.width * scale + 0.5),
                  static_cast<LONG>(o.height * scale + 0.5)};
        AdjustWindowRectEx(&rect, style, FALSE, ex_style);
        int width = rect.right - rect.left;
        int height = rect.bottom - rect.top;
        int x = CW_USEDEFAULT;
        int y = CW_USEDEFAULT;
        if (o.center) {
            MONITORINFO monitor{};
            monitor.cbSize = sizeof monitor;
            POINT cursor{};
            GetCursorPos(&cursor);
            if (GetMonitorInfoW(MonitorFromPoint(cursor, MONITOR_DEFAULTTOPRIMARY), &monitor)) {
                const RECT& work = monitor.rcWork;
                x = work.left + (work.right - work.left - width) / 2;
                y = work.top + (work.bottom - work.top - height) / 2;
            }
        }
        auto* data = new WindowData;
        data->label = o.label;
        data->focusable = o.focusable;
        data->transparent = o.transparent;
        if (o.background && !o.transparent) {
            data->background =
                CreateSolidBrush(RGB(o.background->red, o.background->green, o.background->blue));
        }
        data->title_strip = o.title_strip;
        if (o.min_width || o.min_height) {
            RECT min{0, 0, static_cast<LONG>(o.min_width.value_or(0) * scale + 0.5),
                     static_cast<LONG>(o.min_height.value_or(0) * scale + 0.5)};
            AdjustWindowRectEx(&min, style, FALSE, ex_style);
            data->min_width = o.min_width ? min.right - min.left : 0;
            data->min_height = o.min_height ? min.bottom - min.top : 0;
        }
        HWND hwnd =
            CreateWindowExW(ex_style, window_class, platform::widen(o.title).c_str(), style, x, y,
                            width, height, nullptr, nullptr, GetModuleHandleW(nullptr), data);
        if (!hwnd) {
            auto error = last_error("cannot create the window");
            delete data;
            return fail(error.error());
        }
        // A window that carries a page is not made without it.
        if (!o.page.empty()) {
            if (auto attached = web_views_->attach(hwnd, o); !attached) {
                SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0); // its end is no event of the shell's
                delete data;
                DestroyWindow(hwnd);
                return fail("cannot show the page: " + attached.error());
            }
        }
        if (o.transparent) {
            // Blur behind an empty region blurs nothing but makes the desktop window manager
            // honour the window's alpha, so the page's transparent parts show what is behind.
            HRGN nothing = CreateRectRgn(0, 0, -1, -1);
            DWM_BLURBEHIND blur{};
            blur.dwFlags = DWM_BB_ENABLE | DWM_BB_BLURREGION;
            blur.fEnable = TRUE;
            blur.hRgnBlur = nothing;
            DwmEnableBlurBehindWindow(hwnd, &blur);
            DeleteObject(nothing);
        }
        if (o.visible) {
            bool activate = o.focused && o.focusable;
            ShowWindow(hwnd, activate ? SW_SHOW : SW_SHOWNOACTIVATE);
            if (activate) {
                SetForegroundWindow(hwnd);
                SetFocus(hwnd);
            }
        }
        return NativeWindow{hwnd};
    }

    void close_window(NativeWindow w) override { DestroyWindow(hwnd(w)); }

    // The page is told of its window's show before the window shows, and of its hide once the
    // window has gone and lost the focus: the show's time is before every key typed into the
    // window, the hide's after them, however late the page hears of either (the bar's page
    // empties its field of what was typed before a hide).
    void show(NativeWindow w) override {
        auto* data = data_of(hwnd(w));
        web_views_->set_visible(hwnd(w), true);
        ShowWindow(hwnd(w), data && !data->focusable ? SW_SHOWNOACTIVATE : SW_SHOW);
    }
    void hide(NativeWindow w) override {
        ShowWindow(hwnd(w), SW_HIDE);
        web_views_->set_visible(hwnd(w), false);
    }
    void focus(NativeWindow w) override {
        SetForegroundWindow(hwnd(w));
        SetFocus(hwnd(w));
        web_views_->focus(hwnd(w));
    }
    void unminimize(NativeWindow w) override {
        if (IsIconic(hwnd(w))) {
            ShowWindow(hwnd(w), SW_RESTORE);
        }
    }
    bool is_visible(NativeWindow w) override { return IsWindowVisible(hwnd(w)); }
    bool is_minimized(NativeWindow w) override { return IsIconic(hwnd(w)); }

    Result<Point> outer_position(NativeWindow w) override {
        RECT r;
        if (!GetWindowRect(hwnd(w), &r)) {
            return fail(last_error("cannot read the window's position").error());
        }
        return Point{r.left, r.top};
    }
    Result<Size> outer_size(NativeWindow w) override {
        RECT r;
        if (!GetWindowRect(hwnd(w), &r)) {
            return fail(last_error("cannot read the window's size").error());
        }
        return Size{r.right - r.left, r.bottom - r.top};
    }
    Result<double> scale_factor(NativeWindow w) override {
        UINT dpi = GetDpiForWindow(hwnd(w));
        if (!dpi) {
            return fail("cannot read the window's scale");
        }
        return dpi / 96.0;
    }
    Result<void> set_outer_bounds(NativeWindow w, Point p, Size s) override {
        if (!SetWindowPos(hwnd(w), nullptr, p.x, p.y, s.width, s.height,
                          SWP_NOZORDER | SWP_NOOWNERZORDER | SWP_NOACTIVATE)) {
            return last_error("cannot move the window");
        }
        return {};
    }
    Result<void> set_square_corners(NativeWindow w) override {
        DWORD value = do_not_round;
        HRESULT hr =
            DwmSetWindowAttribute(hwnd(w), corner_preference_attribute, &value, sizeof value);
        if (FAILED(hr)) {
            return fail("the corner preference was refused (" +
                        platform::system_error_text(static_cast<unsigned long>(hr)) + ")");
        }
        return {};
    }

    Result<void> start_drag(NativeWindow w) override {
        HWND window = hwnd(w);
        auto* data = data_of(window);
        if (!data || !data->title_strip) {
            return fail("the window has no title strip");
        }
        // The press may be over by the time the page's request arrives: then there is nothing
        // to follow, and the system's move loop must not start without a button held.
        int button = GetSystemMetrics(SM_SWAPBUTTON) ? VK_RBUTTON : VK_LBUTTON;
        if (!(GetAsyncKeyState(button) & 0x8000)) {
            return {};
        }
        POINT cursor{};
        GetCursorPos(&cursor);
        LPARAM at = MAKELPARAM(cursor.x, cursor.y);
        if (SendMessageW(window, WM_NCHITTEST, 0, at) != HTCAPTION) {
            return fail("the pointer is not on the window's title strip");
        }
        // A press on the title bar, as the system sees one: it moves the window until the
        // button is let go.
        ReleaseCapture();
        SendMessageW(window, WM_NCLBUTTONDOWN, HTCAPTION, at);
        return {};
    }

    void deliver_event(NativeWindow w, const std::string&, const std::string& event,
                       const Json& payload) override {
        web_views_->send(hwnd(w), event_message(event, payload));
    }

    void turn_off_browser_shortcuts(NativeWindow w,
                                    std::function<void(Result<bool>)> done) override {
        web_views_->with_controller(
            hwnd(w), [done = std::move(done)](wv::ICoreWebView2Controller* controller,
                                              const std::string& error) {
                done(controller ? shell::turn_off_browser_shortcuts(controller) : fail(error));
            });
    }

    Result<void> create_tray(const TrayOptions& options) override {
        if (!tray_window_) {
            tray_window_ = CreateWindowExW(0, tray_class, L"", 0, 0, 0, 0, 0, nullptr, nullptr,
                                           GetModuleHandleW(nullptr), nullptr);
            if (!tray_window_) {
                return last_error("cannot create the tray window");
            }
            SetWindowLongPtrW(tray_window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        }
        NOTIFYICONDATAW data{};
        data.cbSize = sizeof data;
        data.hWnd = tray_window_;
        data.uID = next_uid_;
        data.uFlags = NIF_MESSAGE | NIF_TIP;
        data.uCallbackMessage = tray_message;
        auto tip = platform::widen(options.tooltip);
        wcsncpy(data.szTip, tip.c_str(), std::size(data.szTip) - 1);
        HICON icon = options.icon ? make_icon(*options.icon) : nullptr;
        if (icon) {
            data.uFlags |= NIF_ICON;
            data.hIcon = icon;
        }
        BOOL added = Shell_NotifyIconW(NIM_ADD, &data);
        if (icon) {
            DestroyIcon(icon);
        }
        if (!added) {
            return fail("cannot add the notification-area icon");
        }
        trays_[options.id] = TrayData{next_uid_++, options.menu};
        return {};
    }

    Result<void> set_tray_menu(const std::string& id, const Menu& menu) override {
        auto it = trays_.find(id);
        if (it == trays_.end()) {
            return fail("no tray icon with the id \"" + id + "\"");
        }
        it->second.menu = menu;
        return {};
    }

private:
    static HWND hwnd(NativeWindow w) { return static_cast<HWND>(w.value); }

    static WindowData* data_of(HWND hwnd) {
        return reinterpret_cast<WindowData*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    }

    static LRESULT CALLBACK window_procedure(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
        if (msg == WM_NCCREATE) {
            auto* create = reinterpret_cast<CREATESTRUCTW*>(lp);
            SetWindowLongPtrW(hwnd, GWLP_USERDATA,
                              reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        }
        WindowData* data = data_of(hwnd);
        if (!data || !instance_) {
            return DefWindowProcW(hwnd, msg, wp, lp);
        }
        switch (msg) {
        case WM_ACTIVATE:
            instance_->host_->on_window_event(
                data->label, WindowEvent{LOWORD(wp) == WA_INACTIVE ? WindowEventKind::Blurred
                                                                   : WindowEventKind::Focused});
            break;
        case WM_MOUSEACTIVATE:
            if (!data->focusable) {
                return MA_NOACTIVATE;
            }
            break;
        case WM_SIZE:
            if (instance_->web_views_) {
                instance_->web_views_->fit(hwnd);
            }
            break;
        case WM_SETFOCUS:
            // Keys typed into the window go to its page.
            if (instance_->web_views_) {
                instance_->web_views_->focus(hwnd);
            }
            break;
        case WM_ERASEBKGND:
            if (data->transparent || data->background) {
                // Black with no alpha is see-through once the window keeps its alpha channel.
                RECT client{};
                GetClientRect(hwnd, &client);
                FillRect(reinterpret_cast<HDC>(wp), &client,
                         data->transparent ? static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH))
                                           : data->background);
                return 1;
            }
            break;
        case WM_NCHITTEST:
            if (data->title_strip) {
                LRESULT hit = DefWindowProcW(hwnd, msg, wp, lp);
                POINT point{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
                RECT client{};
                UINT dpi = GetDpiForWindow(hwnd);
                if (hit == HTCLIENT && ScreenToClient(hwnd, &point) &&
                    GetClientRect(hwnd, &client) &&
                    on_title_strip(*data->title_strip, dpi ? dpi / 96.0 : 1.0, client.right,
                                   Point{point.x, point.y})) {
                    return HTCAPTION;
                }
                return hit;
            }
            break;
        case WM_GETMINMAXINFO: {
            auto* info = reinterpret_cast<MINMAXINFO*>(lp);
            if (data->min_width) {
                info->ptMinTrackSize.x = data->min_width;
            }
            if (data->min_height) {
                info->ptMinTrackSize.y = data->min_height;
            }
            return 0;
        }
        case WM_DESTROY:
            if (instance_->web_views_) {
                instance_->web_views_->detach(hwnd);
            }
            instance_->host_->on_window_event(data->label, WindowEvent{WindowEventKind::Destroyed});
            break;
        case WM_NCDESTROY:
            SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
            delete data;
            break;
        default:
            break;
        }
        return DefWindowProcW(hwnd, msg, wp, lp);
    }

    static LRESULT CALLBACK tray_procedure(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
        auto* self = reinterpret_cast<Win32Backend*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        if (self && msg == tray_message) {
            UINT event = LOWORD(lp);
            if (event == WM_RBUTTONUP || event == WM_LBUTTONUP || event == WM_CONTEXTMENU) {
                self->show_tray_menu(static_cast<UINT>(wp));
            }
            return 0;
        }
        return DefWindowProcW(hwnd, msg, wp, lp);
    }

    void show_tray_menu(UINT uid) {
        const std::pair<const std::string, TrayData>* tray = nullptr;
        for (const auto& entry : trays_) {
            if (entry.second.uid == uid) {
                tray = &entry;
            }
        }
        if (!tray) {
            return;
        }
        std::string tray_id = tray->first;
        Menu menu = tray->second.menu;
        HMENU popup = CreatePopupMenu();
        if (!popup) {
            return;
        }
        for (size_t i = 0; i < menu.size(); ++i) {
            const auto& item = menu[i];
            if (item.separator) {
                AppendMenuW(popup, MF_SEPARATOR, 0, nullptr);
            } else {
                AppendMenuW(popup, MF_STRING | (item.enabled ? 0 : MF_GRAYED), i + 1,
                            platform::widen(item.text).c_str());
            }
        }
        POINT cursor{};
        GetCursorPos(&cursor);
        // The menu closes when the user clicks elsewhere only while our window is in front.
        SetForegroundWindow(tray_window_);
        UINT chosen =
            static_cast<UINT>(TrackPopupMenu(popup, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON,
                                             cursor.x, cursor.y, 0, tray_window_, nullptr));
        PostMessageW(tray_window_, WM_NULL, 0, 0);
        DestroyMenu(popup);
        if (chosen >= 1 && chosen <= menu.size() && menu[chosen - 1].enabled) {
            host_->on_tray_menu(tray_id, menu[chosen - 1].id);
        }
    }

public:
    static inline Win32Backend* instance_ = nullptr;

private:
    BackendHost* host_ = nullptr;
    std::unique_ptr<WebViews> web_views_;
    HWND tray_window_ = nullptr;
    std::map<std::string, TrayData> trays_;
    UINT next_uid_ = 1;
};

} // namespace

std::unique_ptr<Backend> make_platform_backend() {
    auto backend = std::make_unique<Win32Backend>();
    Win32Backend::instance_ = backend.get();
    return backend;
}

} // namespace zilk::shell
