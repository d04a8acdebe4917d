// Serves the embedded front end from <scheme>://localhost/ (the one origin both windows share).
#pragma once

#include <QWebEngineUrlSchemeHandler>
#include <functional>
#include <string>

#include "framework/assets.h"

namespace shell {

// Must run before the application object exists.
void register_asset_scheme(const std::string& scheme);

class AssetSchemeHandler : public QWebEngineUrlSchemeHandler {
 public:
  // `policy_for` renders the content security policy for one HTML page key.
  AssetSchemeHandler(const AssetStore& store, std::function<std::string(const std::string&)> policy_for,
                     QObject* parent = nullptr);
  void requestStarted(QWebEngineUrlRequestJob* job) override;

 private:
  const AssetStore& store_;
  std::function<std::string(const std::string&)> policy_for_;
};

}  // namespace shell
