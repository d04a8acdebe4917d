// The Secret Service store against the keyring of the test session (tools/test.sh starts one on a
// private bus), under a service name of its own so that it never meets the program's entry.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "main/account/credential_store.h"

namespace sv {
namespace {

using namespace std::chrono_literals;

TEST(SecretServiceStore, StoresReplacesReadsAndRemoves) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus with a keyring";
  auto store = make_secret_service_store("net.glassorchard.desktop.test-" + std::to_string(getpid()), 20s);
  auto none = store->read();
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ(none.value(), std::nullopt);
  ASSERT_TRUE(store->write("first \xc3\xa9 key"));
  ASSERT_TRUE(store->write("second key"));
  auto read = store->read();
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read.value(), "second key");
  ASSERT_TRUE(store->remove());
  EXPECT_EQ(store->read().value(), std::nullopt);
  auto again = store->remove();
  EXPECT_TRUE(again) << again.error();  // nothing there counts as removed
}

}  // namespace
}  // namespace sv

namespace sv {
namespace {

// A bus that cannot be reached is an error for reading and for removing, never "no entry" (run in a
// process of its own, since the session bus connection is made once per process).
TEST(SecretServiceStoreDeathTest, UnreachableStoreIsAnError) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
        auto store = make_secret_service_store("net.glassorchard.desktop.test-unreachable", 5s);
        auto read = store->read();
        auto removed = store->remove();
        std::exit(!read && !removed && !read.error().empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace sv
