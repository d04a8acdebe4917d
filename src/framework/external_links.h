// The way out of the program to the system's browser, one rule for every path there: links that
// ask for a new window (target "_blank", window.open) and the pages' own open command. Nothing opens
// inside the program; an http(s) or mailto address goes to the system's browser only when the user
// acted in that window a moment ago, and at most one a second. A page cannot launch browsers by
// itself or in bursts. Main thread only.
#pragma once

#include <QUrl>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace shell {

class ExternalLinkGate {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr Clock::duration kSpacing = std::chrono::seconds(1);
  // How long a user's action outside the page (a click on the window's menu) counts, as long as
  // the web engine lets a click in the page count.
  static constexpr Clock::duration kActionLifetime = std::chrono::seconds(5);

  explicit ExternalLinkGate(std::function<Clock::time_point()> clock = &Clock::now) : clock_(std::move(clock)) {}

  // Whether `url` goes to the system opener now; an admitted link starts the next spacing.
  bool admit(const QUrl& url, bool user_initiated, Clock::time_point now);
  bool admit(const QUrl& url, bool user_initiated) { return admit(url, user_initiated, clock_()); }

  // The user acted in the window outside its page (its menu): for a moment its page's calls count
  // as the user's.
  void user_acted(const std::string& window) { actions_[window] = clock_(); }
  bool acted_recently(const std::string& window) const;

 private:
  std::function<Clock::time_point()> clock_;
  std::optional<Clock::time_point> last_;
  std::map<std::string, Clock::time_point> actions_;
};

}  // namespace shell
