#include "platform/installer_file.hpp"

namespace zilk::platform {

std::string_view publisher_name(Publisher publisher) {
    switch (publisher) {
    case Publisher::zilk:
        return "Zilk";
    case Publisher::unsigned_file:
        return "Unsigned";
    case Publisher::other:
        break;
    }
    return "Other";
}

} // namespace zilk::platform
