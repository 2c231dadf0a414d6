#pragma once

namespace zilk::setup {

// The program: the window, or the carried installer run with this command line. Answers the
// process's exit code.
int setup_main();

} // namespace zilk::setup
