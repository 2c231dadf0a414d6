// Ends the user's session for the programs of one file name, as Windows tells a log-off to
// every top-level window: WM_QUERYENDSESSION to each, then, when all agreed, WM_ENDSESSION with
// TRUE to each. Windows may end a program as soon as all its windows have answered
// WM_ENDSESSION, so a program that writes what it must only after answering loses it.
//
//   end_session.exe PROGRAM.exe
//
// Prints a line for each window and message: "WM_QUERYENDSESSION: TRUE" (or FALSE),
// "WM_ENDSESSION: answered", or "WM_ENDSESSION: no answer (error N)" when the program ended
// before it answered. Exits with 1 when it found no window or a window said FALSE.
#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>
#include <windows.h>

namespace {

// A log-off's `lParam`.
constexpr LPARAM logoff = ENDSESSION_LOGOFF;
// How long a window may take to answer: far longer than any test waits.
constexpr UINT answer_limit_ms = 10 * 60 * 1000;

std::wstring file_name_of(DWORD process_id) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id);
    if (!process) {
        return {};
    }
    wchar_t path[MAX_PATH * 4];
    DWORD size = sizeof path / sizeof path[0];
    std::wstring name;
    if (QueryFullProcessImageNameW(process, 0, path, &size)) {
        name.assign(path, size);
        if (auto slash = name.find_last_of(L"\\/"); slash != std::wstring::npos) {
            name.erase(0, slash + 1);
        }
    }
    CloseHandle(process);
    return name;
}

struct Search {
    std::wstring program;
    std::vector<HWND> windows;
};

BOOL CALLBACK take_window(HWND window, LPARAM data) {
    auto& search = *reinterpret_cast<Search*>(data);
    DWORD process_id = 0;
    GetWindowThreadProcessId(window, &process_id);
    if (_wcsicmp(file_name_of(process_id).c_str(), search.program.c_str()) == 0) {
        search.windows.push_back(window);
    }
    return TRUE;
}

void say(const char* line) {
    std::printf("%s\n", line);
    std::fflush(stdout);
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        say("usage: end_session.exe PROGRAM.exe");
        return 2;
    }
    Search search{argv[1], {}};
    EnumWindows(&take_window, reinterpret_cast<LPARAM>(&search));
    std::printf("windows: %zu\n", search.windows.size());
    std::fflush(stdout);
    if (search.windows.empty()) {
        return 1;
    }
    bool agreed = true;
    for (HWND window : search.windows) {
        DWORD_PTR answer = 0;
        if (!SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, logoff, SMTO_NORMAL,
                                 answer_limit_ms, &answer)) {
            std::printf("WM_QUERYENDSESSION: no answer (error %lu)\n", GetLastError());
            agreed = false;
        } else {
            say(answer ? "WM_QUERYENDSESSION: TRUE" : "WM_QUERYENDSESSION: FALSE");
            agreed = agreed && answer;
        }
        std::fflush(stdout);
    }
    if (!agreed) {
        return 1;
    }
    for (HWND window : search.windows) {
        DWORD_PTR answer = 0;
        if (SendMessageTimeoutW(window, WM_ENDSESSION, TRUE, logoff, SMTO_NORMAL, answer_limit_ms,
                                &answer)) {
            say("WM_ENDSESSION: answered");
        } else {
            std::printf("WM_ENDSESSION: no answer (error %lu)\n", GetLastError());
            std::fflush(stdout);
        }
    }
    return 0;
}
