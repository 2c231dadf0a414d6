// The Windows message loop. Work and exit requests from other threads reach the main thread
// through a message-only window, which keeps working while a menu runs its own modal loop. The
// end of the user's session is told only to top-level windows, so a hidden one of the same
// class hears it.
#include "shell/event_loop.hpp"

#include "base/closeable_queue.hpp"
#include "shell/loop_entry.hpp"

#include <variant>
#include <windows.h>

namespace zilk::shell {

namespace {
constexpr UINT wake_message = WM_APP + 1;
constexpr wchar_t window_class[] = L"ZilkEventLoop";
} // namespace

struct EventLoop::Impl {
    HWND window = nullptr;
    // Never shown; made by `run` when the program hears the end of the session.
    HWND session_window = nullptr;
    // Every push posts a wake message, which the window drains on the main thread.
    CloseableQueue<LoopEntry> queue{[this] { PostMessageW(window, wake_message, 0, 0); }};
    ExitRequestHandler on_exit_request;
    SessionEndHandler on_session_end;
    std::optional<int> exit_code;
    bool exiting = false;
    bool session_ending = false;

    static LRESULT CALLBACK procedure(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
        auto* self = reinterpret_cast<Impl*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        if (self && msg == wake_message) {
            self->drain();
            return 0;
        }
        if (self && hwnd == self->session_window) {
            if (msg == WM_QUERYENDSESSION) {
                // Nothing to ask the user: what is in line is written when the session ends.
                return TRUE;
            }
            if (msg == WM_ENDSESSION) {
                if (wp) {
                    self->end_session();
                }
                return 0;
            }
        }
        return DefWindowProcW(hwnd, msg, wp, lp);
    }

    void push(LoopEntry entry) { (void)queue.push(std::move(entry)); }

    void drain() {
        while (!exiting) {
            auto entry = queue.try_pop();
            if (!entry) {
                return;
            }
            if (auto* work = std::get_if<std::function<void()>>(&*entry)) {
                (*work)();
                continue;
            }
            auto code = std::get<ExitRequest>(*entry).code;
            if (!on_exit_request || on_exit_request(code)) {
                exiting = true;
                exit_code = code.value_or(0);
                PostQuitMessage(*exit_code);
            }
        }
    }

    // The process may be ended as soon as this returns, so the program's end runs within it. A
    // step of that end that waits may let sent messages through: a second notice finds the end
    // under way, and the queue is not drained any more.
    void end_session() {
        if (session_ending) {
            return;
        }
        session_ending = true;
        exiting = true;
        on_session_end();
        exit_code = 0;
        PostQuitMessage(0);
    }
};

EventLoop::EventLoop() : impl_(std::make_unique<Impl>()) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &Impl::procedure;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = window_class;
    RegisterClassExW(&wc); // fails harmlessly when already registered
    impl_->window = CreateWindowExW(0, window_class, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                    wc.hInstance, nullptr);
    SetWindowLongPtrW(impl_->window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(impl_.get()));
}

EventLoop::~EventLoop() {
    if (impl_->session_window) {
        DestroyWindow(impl_->session_window);
    }
    if (impl_->window) {
        DestroyWindow(impl_->window);
    }
}

void EventLoop::post(std::function<void()> work) {
    impl_->push(std::move(work));
}

void EventLoop::request_exit(std::optional<int> code) {
    impl_->push(ExitRequest{code});
}

int EventLoop::run(std::function<void()> on_started, ExitRequestHandler on_exit_request,
                   SessionEndHandler on_session_end) {
    impl_->on_exit_request = std::move(on_exit_request);
    if (on_session_end && !impl_->session_window) {
        impl_->on_session_end = std::move(on_session_end);
        // Hidden, and a tool window: never in the taskbar or the task switcher. Without it (no
        // desktop to make it on) the session's end is left to the system.
        impl_->session_window =
            CreateWindowExW(WS_EX_TOOLWINDOW, window_class, L"", WS_POPUP, 0, 0, 0, 0, nullptr,
                            nullptr, GetModuleHandleW(nullptr), nullptr);
        if (impl_->session_window) {
            SetWindowLongPtrW(impl_->session_window, GWLP_USERDATA,
                              reinterpret_cast<LONG_PTR>(impl_.get()));
        }
    }
    if (on_started) {
        on_started();
    }
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return impl_->exit_code.value_or(static_cast<int>(msg.wParam));
}

} // namespace zilk::shell
