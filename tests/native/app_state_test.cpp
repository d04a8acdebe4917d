// The shared state's slots: a failure inside one lock poisons only that slot.
#include "main/app_state.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>

namespace sv {
namespace {

TEST(Slots, AFailureInsideALockPoisonsOnlyThatSlot) {
  AppState state(nullptr);
  auto set_key = [&](std::string key) {
    return state.device_key.with([&](std::optional<std::string>& slot) -> shell::Result<bool> {
      slot = key;
      return true;
    });
  };
  ASSERT_TRUE(set_key("k1").ok());
  auto failed = state.device_key.with(
      [](std::optional<std::string>&) -> shell::Result<bool> { throw std::runtime_error("disk on fire"); });
  EXPECT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "disk on fire");
  auto after = set_key("k2");
  ASSERT_FALSE(after.ok());
  EXPECT_EQ(after.error(), "poisoned lock: another task failed inside");
  // A command that merely returns an error does not poison.
  auto refused = state.stream_save.with([](auto&) -> shell::Result<bool> { return shell::Error{"no save open"}; });
  EXPECT_EQ(refused.error(), "no save open");
  EXPECT_TRUE(state.stream_save.with([](auto&) -> shell::Result<bool> { return true; }).ok());
  EXPECT_TRUE(state.keep_awake.with([](auto&) -> shell::Result<bool> { return true; }).ok());
}

}  // namespace
}  // namespace sv
