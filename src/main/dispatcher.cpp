/*
 * Maps command names to functions and runs each call where its table row says. A synchronous
 * command runs and answers before the dispatch returns; an asynchronous one is packed into a task
 * for the camera or the shared workers and answers from there. Both ways go through the same
 * guard, which turns exceptions into error answers. An unknown name is reported back by a false
 * return, and the hook at the end gives the answer for it.
 */
#include "main/dispatcher.h"

#include <algorithm>
#include <memory>

#include "main/account/auth_commands.h"
#include "main/camera/lensferry_commands.h"
#include "main/camera/setup.h"
#include "main/close/close_gate.h"
#include "main/commands/api_fetch.h"
#include "main/commands/basic_commands.h"
#include "main/commands/overlay_commands.h"
#include "main/commands/save_commands.h"
#include "main/diagnostics/diagnostics_commands.h"
#include "main/keep_awake/keep_awake_command.h"
#include "main/updates/updater.h"

namespace sv {
namespace {

// The application's commands, one row each: name, where it runs, how it answers, its function.
// Sorted by name; looked up by binary search, nothing is built at run time. The configuration
// derives the framework's command lists from this table.
constexpr CommandSpec kCommands[] = {
    {"api_base_url", kAsync, kJsonReply, cmd_api_base_url},
    {"api_fetch", kAsync, kJsonReply, cmd_api_fetch},
    {"app_version", kSync, kJsonReply, cmd_app_version},
    {"auth_load", kAsync, kJsonReply, cmd_auth_load},
    {"auth_sign_in", kAsync, kJsonReply, cmd_auth_sign_in},
    {"auth_sign_out", kAsync, kJsonReply, cmd_auth_sign_out},
    {"check_for_updates", kAsync, kJsonReply, cmd_check_for_updates},
    {"diag_event", kSync, kJsonReply, cmd_diag_event},
    {"export_diagnostics", kAsync, kJsonReply, cmd_export_diagnostics},
    {"hold_close", kSync, kJsonReply, cmd_hold_close},
    {"kv_diag", kSync, kJsonReply, cmd_kv_diag},
    {"kv_log", kSync, kJsonReply, cmd_kv_log},
    {"launch_args", kSync, kJsonReply, cmd_launch_args},
    {"lensferry_bundled", kAsync, kJsonReply, cmd_lensferry_bundled, kCameraPool},
    {"lensferry_frame", kAsync, kRawReply, cmd_lensferry_frame, kCameraPool},
    {"lensferry_record", kAsync, kJsonReply, cmd_lensferry_record, kCameraPool},
    {"lensferry_setup", kAsync, kJsonReply, cmd_lensferry_setup, kCameraPool},
    {"lensferry_state", kAsync, kJsonReply, cmd_lensferry_state, kCameraPool},
    {"media_permission_status", kSync, kJsonReply, cmd_media_permission_status},
    {"open_external", kSync, kJsonReply, cmd_open_external},
    {"overlay_bounds", kSync, kJsonReply, cmd_overlay_bounds},
    {"overlay_focus", kSync, kJsonReply, cmd_overlay_focus},
    {"overlay_hide", kSync, kJsonReply, cmd_overlay_hide},
    {"overlay_set_always_on_top", kSync, kJsonReply, cmd_overlay_set_always_on_top},
    {"overlay_set_position", kSync, kJsonReply, cmd_overlay_set_position},
    {"overlay_set_size", kSync, kJsonReply, cmd_overlay_set_size},
    {"overlay_show", kSync, kJsonReply, cmd_overlay_show},
    {"request_media_permission", kAsync, kJsonReply, cmd_request_media_permission},
    {"save_recording", kAsync, kJsonReply, cmd_save_recording},
    {"save_stream_abort", kSync, kJsonReply, cmd_save_stream_abort},
    {"save_stream_begin", kAsync, kJsonReply, cmd_save_stream_begin},
    {"save_stream_chunk", kSync, kJsonReply, cmd_save_stream_chunk},
    {"save_stream_end", kSync, kJsonReply, cmd_save_stream_end},
    {"set_keep_awake", kSync, kJsonReply, cmd_set_keep_awake},
};

// The lookup below is a binary search and would miss rows that are out of order, so a misplaced
// row stops the build instead.
static_assert(is_sorted(kCommands), "keep the command table sorted by name");

// Runs one command; an exception that escapes it becomes its error text, so every call gets exactly
// one answer.
shell::CallResult run_guarded(const CommandSpec& spec, CommandEnv& env, const Call& call) {
  // Only the command itself is inside the guard; the guard's result is passed to respond by the
  // caller, so an exception thrown while responding is not caught here.
  try {
    return spec.run(env, call);
  } catch (const std::exception& e) {
    return shell::Error{e.what()};
  } catch (...) {
    // Something other than a standard exception carries no text to pass on, so the command name
    // has to do.
    return shell::Error{"The command " + call.name + " failed"};
  }
}

}  // namespace

CommandTable command_table() { return kCommands; }

const CommandSpec* find_command(std::string_view name, CommandTable table) {
  auto it = std::lower_bound(table.begin(), table.end(), name,
                             [](const CommandSpec& c, std::string_view n) { return c.name < n; });
  // lower_bound returns the first name not less than the one asked for, which need not be equal:
  // "app" lands on "app_version" and must give null.
  return it != table.end() && it->name == name ? &*it : nullptr;
}

bool invoke_dispatch(CommandEnv& env, const Spawners& spawn, Call call, const shell::Responder& respond,
                     CommandTable table) {
  const CommandSpec* spec = find_command(call.name, table);
  // respond has not been used at this point, so the caller can still give the one answer.
  if (!spec) return false;
  if (spec->where == kSync) {
    // An exception from the command does not reach the calling thread; it becomes an error answer
    // like any other.
    respond(run_guarded(*spec, env, call));
    return true;
  }
  // The task can run after this function has returned, so the call is moved to shared ownership.
  // The shared pointer also keeps the task copyable, as std::function requires, without copying
  // the call.
  auto shared = std::make_shared<Call>(std::move(call));
  // The pool matters only for asynchronous commands; any value other than kCameraPool selects the
  // shared workers.
  const Spawn& workers = spec->pool == kCameraPool ? spawn.camera : spawn.shared;
  // env is captured by reference and spec is a bare pointer to a table row, so both must outlive
  // every queued task. respond is copied because the caller's reference may be gone by then.
  workers([&env, spec, shared, respond] { respond(run_guarded(*spec, env, *shared)); });
  return true;
}

bool invoke_dispatch(CommandEnv& env, const Spawn& spawn, Call call, const shell::Responder& respond,
                     CommandTable table) {
  // The temporary pair lives until the inner call returns, which is enough because the workers are
  // only used to start the task.
  return invoke_dispatch(env, Spawners{spawn, spawn}, std::move(call), respond, table);
}

// The framework's one way into the application's commands: a name it does not know is refused with
// the text pages see for an unknown command.
std::function<void(shell::Call, shell::Responder)> dispatch_hook(CommandEnv& env, Spawners spawn, CommandTable table) {
  // The hook keeps a reference to env but owns its spawners, so env must live as long as the hook
  // does.
  return [&env, spawn = std::move(spawn), table](shell::Call call, shell::Responder respond) {
    // Copied first because call is moved away in the next statement and the name is still needed
    // for the error text.
    std::string name = call.name;
    if (!invoke_dispatch(env, spawn, std::move(call), respond, table))
      respond(shell::Error{"Command " + name + " not found"});
  };
}

std::function<void(shell::Call, shell::Responder)> dispatch_hook(CommandEnv& env, Spawn spawn, CommandTable table) {
  Spawners both{spawn, spawn};
  return dispatch_hook(env, std::move(both), table);
}

}  // namespace sv
