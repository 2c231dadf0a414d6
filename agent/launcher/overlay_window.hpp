#pragma once
// The options the bar and the toast share: windows drawn over the host application, hidden
// until shown, never taking the focus by being shown, without frame, shadow or taskbar button.
#include "shell/types.hpp"

#include <string>
#include <utility>

namespace zilk::launcher {

inline shell::WindowOptions overlay_window_options(std::string label, std::string page,
                                                   double width, double height) {
    shell::WindowOptions options;
    options.label = std::move(label);
    options.page = std::move(page);
    options.title = "ZILK Agent";
    options.width = width;
    options.height = height;
    options.visible = false;
    options.focused = false;
    options.focusable = false;
    options.decorations = false;
    options.transparent = true;
    options.resizable = false;
    options.always_on_top = true;
    options.skip_taskbar = true;
    options.shadow = false;
    return options;
}

} // namespace zilk::launcher
