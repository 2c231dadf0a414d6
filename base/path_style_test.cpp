#include "base/path_style.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zilk {
namespace {

TEST(PathStyle, FullPaths) {
    struct Case {
        PathStyle style;
        std::string text;
        bool full;
    };
    const auto W = PathStyle::windows;
    const auto P = PathStyle::posix;
    const std::vector<Case> cases = {
        {W, "D:\\", true},
        {W, "d:/media/footage", true},
        {W, "D:\\\\x", true},
        {W, "\\\\server\\share", true},
        {W, "//server/share/x", true},
        {W, "\\\\server\\share\\", true},
        {W, "\\\\?\\C:\\x", true},
        {W, "\\\\.\\C:\\x", true},
        {W, "\\\\?\\UNC\\server\\share", true},
        {W, "D:", false},
        {W, "D:x", false},
        {W, "1:\\x", false},
        {W, "\\x", false},
        {W, "/Volumes/Media", false},
        {W, "\\\\\\x", false},
        {W, "\\\\\\", false},
        {W, "\\\\", false},
        {W, "\\\\server", false},
        {W, "\\\\server\\", false},
        {W, "\\\\server\\\\share", false},
        {W, "x\\y", false},
        {W, "", false},
        {P, "/", true},
        {P, "/media/footage", true},
        {P, "//server/share", true},
        {P, "media", false},
        {P, "D:\\Footage", false},
        {P, "", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_full_path(c.text, c.style), c.full)
            << (c.style == W ? "windows " : "posix ") << c.text;
    }
}

} // namespace
} // namespace zilk
