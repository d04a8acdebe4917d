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
  if (!saved.value()) return Reply::null();
  return Reply::of(Json(*saved.value()));
}

CommandResult cmd_diag_event(CommandEnv& env, const Call& call) {
  return run_diag_event(default_diag_config(), env, call);
}

CommandResult cmd_kv_diag(CommandEnv& env, const Call& call) { return run_kv_diag(default_diag_config(), env, call); }

CommandResult cmd_export_diagnostics(CommandEnv& env, const Call& call) {
  return run_export_diagnostics(default_diag_config(), env, call);
}

}  // namespace sv
