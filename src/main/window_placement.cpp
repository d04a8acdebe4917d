/*
 * Computes start-up window geometry from plain rectangles and returns it, leaving the moving to
 * the caller. One function reports a new corner only when the workspace window must move; the
 * other centres the prompter window near a monitor's top edge.
 */
#include "main/window_placement.h"

#include <algorithm>

namespace sv {

// The same reach rule as a requested prompter position, with the primary monitor as the fallback.
std::optional<Point> rescue_main_position(double x, double y, double outer_width, const std::vector<Rect>& monitors,
                                          const std::optional<Rect>& primary) {
  Point to = reachable_position(x, y, outer_width, monitors, primary);
  if (to == Point{x, y}) return std::nullopt;
  return to;
}

Placement place_overlay(const Rect& main_monitor, const std::vector<Rect>& monitors) {
  auto other = std::find_if(monitors.begin(), monitors.end(),
                            [&](const Rect& m) { return m.x != main_monitor.x || m.y != main_monitor.y; });
  Placement p;
  const Rect& c = other != monitors.end() ? *other : main_monitor;
  if (other != monitors.end()) {
    p.width = 0.86 * c.width;
    p.height = 0.72 * c.height;
  } else {
    p.width = 0.78 * c.width;
    // The 320 floor takes over on monitors lower than about 615, where 0.52 of the height would be
    // less.
    p.height = std::max(0.52 * c.height, 320.0);
  }
  p.x = c.x + (c.width - p.width) * 0.5;
  p.y = c.y + std::max(0.05 * c.height, 24.0);
  return p;
}

}  // namespace sv
