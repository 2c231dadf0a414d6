#include "platform/folder_picker.hpp"

namespace zilk::platform {

std::optional<std::filesystem::path> pick_folder(void*, std::string_view) {
    return std::nullopt;
}

} // namespace zilk::platform
