#pragma once
// What the stand-in would have shown or started outside this process: with
// ZILK_STAND_IN_RECORD naming a file, each is appended to it as one JSON object a line, so that
// a test sees the message boxes and the programs started for the user.
#include "base/json.hpp"

namespace zilk::platform::stand_in {

// False when no record is kept.
bool record(const Json& entry);

} // namespace zilk::platform::stand_in
