// Start-up pieces: the context thread's stack, and the application data folder.
#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "main/app_paths.h"
#include "main/big_stack_thread.h"

namespace sv {
namespace {

TEST(Startup, ContextThreadHasTheAskedStackAndReportsFailure) {
  std::size_t seen = 0;
  // The lambda runs on the new thread and writes `seen` by reference, so the check below relies on
  // the call returning only after that thread is done. 8u << 20 is 8388608 bytes, 8 MiB.
  auto outcome = run_with_stack(8u << 20, [&] {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &seen);
    pthread_attr_destroy(&attr);
  });
  EXPECT_EQ(outcome, ThreadOutcome::kDone);
  EXPECT_GE(seen, 8u << 20);
  // An exception leaving a thread's function would end the whole process, so it has to come back
  // as an outcome.
  EXPECT_EQ(run_with_stack(8u << 20, [] { throw std::runtime_error("bad"); }), ThreadOutcome::kFailed);
}

TEST(Startup, AppDataDirFollowsXdgAndNeedNotExist) {
  const char* old_xdg = std::getenv("XDG_DATA_HOME");
  // Copied because setenv may invalidate getenv's pointer; afterwards `old_xdg` only tells unset
  // from empty.
  std::string saved = old_xdg ? old_xdg : "";
  setenv("XDG_DATA_HOME", "/nonexistent/data", 1);
  auto dir = app_data_dir();
  ASSERT_TRUE(dir.ok());
  EXPECT_EQ(dir.value(), std::filesystem::path("/nonexistent/data/net.glassorchard.desktop"));
  const char* old_home = std::getenv("HOME");
  std::string saved_home = old_home ? old_home : "";
  unsetenv("XDG_DATA_HOME");
  unsetenv("HOME");
  auto missing = app_data_dir();
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "Missing application data directory");
  // Both variables are unset by now, so one that was absent at the start stays absent.
  if (old_home) setenv("HOME", saved_home.c_str(), 1);
  if (old_xdg) setenv("XDG_DATA_HOME", saved.c_str(), 1);
}

}  // namespace
}  // namespace sv
