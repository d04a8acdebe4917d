/*
 * Tests links by scheme, user action and spacing, and remembers when the user last acted in a
 * window.
 */
#include "framework/external_links.h"

namespace shell {

bool ExternalLinkGate::admit(const QUrl& url, bool user_initiated, Clock::time_point now) {
  const QString scheme = url.scheme().toLower();
  const bool outside = url.isValid() && (scheme == "https" || scheme == "http" || scheme == "mailto");
  if (!outside || !user_initiated) return false;
  // A refused link does not extend the wait: after one admitted at 0 s, 0.9 s fails and 1.0 s
  // passes.
  if (last_ && now - *last_ < kSpacing) return false;
  last_ = now;
  return true;
}

bool ExternalLinkGate::acted_recently(const std::string& window) const {
  auto it = actions_.find(window);
  return it != actions_.end() && clock_() - it->second < kActionLifetime;
}

}  // namespace shell
