// Prints the web view's page interface script, for the suite that runs it against a stand-in of
// the web view's message channel (tests/pages/web_view_interface.test.mjs).
#include "shell/page_interface.hpp"

#include <cstdio>

int main() {
    auto script = zilk::shell::web_view_page_interface_script();
    std::fwrite(script.data(), 1, script.size(), stdout);
    return 0;
}
