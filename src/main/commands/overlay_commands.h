// Commands that show, hide, focus, measure, size and place the prompter window, and keep it above
// other applications.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "main/commands/command.h"

namespace sv {

inline constexpr const char* kNoOverlay = "overlay window not found";

struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
};

struct OverlayBounds {
  double x = 0, y = 0, width = 0, height = 0, inner_width = 0, inner_height = 0;
  bool visible = false, decorated = false, focused = false;
};
Json to_json(const OverlayBounds& b);

// The prompter window as the commands see it; geometry in logical pixels. Failures of the window
// system come back as their text.
class OverlayWindow {
 public:
  virtual ~OverlayWindow() = default;
  virtual shell::Result<OverlayBounds> bounds() = 0;
  virtual shell::Status show() = 0;
  virtual bool minimized() = 0;
  virtual void restore() = 0;
  virtual shell::Status focus() = 0;
  virtual shell::Status hide() = 0;
  virtual bool always_on_top() = 0;
  virtual shell::Status set_always_on_top(bool on) = 0;
  virtual shell::Status set_inner_size(double width, double height) = 0;
  virtual shell::Status move_to(double x, double y) = 0;
  virtual std::optional<double> outer_width() = 0;  // nothing when it cannot be read
  virtual std::vector<Rect> monitors() = 0;         // whole monitors, in the system's order
  virtual std::optional<Rect> main_monitor() = 0;   // the monitor the workspace window is on
  virtual std::optional<Rect> work_area() = 0;      // the usable part of the prompter window's monitor
  virtual void focus_main() = 0;
};

// Where a requested position ends up: kept when more than 160 px of the window's width and its
// top edge stay reachable on some monitor, otherwise clamped into the fallback monitor.
struct Point {
  double x = 0, y = 0;
  bool operator==(const Point&) const = default;
};
Point reachable_position(double x, double y, double outer_width, const std::vector<Rect>& monitors,
                         const std::optional<Rect>& fallback);
// The inner size, each side raised to its minimum (NaN becomes the minimum too).
Point minimum_size(double width, double height);
// The inner size a request gets: raised to the minimum, then no larger than the work area less the
// window's frame (`frame`: outer minus inner size), though never below the minimum. A window larger
// than its monitor only costs memory: a huge one stalls the whole desktop.
Point inner_size_within(double width, double height, const std::optional<Rect>& work_area, Point frame);

CommandResult cmd_overlay_show(CommandEnv& env, const Call& call);
CommandResult cmd_overlay_hide(CommandEnv& env, const Call& call);
CommandResult cmd_overlay_focus(CommandEnv& env, const Call& call);
CommandResult cmd_overlay_bounds(CommandEnv& env, const Call& call);
CommandResult cmd_overlay_set_size(CommandEnv& env, const Call& call);
CommandResult cmd_overlay_set_position(CommandEnv& env, const Call& call);
CommandResult cmd_overlay_set_always_on_top(CommandEnv& env, const Call& call);

}  // namespace sv
