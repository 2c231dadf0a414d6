#include "platform/processes.hpp"
#include "platform/win32/wide.hpp"

#include <windows.h>

#include <tlhelp32.h>

namespace zilk::platform {

std::vector<std::string> running_process_names() {
    std::vector<std::string> names;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        return names;
    }
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more;
         more = Process32NextW(snapshot, &entry)) {
        names.push_back(narrow(std::wstring_view(entry.szExeFile)));
    }
    CloseHandle(snapshot);
    return names;
}

} // namespace zilk::platform
