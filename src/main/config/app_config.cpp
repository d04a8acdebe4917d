/*
 * Assembles the shell's start-up configuration: the two windows, the content security policy, the
 * command lists and the permission grants. generated_context draws its command names from the
 * table it is given, so the lists and the main window's grants follow the table's rows.
 * Environment variables affect only the test helpers here, one of which can add a relay origin to
 * the policy.
 */
#include "main/config/app_config.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace sv {

std::string origin_of(const std::string& url) {
  auto scheme_end = url.find("://");
  if (scheme_end == std::string::npos) return url;
  auto path = url.find_first_of("/?#", scheme_end + 3);
  return path == std::string::npos ? url : url.substr(0, path);
}

// True only when the variable is set, not empty and made of digits alone; the number's range is
// not checked.
bool is_test_start() {
  const char* port = std::getenv("SCROLLVANE_TEST_DEBUG_PORT");
  if (!port || !*port) return false;
  for (const char* c = port; *c; ++c)
    if (*c < '0' || *c > '9') return false;
  return true;
}

// Returns an empty string unless both variables are set and the origin has exactly the accepted
// form, so callers can treat empty as no relay.
std::string test_relay_origin() {
  const char* port = std::getenv("SCROLLVANE_TEST_DEBUG_PORT");
  const char* origin = std::getenv("SCROLLVANE_TEST_RELAY_ORIGIN");
  if (!port || !*port || !origin) return {};
  const std::string value = origin;
  const std::string prefix = "ws://127.0.0.1:";
  // One to five characters must follow the prefix, and the digit check below covers all of them:
  // "9000" passes, while "9000/" fails, so no path or second policy source can ride along in the
  // value.
  if (value.size() <= prefix.size() || value.size() > prefix.size() + 5 || value.compare(0, prefix.size(), prefix) != 0)
    return {};
  const bool digits = std::all_of(value.begin() + static_cast<std::ptrdiff_t>(prefix.size()), value.end(),
                                  [](char ch) { return ch >= '0' && ch <= '9'; });
  return digits ? value : std::string{};
}

namespace {

shell::Policy content_security_policy() {
  // Policy sources are matched by origin here, so the endpoint's path is cut off. This is the one
  // directive whose list can vary between runs.
  std::vector<std::string> connect{"'self'", origin_of(kVoiceEndpoint)};
  if (std::string relay = test_relay_origin(); !relay.empty()) connect.push_back(relay);
  return shell::Policy{{
      {"base-uri", {"'self'"}},
      {"child-src", {"'self'"}},
      {"connect-src", connect},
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

// The permission grants, the one table to review: `main` may call every command of the table and the
// framework's event, window-close, speech and storage-journal commands; `overlay` only reports, reads
// its bounds and exchanges events (its storage writes are not journaled: it makes none).
std::map<std::string, std::set<std::string>> permission_grants(CommandTable table) {
  // A new table row is granted to the main window without an edit here; the overlay gets nothing
  // new unless it is named below.
  std::set<std::string> main;
  for (const CommandSpec& c : table) main.emplace(c.name);
  main.insert({shell::fwcmd::kEmit, shell::fwcmd::kEmitTo, shell::fwcmd::kListen, shell::fwcmd::kUnlisten,
               shell::fwcmd::kWindowClose, shell::fwcmd::kSpeechStart, shell::fwcmd::kSpeechStop,
               shell::fwcmd::kSpeechAbort, shell::fwcmd::kStoreWrite});
  // The overlay may send to a named target with kEmitTo but has no grant for kEmit. The two
  // literal names must stay equal to the names in the command table.
  std::set<std::string> overlay{"diag_event", "overlay_bounds", shell::fwcmd::kEmitTo, shell::fwcmd::kListen,
                                shell::fwcmd::kUnlisten};
  return {{kMainWindow, main}, {kOverlayWindow, overlay}};
}

}  // namespace

shell::Context generated_context(CommandTable table) {
  shell::Context c;
  c.product_name = kProductName;
  c.version = kVersion;
  c.identifier = kIdentifier;
  c.description = "Voice-tracking teleprompter";
  c.asset_scheme = kAssetScheme;
  // The overlay starts hidden and unfocused; cmd_overlay_show is what brings it up. The labels are
  // also the keys of the grants, so both must use the same constants.
  c.windows = {
      {.label = kMainWindow,
       .page = "index.html",
       .title = "Scrollvane",
       .width = 1180,
       .height = 900,
       .min_width = 900,
       .min_height = 600,
       .visible = true,
       .focused = true},
      {.label = kOverlayWindow,
       .page = "overlay.html",
       .title = "Scrollvane \u2014 On Air",
       .width = 1000,
       .height = 650,
       .min_width = 320,
       .min_height = 200,
       .visible = false,
       .focused = false},
  };
  c.policy = content_security_policy();
  for (const CommandSpec& command : table) {
    c.own_commands.emplace_back(command.name);
    // A raw command is entered in both lists: this one adds to own_commands and does not replace
    // it.
    if (command.reply == kRawReply) c.raw_reply_commands.emplace_back(command.name);
  }
  c.grants = permission_grants(table);
  c.shell_events = {kMenuEvent, kUpdateReadyEvent, kOverlayCloseEvent, kOverlayMovedEvent, kCloseRequestedEvent};
  // The choosers named after the buttons that open them.
  c.open_dialog_titles = {{".docx", "Upload scripts"}, {"video/*", "Import video"}};
  // Only a pointer is kept, so the assets must outlive the context.
  c.assets = &shell::embedded_assets();
  c.update_endpoint = kUpdateEndpoint;
  c.update_public_key = kUpdatePublicKey;
  c.icons = {"icons/32x32.png", "icons/128x128.png", "icons/icon.icns", "icons/icon.ico"};
  return c;
}

}  // namespace sv
