#include "platform/process.hpp"

namespace zilk::platform {

namespace {

// One argument by the rules that CommandLineToArgvW and the C runtime undo: backslashes are
// plain except before a quote, so those runs are doubled, as is a run at the end before the
// closing quote.
void append_quoted(std::string& line, std::string_view arg) {
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) {
        line += arg;
        return;
    }
    line += '"';
    for (size_t i = 0;; ++i) {
        size_t slashes = 0;
        while (i < arg.size() && arg[i] == '\\') {
            ++i;
            ++slashes;
        }
        if (i == arg.size()) {
            line.append(slashes * 2, '\\');
            break;
        }
        line.append(arg[i] == '"' ? slashes * 2 + 1 : slashes, '\\');
        line += arg[i];
    }
    line += '"';
}

} // namespace

std::string windows_command_line(std::string_view program, const std::vector<std::string>& args) {
    // The program's name is read up to the next quote, without escapes; a path holds no quote.
    std::string line;
    line.reserve(program.size() + 2);
    line += '"';
    line += program;
    line += '"';
    for (const auto& arg : args) {
        line += ' ';
        append_quoted(line, arg);
    }
    return line;
}

} // namespace zilk::platform
