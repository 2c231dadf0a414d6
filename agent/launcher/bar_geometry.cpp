#include "agent/launcher/bar_geometry.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zilk::launcher {

namespace {

double finite_or(double value, double fallback) {
    return std::isfinite(value) ? value : fallback;
}

double number_or(const Json& object, const char* key, double fallback) {
    if (!object.is_object()) {
        return fallback;
    }
    auto found = object.find(key);
    if (found == object.end() || !found->is_number()) {
        return fallback;
    }
    return finite_or(found->get<double>(), fallback);
}

// round() of a pixel count, saturated to 32 bits.
int saturating_round(double value) {
    double rounded = std::round(value);
    if (!(rounded > std::numeric_limits<int>::min())) {
        return std::numeric_limits<int>::min();
    }
    if (rounded >= std::numeric_limits<int>::max()) {
        return std::numeric_limits<int>::max();
    }
    return static_cast<int>(rounded);
}

} // namespace

BarSize clamp_bar_size(double width, double height) {
    return BarSize{std::clamp(finite_or(width, default_bar_width), 400.0, 2400.0),
                   std::clamp(finite_or(height, default_bar_height), 200.0, 1600.0)};
}

BarSize read_bar_size(const Json& launcher_section) {
    Json size = launcher_section.is_object() && launcher_section.contains("barSize")
                    ? launcher_section["barSize"]
                    : Json(nullptr);
    return clamp_bar_size(number_or(size, "width", default_bar_width),
                          number_or(size, "height", default_bar_height));
}

Json bar_size_setting(const BarSize& size) {
    return Json{{"width", std::round(size.width)}, {"height", std::round(size.height)}};
}

shell::Point bar_position_over(const platform::ScreenRect& host, int bar_width) {
    long long width = static_cast<long long>(host.right) - host.left - bar_width;
    long long height = static_cast<long long>(host.bottom) - host.top;
    return shell::Point{static_cast<int>(host.left + width / 2),
                        static_cast<int>(host.top + height / 6)};
}

BarBounds resized_bar_bounds(shell::Point position, int outer_width, const BarSize& size,
                             double scale) {
    int width = saturating_round((size.width + bar_margin) * scale);
    int height = saturating_round((size.height + bar_margin) * scale);
    long long growth = static_cast<long long>(width) - outer_width;
    if (growth % 2 != 0 && width < std::numeric_limits<int>::max()) {
        ++width;
        ++growth;
    }
    return BarBounds{shell::Point{static_cast<int>(position.x - growth / 2), position.y},
                     shell::Size{width, height}};
}

} // namespace zilk::launcher
