#include "shell/title_strip.hpp"

#include <cmath>

namespace zilk::shell {

bool on_title_strip(const TitleStrip& strip, double scale, int client_width, Point point) {
    int bottom = static_cast<int>(std::lround(strip.height * scale));
    int right = client_width - static_cast<int>(std::lround(strip.right_inset * scale));
    return point.x >= 0 && point.y >= 0 && point.y < bottom && point.x < right;
}

} // namespace zilk::shell
