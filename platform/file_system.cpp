// The parts of the file system services that are the same on every system.
#include "platform/file_system.hpp"

#include <utility>

namespace zilk::platform {

Result<FolderListing> list_folder(const std::filesystem::path& folder) {
    auto listing = list_folder_with_reason(folder);
    if (!listing) {
        return fail(std::move(listing.error().text));
    }
    return std::move(*listing);
}

} // namespace zilk::platform
