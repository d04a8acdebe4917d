#include "main/navigation.h"

#include "main/config/app_config.h"

namespace sv {

// Only the asset origin itself is allowed. An http(s) "<scheme>.localhost" host is refused: on this
// engine such a host reaches whatever real server listens on the loopback, and the page bridge
// would be exposed to it. A window's page itself never leaves the origin, not even for a blank page:
// a blank document in a window keeps the page bridge of that window.
bool is_allowed_navigation(const QUrl& url, bool main_frame) {
  if (!url.isValid()) return false;
  const QString scheme = url.scheme().toLower();
  if (scheme == QLatin1String("about")) {
    if (main_frame) return false;
    const QString path = url.path();
    return path == QLatin1String("blank") || path == QLatin1String("srcdoc");
  }
  if (scheme == QLatin1String(kAssetScheme)) return url.host().toLower() == QLatin1String("localhost");
  return false;
}

}  // namespace sv
