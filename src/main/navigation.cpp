#include "main/navigation.h"

#include "main/config/app_config.h"

namespace sv {

// Only the asset origin itself is allowed. An http(s) "<scheme>.localhost" host is refused: on this
// engine such a host reaches whatever real server listens on the loopback, and the page bridge
// would be exposed to it.
bool is_allowed_navigation(const QUrl& url) {
  if (!url.isValid()) return false;
  const QString scheme = url.scheme().toLower();
  if (scheme == QLatin1String("about")) {
    const QString path = url.path();
    return path == QLatin1String("blank") || path == QLatin1String("srcdoc");
  }
  if (scheme == QLatin1String(kAssetScheme)) return url.host().toLower() == QLatin1String("localhost");
  return false;
}

}  // namespace sv
