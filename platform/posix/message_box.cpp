#include "platform/message_box.hpp"

#include "platform/posix/stand_in_record.hpp"

#include <cstdio>
#include <string>

namespace zilk::platform {

void show_error_message(std::string_view title, std::string_view text) {
    if (stand_in::record(Json{{"messageBox", {{"title", title}, {"text", text}}}})) {
        return;
    }
    std::string line = "message box: " + std::string(title) + ": " + std::string(text) + "\n";
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
}

} // namespace zilk::platform
