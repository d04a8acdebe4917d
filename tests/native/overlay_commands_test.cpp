// Placement and size rules of the prompter window, and the commands over a scripted window.
#include "main/commands/overlay_commands.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace sv {

// A failing comparison prints the point, not its bytes.
void PrintTo(const Point& p, std::ostream* os) { *os << "(" << p.x << ", " << p.y << ")"; }

namespace {

// Given as x, y, width and height. The second monitor starts at x 1920, where the first ends, and
// is 56 px shorter, so results taken from the wrong monitor come out different.
const Rect kPrimary{0, 0, 1920, 1080};
const Rect kRight{1920, 0, 1280, 1024};

TEST(OverlayPlacement, KeepsReachablePositionsAndClampsTheRest) {
  struct Case {
    double x, y, width;
    std::vector<Rect> monitors;
    std::optional<Rect> main_monitor;
    Point expected;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // A position that is not kept is clamped on each axis to the target monitor: x between its left
  // edge and 160 px before its right edge, y between its top and 40 px above its bottom. On
  // kPrimary that gives at most 1920 - 160 = 1760 and 1080 - 40 = 1040; on kRight, 1920 + 1280 -
  // 160 = 3040 and 1024 - 40 = 984.
  const std::vector<Case> cases = {
      {-900, 100, 1000, {kPrimary}, kPrimary, {0, 100}},     // 100 px overlap: too little
      {-800, 100, 1000, {kPrimary}, kPrimary, {-800, 100}},  // 200 px overlap: kept
      {100, -39, 1000, {kPrimary}, kPrimary, {100, -39}},
      {100, -40, 1000, {kPrimary}, kPrimary, {100, 0}},
      {100, 1079, 1000, {kPrimary}, kPrimary, {100, 1079}},
      {100, 1080, 1000, {kPrimary}, kPrimary, {100, 1040}},
      {1800, 10, 1000, {kPrimary}, kPrimary, {1760, 10}},  // only 120 px left of the right edge
      {1759, 10, 1000, {kPrimary}, kPrimary, {1759, 10}},
      {5000, 5000, 1000, {kPrimary, kRight}, kRight, {3040, 984}},         // off every monitor: main's monitor
      {5000, 5000, 1000, {kPrimary, kRight}, std::nullopt, {1760, 1040}},  // main unknown: the first
      {2500, 300, 1000, {kPrimary, kRight}, kPrimary, {2500, 300}},        // partly on the second: kept
      {7, 8, 1000, {}, std::nullopt, {7, 8}},                              // no monitors: unchanged
  };
  for (const auto& c : cases) {
    Point p = reachable_position(c.x, c.y, c.width, c.monitors, c.main_monitor);
    EXPECT_EQ(p, c.expected) << c.x << "," << c.y;
  }
  // NaN compares false everywhere: never "reachable", placed in the target monitor's corner.
  EXPECT_EQ(reachable_position(nan, nan, 1000, {kPrimary}, kPrimary), (Point{0, 0}));
  // The axes are treated separately: the NaN x becomes the left edge of kRight, 1920, while y 300
  // already lies within that monitor and is kept.
  EXPECT_EQ(reachable_position(nan, 300, 1000, {kPrimary, kRight}, kRight), (Point{1920, 300}));
}

TEST(OverlayPlacement, SizeHasAFloor) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(minimum_size(120, 90), (Point{200, 150}));
  EXPECT_EQ(minimum_size(640.5, 360), (Point{640.5, 360}));
  EXPECT_EQ(minimum_size(200, 150), (Point{200, 150}));
  // A plain "smaller than the floor" test is false for NaN and would let it through, so this case
  // guards the way the comparison is written.
  EXPECT_EQ(minimum_size(nan, nan), (Point{200, 150}));
  // Each axis is raised on its own, and there is no upper limit at this stage; the work area sets
  // that in inner_size_within.
  EXPECT_EQ(minimum_size(-5, 1e9), (Point{200, 1e9}));
}

TEST(OverlayPlacement, SizeStaysWithinTheWorkArea) {
  const Rect area{0, 0, 1920, 1040};
  struct Case {
    double width, height;
    std::optional<Rect> area;
    // What the window's frame adds to the inner size, as width and height. It is taken off the
    // work area first: 1920 - 2 = 1918 and 1040 - 30 = 1010.
    Point frame;
    Point expected;
  };
  // Where the limits conflict the floor wins: a 100 by 100 area still gives 200 by 150. Sizes that
  // fit pass unchanged, fractions included.
  const std::vector<Case> cases = {
      {1e9, 1e9, area, {0, 0}, {1920, 1040}},
      {1e9, 1e9, area, {2, 30}, {1918, 1010}},  // the frame stays on the monitor too
      {20000, 500, area, {0, 0}, {1920, 500}},
      {640.5, 360, area, {2, 30}, {640.5, 360}},
      {120, 90, area, {2, 30}, {200, 150}},
      {1e9, 1e9, Rect{0, 0, 100, 100}, {0, 0}, {200, 150}},  // never below the floor
      {1e9, 1e9, std::nullopt, {0, 0}, {1e9, 1e9}},          // no monitor known: the floor only
  };
  for (const auto& c : cases)
    EXPECT_EQ(inner_size_within(c.width, c.height, c.area, c.frame), c.expected) << c.width << "x" << c.height;
}

// A window that records what was done to it.
struct FakeOverlay : OverlayWindow {
  // The tests compare this list whole, so the order of calls counts as well as their presence.
  // Plain queries such as bounds() and minimized() leave no entry.
  std::vector<std::string> log;
  bool on_top = false, min = false, shown = false;
  // Outer size 1002 by 680 around an inner 1000 by 650, which makes a frame of 2 by 30. The size
  // test depends on that difference.
  OverlayBounds b{10, 20, 1002, 680, 1000, 650, false, true, false};
  shell::Result<OverlayBounds> bounds() override {
    // Visibility is filled in from the current state, so bounds taken after show() report true.
    // The other values stay fixed: moving or resizing is logged but does not change them.
    OverlayBounds out = b;
    out.visible = shown;
    return out;
  }
  shell::Status show() override {
    log.push_back("show");
    shown = true;
    return shell::ok_status();
  }
  bool minimized() override { return min; }
  void restore() override {
    log.push_back("restore");
    min = false;
  }
  shell::Status focus() override {
    log.push_back("focus");
    return shell::ok_status();
  }
  shell::Status hide() override {
    log.push_back("hide");
    shown = false;
    return shell::ok_status();
  }
  bool always_on_top() override { return on_top; }
  shell::Status set_always_on_top(bool on) override {
    log.push_back(on ? "top:on" : "top:off");
    on_top = on;
    return shell::ok_status();
  }
  shell::Status set_inner_size(double w, double h) override {
    // Sizes are logged in tenths so that a half pixel survives the cut to an integer: 640.5
    // becomes 6405.
    log.push_back("size:" + std::to_string(int(w * 10)) + "x" + std::to_string(int(h * 10)));
    return shell::ok_status();
  }
  shell::Status move_to(double x, double y) override {
    log.push_back("move:" + std::to_string(int(x)) + "," + std::to_string(int(y)));
    return shell::ok_status();
  }
  // With this width a window at x -900 has just 100 px on the monitor, too little to be kept.
  std::optional<double> outer_width() override { return 1000; }
  std::vector<Rect> monitors() override { return {kPrimary}; }
  std::optional<Rect> main_monitor() override { return kPrimary; }
  std::optional<Rect> work_area() override { return area; }
  std::optional<Rect> area = Rect{0, 0, 1920, 1040};  // a panel takes the bottom 40 px
  void focus_main() override { log.push_back("focus-main"); }
};

CommandResult run(CommandFn fn, CommandEnv& env, Json args) {
  // The function is called directly, so the command name in the call is a mere filler and selects
  // nothing.
  Call call{"overlay_cmd", "main", std::move(args), std::nullopt};
  return fn(env, call);
}

TEST(OverlayCommands, ShowRestoresRefreshesOnTopAndReturnsBounds) {
  FakeOverlay w;
  // Minimized and already on top, the state in which show has the most to do: restore the window
  // and apply the on-top setting afresh.
  w.min = true;
  w.on_top = true;
  CommandEnv env;
  env.overlay = &w;
  auto r = run(cmd_overlay_show, env, {{"focus", false}});
  ASSERT_TRUE(r.ok()) << r.error();
  // On-top is switched off and on again although it was already set, and it ends as it began. With
  // focus false the prompter is still focused first, and then focus goes back to the main window
  // as the last step.
  EXPECT_EQ(w.log, (std::vector<std::string>{"show", "restore", "focus", "top:off", "top:on", "focus-main"}));
  EXPECT_TRUE(w.on_top);
  const Json& j = r.value().json;
  EXPECT_EQ(j, Json::parse(R"({"x":10,"y":20,"width":1002,"height":680,"inner_width":1000,"inner_height":650,)"
                           R"("visible":true,"decorated":true,"focused":false})"));

  // The same window is shown again: the first call cleared the minimized state, so no restore is
  // logged, and with focus true the main window is not focused afterwards.
  w.log.clear();
  ASSERT_TRUE(run(cmd_overlay_show, env, {{"focus", true}}).ok());
  EXPECT_EQ(w.log, (std::vector<std::string>{"show", "focus", "top:off", "top:on"}));
}

TEST(OverlayCommands, SizePositionAndTheMissingWindow) {
  FakeOverlay w;
  CommandEnv env;
  env.overlay = &w;
  ASSERT_TRUE(run(cmd_overlay_set_size, env, {{"width", 120}, {"height", 90}}).ok());
  ASSERT_TRUE(run(cmd_overlay_set_size, env, {{"width", 640.5}, {"height", 360}}).ok());
  ASSERT_TRUE(run(cmd_overlay_set_position, env, {{"x", -900}, {"y", 100}}).ok());
  // The first size was raised to the floor of 200 by 150, the second passed unchanged, and the
  // position was moved to the left edge with y kept.
  EXPECT_EQ(w.log, (std::vector<std::string>{"size:2000x1500", "size:6405x3600", "move:0,100"}));

  // A huge request is held to the work area less the window's frame (1002 - 1000, 680 - 650).
  w.log.clear();
  ASSERT_TRUE(run(cmd_overlay_set_size, env, {{"width", 1e9}, {"height", 1e9}}).ok());
  // 1918 by 1010 in tenths of a pixel.
  EXPECT_EQ(w.log, (std::vector<std::string>{"size:19180x10100"}));

  auto bad = run(cmd_overlay_set_size, env, {{"width", "wide"}, {"height", 1}});
  ASSERT_FALSE(bad.ok());
  // Only the argument's name in backticks is looked for, so the rest of the message may change
  // freely.
  EXPECT_NE(bad.error().find("`width`"), std::string::npos);

  // No window is set in this environment. The commands have to report that as an error instead of
  // using the pointer.
  CommandEnv none;
  for (CommandFn fn : {cmd_overlay_hide, cmd_overlay_focus, cmd_overlay_bounds}) {
    auto r = run(fn, none, Json::object());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "overlay window not found");
  }
  // The argument is valid, so the missing window is the one thing left to report.
  EXPECT_EQ(run(cmd_overlay_set_always_on_top, none, {{"onTop", true}}).error(), "overlay window not found");
}

}  // namespace
}  // namespace sv
