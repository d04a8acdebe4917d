#include "main/navigation.h"

#include <gtest/gtest.h>

namespace sv {
namespace {

TEST(Navigation, OnlyTheAppsOwnPagesAndBlankDocuments) {
  struct Case {
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      {"about:blank", true},
      {"about:srcdoc", true},
      {"about:blank?x=1#y", true},
      {"about:config", false},
      {"scrollvane://localhost/index.html", true},
      {"scrollvane://localhost/overlay.html?x=1#top", true},
      {"SCROLLVANE://LOCALHOST/index.html", true},
      {"scrollvane://evil/index.html", false},
      {"https://example.com/", false},
      {"http://localhost/", false},
      // The loopback host that other frameworks use for their asset origin reaches real servers on
      // this engine: refused, with or without a port.
      {"http://scrollvane.localhost/", false},
      {"http://scrollvane.localhost:8080/index.html", false},
      {"https://scrollvane.localhost/", false},
      {"data:text/html,<p>x</p>", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_allowed_navigation(QUrl(c.url)), c.allowed) << c.url;
}

}  // namespace
}  // namespace sv
