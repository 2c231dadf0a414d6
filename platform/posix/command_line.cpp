#include "platform/command_line.hpp"

namespace zilk::platform {

namespace {
std::vector<std::string>& stored() {
    static std::vector<std::string> args;
    return args;
}
} // namespace

void remember_command_line(int argc, char** argv) {
    stored().assign(argv, argv + argc);
}

std::vector<std::string> command_line_arguments() {
    return stored();
}

} // namespace zilk::platform
