#include "main/navigation.h"

#include <gtest/gtest.h>

#include <chrono>

#include "framework/external_links.h"

namespace sv {
namespace {

// A frame inside a page may also hold a blank document; the window's page itself (the main frame)
// never leaves the app's origin: a blank page there would keep that window's bridge.
TEST(Navigation, OnlyTheAppsOwnPagesAndBlankDocumentsInFrames) {
  struct Case {
    const char* url;
    bool in_frame;
    bool as_page;
  };
  const Case cases[] = {
      {"about:blank", true, false},
      {"about:srcdoc", true, false},
      {"about:blank?x=1#y", true, false},
      {"about:config", false, false},
      {"scrollvane://localhost/index.html", true, true},
      {"scrollvane://localhost/overlay.html?x=1#top", true, true},
      {"SCROLLVANE://LOCALHOST/index.html", true, true},
      {"scrollvane://evil/index.html", false, false},
      {"https://example.com/", false, false},
      {"http://localhost/", false, false},
      // The loopback host that other frameworks use for their asset origin reaches real servers on
      // this engine: refused, with or without a port.
      {"http://scrollvane.localhost/", false, false},
      {"http://scrollvane.localhost:8080/index.html", false, false},
      {"https://scrollvane.localhost/", false, false},
      {"data:text/html,<p>x</p>", false, false},
      {"file:///etc/passwd", false, false},
      {"javascript:alert(1)", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_allowed_navigation(QUrl(c.url), false), c.in_frame) << c.url;
    EXPECT_EQ(is_allowed_navigation(QUrl(c.url), true), c.as_page) << c.url;
  }
}

TEST(ExternalLinks, OnlyTheUsersOwnActionOpensTheBrowserAndNeverInBursts) {
  using namespace std::chrono_literals;
  shell::ExternalLinkGate gate;
  const auto t0 = shell::ExternalLinkGate::Clock::time_point{} + 100s;
  struct Step {
    const char* url;
    bool user;
    std::chrono::milliseconds at;
    bool opens;
  };
  const Step steps[] = {
      {"about:blank", true, 0ms, false},  // window.open() with no address
      {"", true, 0ms, false},
      {"https://example.com/a", false, 0ms, false},  // no click or key behind it
      {"javascript:alert(1)", true, 0ms, false},
      {"file:///etc/passwd", true, 0ms, false},
      {"scrollvane://localhost/index.html", true, 0ms, false},
      {"https://example.com/a", true, 0ms, true},
      {"https://example.com/b", true, 10ms, false},  // a burst from one action
      {"mailto:a@example.com", true, 999ms, false},
      {"mailto:a@example.com", true, 1000ms, true},
      {"HTTP://example.com/", true, 2500ms, true},
  };
  for (const auto& s : steps) EXPECT_EQ(gate.admit(QUrl(s.url), s.user, t0 + s.at), s.opens) << s.url << " " << s.at;

  shell::ExternalLinkGate fresh;
  int opened = 0;
  for (int i = 0; i < 200; ++i) opened += fresh.admit(QUrl("https://example.com/"), false, t0 + i * 10s);
  EXPECT_EQ(opened, 0);
}

}  // namespace
}  // namespace sv
