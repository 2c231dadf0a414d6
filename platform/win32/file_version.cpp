#include "platform/file_version.hpp"

#include <windows.h>

#include <vector>

namespace zilk::platform {

std::optional<std::array<std::uint16_t, 4>>
file_product_version(const std::filesystem::path& path) {
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeW(path.wstring().c_str(), &ignored);
    if (size == 0) {
        return std::nullopt;
    }
    std::vector<std::byte> data(size);
    if (!GetFileVersionInfoW(path.wstring().c_str(), 0, size, data.data())) {
        return std::nullopt;
    }
    VS_FIXEDFILEINFO* info = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&info), &length) || !info ||
        length < sizeof *info) {
        return std::nullopt;
    }
    return std::array<std::uint16_t, 4>{
        static_cast<std::uint16_t>(HIWORD(info->dwProductVersionMS)),
        static_cast<std::uint16_t>(LOWORD(info->dwProductVersionMS)),
        static_cast<std::uint16_t>(HIWORD(info->dwProductVersionLS)),
        static_cast<std::uint16_t>(LOWORD(info->dwProductVersionLS))};
}

} // namespace zilk::platform
