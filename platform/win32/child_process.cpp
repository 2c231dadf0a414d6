#include "platform/child_process.hpp"
#include "platform/process.hpp"
#include "platform/win32/wide.hpp"

#include <windows.h>

namespace zilk::platform {

namespace {
HANDLE handle_of(std::intptr_t value) {
    return reinterpret_cast<HANDLE>(value);
}
} // namespace

Result<ChildProcess> ChildProcess::start(const std::filesystem::path& program,
                                         const std::vector<std::string>& args,
                                         std::string_view raw_tail) {
    std::string line = windows_command_line(narrow(program.wstring()), args);
    if (!raw_tail.empty()) {
        line += ' ';
        line += raw_tail;
    }
    std::wstring wline = widen(line);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(program.wstring().c_str(), wline.data(), nullptr, nullptr, TRUE, 0, nullptr,
                        nullptr, &si, &pi)) {
        return fail(system_error_text(GetLastError()));
    }
    CloseHandle(pi.hThread);
    return ChildProcess(reinterpret_cast<std::intptr_t>(pi.hProcess));
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept : handle_(other.handle_) {
    other.handle_ = 0;
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    std::swap(handle_, other.handle_);
    return *this;
}

ChildProcess::~ChildProcess() {
    if (handle_) {
        CloseHandle(handle_of(handle_));
    }
}

Result<std::optional<std::uint32_t>> ChildProcess::poll() {
    DWORD rc = WaitForSingleObject(handle_of(handle_), 0);
    if (rc == WAIT_TIMEOUT) {
        return std::optional<std::uint32_t>();
    }
    if (rc != WAIT_OBJECT_0) {
        return fail(system_error_text(rc == WAIT_FAILED ? GetLastError() : rc));
    }
    DWORD code = 0;
    if (!GetExitCodeProcess(handle_of(handle_), &code)) {
        return fail(system_error_text(GetLastError()));
    }
    return std::optional<std::uint32_t>(code);
}

Result<std::uint32_t> ChildProcess::wait() {
    if (WaitForSingleObject(handle_of(handle_), INFINITE) != WAIT_OBJECT_0) {
        return fail(system_error_text(GetLastError()));
    }
    DWORD code = 0;
    if (!GetExitCodeProcess(handle_of(handle_), &code)) {
        return fail(system_error_text(GetLastError()));
    }
    return code;
}

Result<void> start_in_folder(const std::filesystem::path& program,
                             const std::filesystem::path& folder) {
    std::wstring line = widen(windows_command_line(narrow(program.wstring()), {}));
    std::wstring where = folder.wstring();
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(program.wstring().c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        where.empty() ? nullptr : where.c_str(), &si, &pi)) {
        return fail(system_error_text(GetLastError()));
    }
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return {};
}

std::filesystem::path windows_program(std::string_view name) {
    wchar_t folder[MAX_PATH + 1] = {};
    UINT n = name == "explorer.exe" ? GetWindowsDirectoryW(folder, MAX_PATH + 1)
                                    : GetSystemDirectoryW(folder, MAX_PATH + 1);
    if (n == 0 || n > MAX_PATH) {
        return std::filesystem::path(widen(name));
    }
    return std::filesystem::path(std::wstring(folder, n)) / widen(name);
}

void remove_folder_later(const std::filesystem::path& folder) {
    // Six loopback echoes take about five seconds; the tail is handed to cmd.exe as written.
    std::wstring line =
        L"cmd.exe /c ping -n 6 127.0.0.1 >nul & rmdir /s /q \"" + folder.wstring() + L"\"";
    std::wstring program = windows_program("cmd.exe").wstring();
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                       nullptr, nullptr, &si, &pi)) {
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
}

} // namespace zilk::platform
