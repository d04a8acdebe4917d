/*
 * Decides whether a window may call a command, and writes the content security policy as text. A
 * call has to pass two tests: its name is in the application's or the framework's command list,
 * and the window's grants hold it. The framework's list is a constant shared by its callers; the
 * rest works on its arguments alone.
 */
#include "framework/context.h"

#include <algorithm>

namespace shell {

const std::vector<std::string>& framework_commands() {
  static const std::vector<std::string> names = {
      fwcmd::kEmit, fwcmd::kEmitTo, fwcmd::kListen, fwcmd::kUnlisten, fwcmd::kWindowClose, fwcmd::kSpeechStart,
      fwcmd::kSpeechStop, fwcmd::kSpeechAbort, fwcmd::kStoreWrite,
      // Never granted to a page: the native side uses these services itself.
      "plugin:dialog|message", "plugin:dialog|ask", "plugin:dialog|confirm", "plugin:dialog|open", "plugin:dialog|save",
      "plugin:opener|open_url", "plugin:opener|open_path", "plugin:opener|reveal_item_in_dir", "plugin:updater|check",
      "plugin:updater|download", "plugin:updater|install", "plugin:updater|download_and_install", "plugin:process|exit",
      "plugin:process|restart", "plugin:window-state|save_window_state", "plugin:window-state|restore_state",
      "plugin:window-state|filename", "plugin:window|show", "plugin:window|hide", "plugin:window|set_size",
      "plugin:window|set_position", "plugin:window|create", "plugin:webview|create_webview", "plugin:app|version",
      "plugin:path|resolve_directory", "plugin:menu|new", "plugin:tray|new", "plugin:image|new",
      "plugin:resources|close"};
  return names;
}

bool is_framework_command(const std::string& name) {
  const auto& list = framework_commands();
  return std::find(list.begin(), list.end(), name) != list.end();
}

std::optional<std::string> check_call(const Context& context, const std::string& window, const std::string& name) {
  const bool own =
      std::find(context.own_commands.begin(), context.own_commands.end(), name) != context.own_commands.end();
  // The order picks the error: a name in neither list is "not found" even if a grant holds it; a
  // listed one goes on to the grants.
  if (!own && !is_framework_command(name)) return "Command " + name + " not found";
  auto grant = context.grants.find(window);
  if (grant == context.grants.end() || !grant->second.count(name)) return "Command " + name + " not allowed by ACL";
  return std::nullopt;
}

// With "abc" as script source, script-src 'self' and img-src data: become "script-src 'self' abc;
// img-src data:". Extra sources for a directive the policy lacks are not written.
std::string render_policy(const Policy& policy, const std::vector<std::string>& script_sources,
                          const std::vector<std::string>& connect_sources) {
  std::string out;
  for (const auto& [name, sources] : policy.directives) {
    if (!out.empty()) out += "; ";
    out += name;
    for (const auto& s : sources) out += " " + s;
    // The last branch makes a new vector, so the whole expression yields a temporary; the const
    // reference keeps it alive for the loop below.
    const auto& extra = name == "script-src"    ? script_sources
                        : name == "connect-src" ? connect_sources
                                                : std::vector<std::string>{};
    for (const auto& s : extra) out += " " + s;
  }
  return out;
}

}  // namespace shell
