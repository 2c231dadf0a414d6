#include "platform/command_line.hpp"
#include "platform/win32/wide.hpp"

#include <windows.h>

#include <shellapi.h>

namespace zilk::platform {

void remember_command_line(int, char**) {}

std::vector<std::string> command_line_arguments() {
    int count = 0;
    LPWSTR* list = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> args;
    if (!list) {
        return args;
    }
    for (int i = 0; i < count; ++i) {
        args.push_back(narrow(list[i]));
    }
    LocalFree(list);
    return args;
}

} // namespace zilk::platform
