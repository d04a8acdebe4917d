// Links that ask for a new window (target "_blank", window.open) never open inside the program: an
// http(s) or mailto address goes to the system's browser, and only when the user's own click or key
// asked for it, at most one a second. A page cannot launch browsers by itself or in bursts.
#pragma once

#include <QUrl>
#include <chrono>
#include <optional>

namespace shell {

class ExternalLinkGate {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr Clock::duration kSpacing = std::chrono::seconds(1);

  // Whether `url` goes to the system opener now; an admitted link starts the next spacing.
  bool admit(const QUrl& url, bool user_initiated, Clock::time_point now);

 private:
  std::optional<Clock::time_point> last_;
};

}  // namespace shell
