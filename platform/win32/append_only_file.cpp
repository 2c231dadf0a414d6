#include "platform/append_only_file.hpp"

#include <windows.h>

namespace zilk::platform {

std::unique_ptr<AppendOnlyFile> AppendOnlyFile::open(const std::filesystem::path& path) {
    // Shared for deletion too, so the next run can turn this file over while a reader has it.
    HANDLE h = CreateFileW(path.c_str(), FILE_APPEND_DATA,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return nullptr;
    }
    return std::unique_ptr<AppendOnlyFile>(new AppendOnlyFile(reinterpret_cast<intptr_t>(h)));
}

AppendOnlyFile::~AppendOnlyFile() {
    CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

bool AppendOnlyFile::write_all(std::string_view bytes) {
    std::lock_guard guard(write_lock_);
    while (!bytes.empty()) {
        DWORD chunk = bytes.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(bytes.size());
        DWORD written = 0;
        if (!WriteFile(reinterpret_cast<HANDLE>(handle_), bytes.data(), chunk, &written, nullptr) ||
            written == 0) {
            return false;
        }
        bytes.remove_prefix(written);
    }
    return true;
}

} // namespace zilk::platform
