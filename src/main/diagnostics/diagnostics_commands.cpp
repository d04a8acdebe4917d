/*
 * Adapts the diagnostics functions to page commands: each command reads its arguments, calls one
 * function and turns the result into a reply. The cmd_ functions look up the real log folder on
 * each call and pass it to the matching run_ function, which takes its folder and clock from the
 * config it is given.
 */
#include "main/diagnostics/diagnostics_commands.h"

namespace sv {

CommandResult run_diag_event(const DiagConfig& config, CommandEnv&, const Call& call) {
  Args args(call);
  auto event = args.text("event");
  if (!event) return shell::Error{event.error()};
  auto fields = args.object("fields");
  if (!fields) return shell::Error{fields.error()};
  return shell::reply_of(write_diag_event(config, event.value(), fields.value()));
}

CommandResult run_kv_diag(const DiagConfig& config, CommandEnv& env, const Call& call) {
  auto msg = Args(call).text("msg");
  if (!msg) return shell::Error{msg.error()};
  return shell::reply_of(record_probe_message(config, env.launch_args, env.print_line, msg.value()));
}

CommandResult run_export_diagnostics(const DiagConfig& config, CommandEnv& env, const Call&) {
  auto saved = export_diagnostics(config, env.dialogs);
  if (!saved) return shell::Error{saved.error()};
  // Two layers are unwrapped here: the outer one holds a failure, the inner one is empty when the
  // user backed out, which the page sees as null.
  if (!saved.value()) return Reply::null();
  return Reply::of(Json(*saved.value()));
}

namespace {

// Runs a command over the real log folder; without one, its answer is why.
CommandResult with_log_folder(CommandResult (*run)(const DiagConfig&, CommandEnv&, const Call&), CommandEnv& env,
                              const Call& call) {
  // The folder is resolved before the arguments are read, so a missing folder is reported even for
  // a malformed call.
  auto config = default_diag_config();
  if (!config) return shell::Error{config.error()};
  return run(config.value(), env, call);
}

}  // namespace

CommandResult cmd_diag_event(CommandEnv& env, const Call& call) { return with_log_folder(run_diag_event, env, call); }

CommandResult cmd_kv_diag(CommandEnv& env, const Call& call) { return with_log_folder(run_kv_diag, env, call); }

CommandResult cmd_export_diagnostics(CommandEnv& env, const Call& call) {
  return with_log_folder(run_export_diagnostics, env, call);
}

}  // namespace sv
