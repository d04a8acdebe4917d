// The application context: everything the framework needs to know about the application, built
// once before the application exists and kept, unchanged, for the life of the process.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "framework/assets.h"

namespace shell {

struct WindowConfig {
  std::string label;
  std::string page;  // path inside the embedded front end
  std::string title;
  int width = 800;
  int height = 600;
  int min_width = 0;
  int min_height = 0;
  bool visible = true;
  bool focused = true;
};

// A content security policy as directive -> sources; the order of directives carries no meaning.
struct Policy {
  std::vector<std::pair<std::string, std::vector<std::string>>> directives;
};

// The framework's own page commands. Only the event, window-close, speech and store commands can be
// granted; the rest exist so that a page asking for them is refused by the permission check.
namespace fwcmd {
inline constexpr const char* kEmit = "plugin:event|emit";
inline constexpr const char* kEmitTo = "plugin:event|emit_to";
inline constexpr const char* kListen = "plugin:event|listen";
inline constexpr const char* kUnlisten = "plugin:event|unlisten";
inline constexpr const char* kWindowClose = "plugin:window|close";
// The local speech recogniser (framework/speech); a window granted kSpeechStart gets its page side.
inline constexpr const char* kSpeechStart = "plugin:speech|start";
inline constexpr const char* kSpeechStop = "plugin:speech|stop";
inline constexpr const char* kSpeechAbort = "plugin:speech|abort";
// The storage journal: a page's local-storage write made durable (see storage_journal.h). Reached
// only over the bridge's synchronous path, by a window granted it.
inline constexpr const char* kStoreWrite = "plugin:store|write";
}  // namespace fwcmd
const std::vector<std::string>& framework_commands();

// The framework's own event: a download the user chose a file for could not be written there.
namespace fwevent {
inline constexpr const char* kDownloadFailed = "kv:download-failed";
}  // namespace fwevent

struct Context {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string description;
  std::string asset_scheme;  // pages are served from <asset_scheme>://localhost/
  std::vector<WindowConfig> windows;
  Policy policy;
  std::vector<std::string> own_commands;                // the application's commands
  std::vector<std::string> raw_reply_commands;          // answer with raw bytes instead of JSON
  std::map<std::string, std::set<std::string>> grants;  // window label -> commands it may call
  // Events only the native side sends (besides the framework's own): a page may listen for them but
  // never send one, and its listeners see which events came from the shell.
  std::set<std::string> shell_events;
  const EmbeddedAssets* assets = nullptr;
  std::string update_endpoint;
  std::string update_public_key;
  std::vector<std::string> icons;
};

// The permission check of one page call: nothing when the calling window may make it, else the
// rejection ("Command {name} not found" / "Command {name} not allowed by ACL").
std::optional<std::string> check_call(const Context& context, const std::string& window, const std::string& name);
bool is_framework_command(const std::string& name);

// Renders a policy with extra script-src and connect-src sources.
std::string render_policy(const Policy& policy, const std::vector<std::string>& script_sources,
                          const std::vector<std::string>& connect_sources);

}  // namespace shell
