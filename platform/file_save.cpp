// The parts of saving a file that are the same on every system; the halves open, write, close
// and rename.
#include "platform/file_save.hpp"

#include <system_error>

namespace zilk::platform {

std::filesystem::path temporary_sibling(const std::filesystem::path& path) {
    auto tmp = path;
    tmp += ".tmp";
    return tmp;
}

PieceSaver::PieceSaver(PieceSaver&& other) noexcept
    : path_(std::move(other.path_)), native_(other.native_), committed_(other.committed_) {
    other.native_ = -1;
    other.committed_ = true; // the moved-from saver owns no temporary file any more
}

PieceSaver::~PieceSaver() {
    close();
    if (!committed_) {
        std::error_code ignored;
        std::filesystem::remove(temporary_sibling(path_), ignored);
    }
}

} // namespace zilk::platform
