#include "agent/app/entry.hpp"
#include "platform/command_line.hpp"

int main(int argc, char** argv) {
    zilk::platform::remember_command_line(argc, argv);
    return zilk::app::agent_main();
}
