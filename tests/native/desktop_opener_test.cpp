#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/desktop_services.h"

namespace shell {
namespace {

using namespace std::chrono_literals;

// Starting the system's opener may take seconds on a busy machine. The window's thread answers at
// once and goes on; the launches follow one after another on a thread of their own, so that a second
// link of the same click meets the one-a-second rule at the time it came, not after the first launch.
TEST(DesktopOpener, TheWindowsThreadGoesOnWhileTheBrowserStarts) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::mutex mutex;
  std::vector<std::pair<std::string, bool>> launched;  // address, on the window's thread
  std::atomic<int> finished = 0;
  {
    DesktopOpener opener([&](const QUrl& url) {
      {
        std::lock_guard lock(mutex);
        launched.emplace_back(url.toString().toStdString(), QThread::currentThread() == qApp->thread());
      }
      // Held until the test has its answers; a launch on the window's thread would hold the answer
      // with it, and then ends after this bound instead of hanging the test.
      released.wait_for(5s);
      ++finished;
      return true;
    });
    EXPECT_TRUE(opener.open_url("https://example.com/a"));
    EXPECT_TRUE(opener.open_url("https://example.com/b"));
    EXPECT_EQ(finished.load(), 0) << "an answer waited for its launch";
    EXPECT_FALSE(opener.open_url("not a url %zz"));
    release.set_value();
  }  // the opener waits for the launches it queued
  EXPECT_EQ(finished.load(), 2);
  const std::vector<std::pair<std::string, bool>> want = {{"https://example.com/a", false},
                                                          {"https://example.com/b", false}};
  EXPECT_EQ(launched, want);
}

// A caller on another thread (the updater's) gets the launch's own answer.
TEST(DesktopOpener, AnotherThreadGetsTheLaunchsAnswer) {
  DesktopOpener opener([](const QUrl& url) { return url.host() == "example.com"; });
  Status ok = Unit{};
  Status failed = Unit{};
  std::thread caller([&] {
    ok = opener.open_url("https://example.com/");
    failed = opener.open_url("https://example.org/");
  });
  caller.join();
  EXPECT_TRUE(ok);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Failed to open https://example.org/ in the browser");
}

}  // namespace
}  // namespace shell
