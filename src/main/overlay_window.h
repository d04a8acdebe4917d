// The prompter window as the overlay commands drive it, over the framework's windows.
#pragma once

#include <QRect>
#include <memory>
#include <vector>

#include "framework/app.h"
#include "main/commands/overlay_commands.h"

namespace sv {

Rect rect_of(const QRect& r);
// The whole monitors, in the system's order.
std::vector<Rect> monitor_rects();

// Null when the application has no prompter window.
std::unique_ptr<OverlayWindow> make_overlay_window(shell::Application& app);

}  // namespace sv
