#include "platform/command_line.hpp"
#include "setup/entry.hpp"

int main(int argc, char** argv) {
    zilk::platform::remember_command_line(argc, argv);
    return zilk::setup::setup_main();
}
