// The identity that zilk.exe carries, read back through the Windows API.
#include "base/version.hpp"
#include "platform/app_icon.hpp"
#include "platform/win32/wide.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace zilk;

namespace {
std::wstring agent_exe() {
    std::string path = ZILK_AGENT_EXE;
    if (path.starts_with("/")) { // a Linux path: Wine shows the root as drive Z:
        path = "Z:" + path;
    }
    for (char& c : path) {
        c = c == '/' ? '\\' : c;
    }
    return platform::widen(path);
}

struct Module {
    HMODULE handle = LoadLibraryExW(agent_exe().c_str(), nullptr,
                                    LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ~Module() {
        if (handle) {
            FreeLibrary(handle);
        }
    }
};

std::string_view resource_bytes(HMODULE module, LPCWSTR name, LPCWSTR type) {
    HRSRC found = FindResourceW(module, name, type);
    if (!found) {
        return {};
    }
    HGLOBAL loaded = LoadResource(module, found);
    return {static_cast<const char*>(LockResource(loaded)), SizeofResource(module, found)};
}

#pragma pack(push, 2)
struct GroupIconEntry {
    BYTE width, height, colours, reserved;
    WORD planes, bit_count;
    DWORD bytes;
    WORD id;
};
#pragma pack(pop)

std::wstring version_string(const std::vector<char>& block, const wchar_t* name) {
    wchar_t* value = nullptr;
    UINT length = 0;
    std::wstring query = std::wstring(L"\\StringFileInfo\\000004b0\\") + name;
    if (!VerQueryValueW(block.data(), query.c_str(), reinterpret_cast<void**>(&value), &length)) {
        return L"<missing>";
    }
    return std::wstring(value, length ? length - 1 : 0);
}
} // namespace

TEST(AgentIdentity, IconGroupHoldsSixPngImages) {
    Module agent;
    ASSERT_TRUE(agent.handle) << GetLastError();
    auto group = resource_bytes(agent.handle, MAKEINTRESOURCEW(32512), RT_GROUP_ICON);
    ASSERT_GE(group.size(), 6u);
    WORD count = *reinterpret_cast<const WORD*>(group.data() + 4);
    ASSERT_EQ(count, 6);
    ASSERT_EQ(group.size(), 6 + count * sizeof(GroupIconEntry));
    const int sizes[] = {16, 24, 32, 48, 64, 256};
    for (int i = 0; i < count; ++i) {
        GroupIconEntry entry;
        std::memcpy(&entry, group.data() + 6 + i * sizeof entry, sizeof entry);
        EXPECT_EQ(entry.width == 0 ? 256 : entry.width, sizes[i]);
        EXPECT_EQ(entry.bit_count, 32);
        auto image = resource_bytes(agent.handle, MAKEINTRESOURCEW(entry.id), RT_ICON);
        EXPECT_TRUE(image.starts_with("\x89PNG\r\n\x1A\n")) << "image " << i;
        EXPECT_EQ(image.size(), entry.bytes);
    }
}

TEST(AgentIdentity, ManifestAsksForCommonControlsSixWithoutElevation) {
    Module agent;
    ASSERT_TRUE(agent.handle);
    std::string manifest(resource_bytes(agent.handle, MAKEINTRESOURCEW(1), RT_MANIFEST));
    EXPECT_NE(manifest.find(R"(name="Microsoft.Windows.Common-Controls" version="6.0.0.0")"),
              std::string::npos);
    EXPECT_NE(manifest.find(R"(level="asInvoker")"), std::string::npos);
}

TEST(AgentIdentity, VersionBlockNamesTheAgent) {
    std::wstring exe = agent_exe();
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeW(exe.c_str(), &ignored);
    ASSERT_GT(size, 0u);
    std::vector<char> block(size);
    ASSERT_TRUE(GetFileVersionInfoW(exe.c_str(), 0, size, block.data()));
    EXPECT_EQ(version_string(block, L"FileDescription"), L"ZILK Agent");
    EXPECT_EQ(version_string(block, L"ProductName"), L"ZILK Agent");
    EXPECT_EQ(version_string(block, L"FileVersion"), platform::widen(product_version));
    EXPECT_EQ(version_string(block, L"ProductVersion"), platform::widen(product_version));
    EXPECT_NE(version_string(block, L"CompanyName"), L"<missing>");
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    EXPECT_EQ(fixed->dwFileVersionMS, MAKELONG(ZILK_VERSION_MINOR, ZILK_VERSION_MAJOR));
    EXPECT_EQ(fixed->dwFileVersionLS, MAKELONG(0, ZILK_VERSION_PATCH));
    EXPECT_EQ(fixed->dwProductVersionMS, MAKELONG(ZILK_VERSION_MINOR, ZILK_VERSION_MAJOR));
    EXPECT_EQ(fixed->dwProductVersionLS, MAKELONG(0, ZILK_VERSION_PATCH));
}

TEST(AgentIdentity, DefaultWindowIconLoadsAtTheLargeIconSize) {
    // This test program carries the agent's resources too, so it loads the same icon.
    auto icon = platform::load_default_window_icon();
    ASSERT_TRUE(icon);
    int expected = GetSystemMetrics(SM_CXICON) > 0 ? GetSystemMetrics(SM_CXICON) : 32;
    EXPECT_EQ(icon->width, expected);
    EXPECT_EQ(icon->height, GetSystemMetrics(SM_CYICON) > 0 ? GetSystemMetrics(SM_CYICON) : 32);
    ASSERT_EQ(icon->rgba.size(), static_cast<size_t>(icon->width) * icon->height * 4);
    auto pixel = [&](double x, double y) {
        size_t i = (static_cast<size_t>(y * icon->height) * icon->width +
                    static_cast<size_t>(x * icon->width)) *
                   4;
        return std::vector<int>(icon->rgba.begin() + i, icon->rgba.begin() + i + 4);
    };
    EXPECT_EQ(pixel(0, 0)[3], 0);  // the rounded corner is transparent
    auto centre = pixel(0.5, 0.5); // the white stroke of the Z
    EXPECT_EQ(centre, (std::vector<int>{255, 255, 255, 255}));
    auto side = pixel(0.12, 0.5); // the violet-blue ground: blue well above red
    EXPECT_EQ(side[3], 255);
    EXPECT_GT(side[2], side[0] + 60);
}
