#include "main/window_placement.h"

#include <gtest/gtest.h>

namespace sv {
namespace {

const Rect kFirst{0, 0, 1920, 1080};
const Rect kSecond{1920, 0, 2560, 1440};

TEST(MainRescue, StaysWhenReachableElseClampsIntoThePrimary) {
  struct Case {
    double x, y, w;
    std::vector<Rect> monitors;
    std::optional<Rect> primary;
    std::optional<Point> expected;
  };
  const std::vector<Case> cases = {
      {100, 100, 1180, {kFirst}, kFirst, std::nullopt},
      // Remembered on a second monitor that is gone: onto the primary, corner clamped.
      {2500, 300, 1180, {kFirst}, kFirst, Point{1760, 300}},
      // Only 100 px inside the right edge: moved so its left edge is 160 px inside.
      {1820, 100, 1180, {kFirst}, kFirst, Point{1760, 100}},
      // Title bar 30 px above the top stays; 50 px above is moved down to the top.
      {100, -30, 1180, {kFirst}, kFirst, std::nullopt},
      {100, -50, 1180, {kFirst}, kFirst, Point{100, 0}},
      // On the second monitor: reachable there.
      {2500, 300, 1180, {kFirst, kSecond}, kFirst, std::nullopt},
      // No primary reported: the first listed monitor.
      {-5000, -5000, 1180, {kSecond, kFirst}, std::nullopt, Point{1920, 0}},
      {100, 100, 1180, {}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = rescue_main_position(c.x, c.y, c.w, c.monitors, c.primary);
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.x << "," << c.y;
    if (got) EXPECT_EQ(*got, *c.expected) << c.x << "," << c.y;
  }
}

TEST(OverlayPlacement, SizedAndPlacedPerMonitor) {
  Placement one = place_overlay(kFirst, {kFirst});
  EXPECT_DOUBLE_EQ(one.width, 1497.6);
  EXPECT_DOUBLE_EQ(one.height, 561.6);
  EXPECT_DOUBLE_EQ(one.x, 211.2);
  EXPECT_DOUBLE_EQ(one.y, 54);

  Rect low{0, 0, 1280, 500};
  Placement floor = place_overlay(low, {low});
  EXPECT_DOUBLE_EQ(floor.width, 998.4);
  EXPECT_DOUBLE_EQ(floor.height, 320);
  EXPECT_DOUBLE_EQ(floor.y, 25);

  Placement two = place_overlay(kFirst, {kFirst, kSecond});
  EXPECT_DOUBLE_EQ(two.width, 0.86 * 2560);
  EXPECT_DOUBLE_EQ(two.height, 0.72 * 1440);
  EXPECT_DOUBLE_EQ(two.x, 1920 + (2560 - 0.86 * 2560) / 2);
  EXPECT_DOUBLE_EQ(two.y, 72);
}

}  // namespace
}  // namespace sv
