#include "platform/thread_name.hpp"

#include "platform/win32/wide.hpp"

#include <windows.h>

namespace zilk::platform {

namespace {
// Thread descriptions exist from Windows 10 1607, and not every mingw-w64 declares them:
// both functions are looked up in kernel32 at run time.
using SetDescriptionFn = HRESULT(WINAPI*)(HANDLE, PCWSTR);
using GetDescriptionFn = HRESULT(WINAPI*)(HANDLE, PWSTR*);

template <class Fn> Fn kernel32_function(const char* name) {
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    FARPROC fn = kernel ? GetProcAddress(kernel, name) : nullptr;
    return fn ? reinterpret_cast<Fn>(reinterpret_cast<void*>(fn)) : nullptr;
}
} // namespace

Result<void> set_current_thread_name(std::string_view name) {
    auto set = kernel32_function<SetDescriptionFn>("SetThreadDescription");
    if (!set) {
        return fail("cannot name the thread: the system has no thread descriptions");
    }
    HRESULT hr = set(GetCurrentThread(), widen(name).c_str());
    if (FAILED(hr)) {
        return fail("cannot name the thread: " + system_error_text(static_cast<unsigned long>(hr)));
    }
    return {};
}

std::optional<std::string> current_thread_name() {
    auto get = kernel32_function<GetDescriptionFn>("GetThreadDescription");
    PWSTR text = nullptr;
    if (!get || FAILED(get(GetCurrentThread(), &text)) || !text) {
        return std::nullopt;
    }
    std::string name = narrow(text);
    LocalFree(text);
    return name;
}

} // namespace zilk::platform
