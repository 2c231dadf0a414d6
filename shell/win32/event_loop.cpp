// The Windows message loop. Work and exit requests from other threads reach the main thread
// through a message-only window, which keeps working while a menu runs its own modal loop.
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
    // Every push posts a wake message, which the window drains on the main thread.
    CloseableQueue<LoopEntry> queue{[this] { PostMessageW(window, wake_message, 0, 0); }};
    ExitRequestHandler on_exit_request;
    std::optional<int> exit_code;
    bool exiting = false;

    static LRESULT CALLBACK procedure(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
        auto* self = reinterpret_cast<Impl*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        if (self && msg == wake_message) {
            self->drain();
            return 0;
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

int EventLoop::run(std::function<void()> on_started, ExitRequestHandler on_exit_request) {
    impl_->on_exit_request = std::move(on_exit_request);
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
