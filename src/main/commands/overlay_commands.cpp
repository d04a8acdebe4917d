/*
 * Carries out the page's requests on the prompter window through the OverlayWindow interface, with
 * the geometry rules kept as plain functions that need no window. Each command decodes its
 * arguments first, then checks that the window exists, and only then acts, so a malformed request
 * changes nothing. Sizes are fitted to the work area and positions pulled back onto a monitor
 * before they reach the window system.
 */
#include "main/commands/overlay_commands.h"

#include <algorithm>

namespace sv {
namespace {

// Logical pixels: the width that must overlap a monitor, and the height kept on screen when a
// position is clamped.
constexpr double kReachX = 160;
constexpr double kReachY = 40;

// For a 1000 wide window and a 1920 by 1080 monitor at the origin, x must lie between -840 and
// 1760 and y between -40 and 1080, bounds excluded. NaN fails the comparisons and so counts as
// unreachable.
bool reachable_on(double x, double y, double w, const Rect& m) {
  return x + w - kReachX > m.x && x + kReachX < m.x + m.width && y + kReachY > m.y && y < m.y + m.height;
}

// The larger of value and minimum; anything that does not compare greater (NaN included) is the minimum.
double at_least(double value, double minimum) { return value > minimum ? value : minimum; }

// value within [low, max(low, high)]; a value that is no number at all (NaN) is low.
double clamp_into(double value, double low, double high) { return std::min(at_least(value, low), std::max(low, high)); }

}  // namespace

Json to_json(const OverlayBounds& b) {
  Json j = Json::object();
  j["x"] = b.x;
  j["y"] = b.y;
  j["width"] = b.width;
  j["height"] = b.height;
  j["inner_width"] = b.inner_width;
  j["inner_height"] = b.inner_height;
  j["visible"] = b.visible;
  j["decorated"] = b.decorated;
  j["focused"] = b.focused;
  return j;
}

Point reachable_position(double x, double y, double outer_width, const std::vector<Rect>& monitors,
                         const std::optional<Rect>& fallback) {
  // With no monitor known there is nothing to clamp against, and front() below would have no
  // element.
  if (monitors.empty()) return {x, y};
  for (const Rect& m : monitors)
    if (reachable_on(x, y, outer_width, m)) return {x, y};
  const Rect& t = fallback ? *fallback : monitors.front();
  // On a 1920 by 1080 monitor at the origin, a request for (5000, -300) ends at (1760, 0). On a
  // monitor narrower than 160 the upper limit falls below t.x, and clamp_into then settles on t.x.
  return {clamp_into(x, t.x, t.x + t.width - kReachX), clamp_into(y, t.y, t.y + t.height - kReachY)};
}

Point minimum_size(double width, double height) { return {at_least(width, 200), at_least(height, 150)}; }

Point inner_size_within(double width, double height, const std::optional<Rect>& work_area, Point frame) {
  // Asking for zero yields the bare minimum, which keeps its numbers in one place.
  const Point floor = minimum_size(0, 0);
  Point size = minimum_size(width, height);
  if (!work_area) return size;
  // A request 3000 wide on a 1920 work area with a 16 wide frame gives 1904; on a 210 wide area
  // the remaining 194 is raised to 200 again.
  return {at_least(std::min(size.x, work_area->width - frame.x), floor.x),
          at_least(std::min(size.y, work_area->height - frame.y), floor.y)};
}

CommandResult cmd_overlay_show(CommandEnv& env, const Call& call) {
  auto focus = Args(call).boolean("focus");
  if (!focus) return shell::Error{focus.error()};
  OverlayWindow* w = env.overlay;
  if (!w) return shell::Error{kNoOverlay};
  // Read before the window is shown, so that the same state can be applied again afterwards.
  const bool on_top = w->always_on_top();
  if (auto shown = w->show(); !shown) return shell::Error{shown.error()};
  if (w->minimized()) w->restore();
  w->focus();
  // Switching the flag off first makes the second call a real change instead of a repeat of the
  // state already set.
  if (on_top) {
    w->set_always_on_top(false);
    w->set_always_on_top(true);
  }
  // The prompter takes the focus above in either case; this hands it back to the workspace. The
  // bounds are read after that, so their focused flag is taken after the last focus request.
  if (!focus.value()) w->focus_main();
  auto bounds = w->bounds();
  if (!bounds) return shell::Error{bounds.error()};
  return Reply::of(to_json(bounds.value()));
}

CommandResult cmd_overlay_hide(CommandEnv& env, const Call&) {
  if (!env.overlay) return shell::Error{kNoOverlay};
  return shell::reply_of(env.overlay->hide());
}

CommandResult cmd_overlay_focus(CommandEnv& env, const Call&) {
  if (!env.overlay) return shell::Error{kNoOverlay};
  return shell::reply_of(env.overlay->focus());
}

CommandResult cmd_overlay_bounds(CommandEnv& env, const Call&) {
  if (!env.overlay) return shell::Error{kNoOverlay};
  auto bounds = env.overlay->bounds();
  if (!bounds) return shell::Error{bounds.error()};
  return Reply::of(to_json(bounds.value()));
}

CommandResult cmd_overlay_set_size(CommandEnv& env, const Call& call) {
  Args args(call);
  auto width = args.number("width");
  if (!width) return shell::Error{width.error()};
  auto height = args.number("height");
  if (!height) return shell::Error{height.error()};
  OverlayWindow* w = env.overlay;
  if (!w) return shell::Error{kNoOverlay};
  Point frame{0, 0};
  // When the bounds cannot be read the frame stays zero, and the size is limited by the whole work
  // area.
  if (auto b = w->bounds())
    frame = {b.value().width - b.value().inner_width, b.value().height - b.value().inner_height};
  Point size = inner_size_within(width.value(), height.value(), w->work_area(), frame);
  return shell::reply_of(w->set_inner_size(size.x, size.y));
}

CommandResult cmd_overlay_set_position(CommandEnv& env, const Call& call) {
  Args args(call);
  auto x = args.number("x");
  if (!x) return shell::Error{x.error()};
  auto y = args.number("y");
  if (!y) return shell::Error{y.error()};
  OverlayWindow* w = env.overlay;
  if (!w) return shell::Error{kNoOverlay};
  std::vector<Rect> monitors = w->monitors();
  Point at{x.value(), y.value()};
  // A width that cannot be read counts as 1000.
  if (!monitors.empty())
    at = reachable_position(at.x, at.y, w->outer_width().value_or(1000), monitors, w->main_monitor());
  return shell::reply_of(w->move_to(at.x, at.y));
}

CommandResult cmd_overlay_set_always_on_top(CommandEnv& env, const Call& call) {
  auto on = Args(call).boolean("onTop");
  if (!on) return shell::Error{on.error()};
  if (!env.overlay) return shell::Error{kNoOverlay};
  return shell::reply_of(env.overlay->set_always_on_top(on.value()));
}

}  // namespace sv
