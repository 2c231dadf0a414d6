#pragma once
// The bar window's sizes and places as plain arithmetic: the size kept in the settings, where
// the bar goes over a host window, and how a resize from the page keeps the bar's centre.
#include "base/json.hpp"
#include "platform/desktop.hpp"
#include "shell/types.hpp"

namespace zilk::launcher {

// The transparent margin around the bar that holds its shadow: 24 above, 36 on each side and
// 48 below, so 72 in each direction.
inline constexpr double bar_margin = 72;
inline constexpr double default_bar_width = 560;
inline constexpr double default_bar_height = 416;

struct BarSize {
    double width = default_bar_width;
    double height = default_bar_height;
    friend bool operator==(const BarSize&, const BarSize&) = default;
};

// `barSize` of the `launcher` section: numbers only, defaults for anything else, then clamped
// to 400..2400 by 200..1600.
BarSize read_bar_size(const Json& launcher_section);
// A size asked for by the page: what is not finite takes the default, then the same clamps.
BarSize clamp_bar_size(double width, double height);
// What `barSize` stores: each side rounded, written as a floating-point number.
Json bar_size_setting(const BarSize& size);

// The bar's outer top-left corner over a host window: centred across, one sixth of the host's
// height below its top (physical pixels, divisions truncating toward zero).
shell::Point bar_position_over(const platform::ScreenRect& host, int bar_width);

struct BarBounds {
    shell::Point position;
    shell::Size size;
    friend bool operator==(const BarBounds&, const BarBounds&) = default;
};
// The bar at `position` and `outer_width` resized to `size` (without margins) at `scale`: the
// top edge stays, and the width changes by an even amount so that the centre stays exactly.
BarBounds resized_bar_bounds(shell::Point position, int outer_width, const BarSize& size,
                             double scale);

} // namespace zilk::launcher
