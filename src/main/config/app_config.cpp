#include "main/config/app_config.h"

#include "main/dispatcher.h"

namespace sv {

std::string origin_of(const std::string& url) {
  auto scheme_end = url.find("://");
  if (scheme_end == std::string::npos) return url;
  auto path = url.find_first_of("/?#", scheme_end + 3);
  return path == std::string::npos ? url : url.substr(0, path);
}

namespace {

shell::Policy content_security_policy() {
  return shell::Policy{{
      {"base-uri", {"'self'"}},
      {"child-src", {"'self'"}},
      {"connect-src", {"'self'", origin_of(kVoiceEndpoint)}},
      {"default-src", {"'self'"}},
      {"font-src", {"'self'"}},
      {"form-action", {"'none'"}},
      {"frame-src", {"'self'"}},
      {"img-src", {"'self'", "data:", "blob:"}},
      {"media-src", {"'self'", "blob:", "mediastream:"}},
      {"object-src", {"'none'"}},
      {"script-src", {"'self'"}},
      {"style-src", {"'self'", "'unsafe-inline'"}},
      {"worker-src", {"'self'", "blob:"}},
  }};
}

std::map<std::string, std::set<std::string>> permission_grants() {
  std::set<std::string> main(command_names().begin(), command_names().end());
  main.insert({shell::fwcmd::kEmit, shell::fwcmd::kEmitTo, shell::fwcmd::kListen, shell::fwcmd::kUnlisten,
               shell::fwcmd::kWindowClose, shell::fwcmd::kSpeechStart, shell::fwcmd::kSpeechStop,
               shell::fwcmd::kSpeechAbort});
  std::set<std::string> overlay{"diag_event", "overlay_bounds", shell::fwcmd::kEmitTo, shell::fwcmd::kListen,
                                shell::fwcmd::kUnlisten};
  return {{kMainWindow, main}, {kOverlayWindow, overlay}};
}

}  // namespace

shell::Context generated_context() {
  shell::Context c;
  c.product_name = kProductName;
  c.version = kVersion;
  c.identifier = kIdentifier;
  c.description = "Voice-tracking teleprompter";
  c.asset_scheme = kAssetScheme;
  c.windows = {
      {kMainWindow, "index.html", "Scrollvane", 1180, 900, 900, 600, true, true},
      {kOverlayWindow, "overlay.html", "Scrollvane \u2014 On Air", 1000, 650, 320, 200, false, false},
  };
  c.policy = content_security_policy();
  c.own_commands.assign(command_names().begin(), command_names().end());
  c.raw_reply_commands = {"lensferry_frame"};
  c.grants = permission_grants();
  c.assets = &shell::embedded_assets();
  c.update_endpoint = kUpdateEndpoint;
  c.icons = {"icons/32x32.png", "icons/128x128.png", "icons/icon.icns", "icons/icon.ico"};
  return c;
}

}  // namespace sv
