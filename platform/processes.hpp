#pragma once
// The file names of the running processes' executables.
#include <string>
#include <vector>

namespace zilk::platform {

// One name per process (UTF-8, as the system spells it), in no particular order; empty when
// the processes cannot be listed. The stand-in reads the file name of /proc/*/exe.
std::vector<std::string> running_process_names();

} // namespace zilk::platform
