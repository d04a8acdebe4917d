#include "main/dispatcher.h"

#include <algorithm>
#include <memory>

#include "main/commands/basic_commands.h"
#include "main/commands/overlay_commands.h"
#include "main/diagnostics/diagnostics_commands.h"
#include "main/keep_awake/keep_awake_command.h"

namespace sv {
namespace {

// Commands whose subsystem has not been built into this version answer with a plain text.
CommandResult cmd_unavailable(CommandEnv&, const Call& call) {
  return shell::Error{"The command " + call.name + " is not available in this version"};
}

// Sorted by name; looked up by binary search, nothing is built at run time.
constexpr CommandSpec kCommands[] = {
    {"api_base_url", false, cmd_api_base_url},
    {"api_fetch", true, cmd_unavailable},
    {"app_version", false, cmd_app_version},
    {"auth_load", true, cmd_unavailable},
    {"auth_sign_in", true, cmd_unavailable},
    {"auth_sign_out", true, cmd_unavailable},
    {"check_for_updates", true, cmd_unavailable},
    {"diag_event", false, cmd_diag_event},
    {"export_diagnostics", true, cmd_export_diagnostics},
    {"kv_diag", false, cmd_kv_diag},
    {"kv_log", false, cmd_kv_log},
    {"launch_args", false, cmd_launch_args},
    {"lensferry_bundled", true, cmd_unavailable},
    {"lensferry_frame", true, cmd_unavailable},
    {"lensferry_record", true, cmd_unavailable},
    {"lensferry_setup", true, cmd_unavailable},
    {"lensferry_state", true, cmd_unavailable},
    {"media_permission_status", false, cmd_media_permission_status},
    {"open_external", false, cmd_open_external},
    {"overlay_bounds", false, cmd_overlay_bounds},
    {"overlay_focus", false, cmd_overlay_focus},
    {"overlay_hide", false, cmd_overlay_hide},
    {"overlay_set_always_on_top", false, cmd_overlay_set_always_on_top},
    {"overlay_set_position", false, cmd_overlay_set_position},
    {"overlay_set_size", false, cmd_overlay_set_size},
    {"overlay_show", false, cmd_overlay_show},
    {"request_media_permission", true, cmd_request_media_permission},
    {"save_recording", true, cmd_unavailable},
    {"save_stream_abort", false, cmd_unavailable},
    {"save_stream_begin", true, cmd_unavailable},
    {"save_stream_chunk", false, cmd_unavailable},
    {"save_stream_end", false, cmd_unavailable},
    {"set_keep_awake", false, cmd_set_keep_awake},
};
static_assert(std::size(kCommands) == kCommandCount);

constexpr bool sorted() {
  for (std::size_t i = 1; i < std::size(kCommands); ++i)
    if (!(kCommands[i - 1].name < kCommands[i].name)) return false;
  return true;
}
static_assert(sorted(), "keep the command table sorted by name");

constexpr std::array<std::string_view, kCommandCount> make_names() {
  std::array<std::string_view, kCommandCount> names{};
  for (std::size_t i = 0; i < kCommandCount; ++i) names[i] = kCommands[i].name;
  return names;
}
constexpr auto kNames = make_names();

}  // namespace

const std::array<std::string_view, kCommandCount>& command_names() { return kNames; }

const CommandSpec* find_command(std::string_view name) {
  auto end = std::end(kCommands);
  auto it = std::lower_bound(std::begin(kCommands), end, name,
                             [](const CommandSpec& c, std::string_view n) { return c.name < n; });
  return it != end && it->name == name ? it : nullptr;
}

// Runs one command; an exception that escapes it becomes its error text, so every call gets exactly
// one answer.
shell::CallResult run_guarded(const CommandSpec& spec, CommandEnv& env, const Call& call) {
  try {
    return spec.run(env, call);
  } catch (const std::exception& e) {
    return shell::Error{e.what()};
  } catch (...) {
    return shell::Error{"The command " + call.name + " failed"};
  }
}

bool invoke_dispatch(CommandEnv& env, const Spawn& spawn, Call call, const shell::Responder& respond) {
  const CommandSpec* spec = find_command(call.name);
  if (!spec) return false;
  if (!spec->async) {
    respond(run_guarded(*spec, env, call));
    return true;
  }
  auto shared = std::make_shared<Call>(std::move(call));
  spawn([&env, spec, shared, respond] { respond(run_guarded(*spec, env, *shared)); });
  return true;
}

}  // namespace sv
