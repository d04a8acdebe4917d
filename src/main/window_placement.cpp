#include "main/window_placement.h"

#include <algorithm>

namespace sv {
namespace {

bool keeps_reachable(double x, double y, double w, const Rect& m) {
  return x + w - 160 > m.x && x + 160 < m.x + m.width && y + 40 > m.y && y < m.y + m.height;
}

}  // namespace

std::optional<Point> rescue_main_position(double x, double y, double outer_width, const std::vector<Rect>& monitors,
                                          const std::optional<Rect>& primary) {
  if (monitors.empty()) return std::nullopt;
  for (const Rect& m : monitors)
    if (keeps_reachable(x, y, outer_width, m)) return std::nullopt;
  const Rect& t = primary ? *primary : monitors.front();
  return Point{std::clamp(x, t.x, std::max(t.x, t.x + t.width - 160)),
               std::clamp(y, t.y, std::max(t.y, t.y + t.height - 40))};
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
    p.height = std::max(0.52 * c.height, 320.0);
  }
  p.x = c.x + (c.width - p.width) * 0.5;
  p.y = c.y + std::max(0.05 * c.height, 24.0);
  return p;
}

}  // namespace sv
