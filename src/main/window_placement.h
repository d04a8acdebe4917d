// Where the windows go at start-up: the workspace window is pulled back onto a monitor when its
// remembered place is no longer reachable, and the prompter window is sized and placed for this run.
#pragma once

#include <optional>
#include <vector>

#include "main/commands/overlay_commands.h"

namespace sv {

// The new outer top-left corner of `main`, or nothing when it stays where it is. `primary` is the
// primary monitor when the system reports one.
std::optional<Point> rescue_main_position(double x, double y, double outer_width, const std::vector<Rect>& monitors,
                                          const std::optional<Rect>& primary);

struct Placement {
  double x = 0, y = 0, width = 0, height = 0;  // outer corner, inner size
};

// The prompter window's size and place: on the first monitor at another position than `main`'s,
// else on `main`'s own monitor.
Placement place_overlay(const Rect& main_monitor, const std::vector<Rect>& monitors);

}  // namespace sv
