// Page commands of the diagnostics log, and what the start-up hook needs from it.
#pragma once

#include "main/commands/command.h"
#include "main/diagnostics/diag_event.h"
#include "main/diagnostics/diag_export.h"
#include "main/diagnostics/log_files.h"
#include "main/diagnostics/probe_log.h"

namespace sv {

// diag_event {event, fields} -> null (sync).
CommandResult cmd_diag_event(CommandEnv& env, const Call& call);
// kv_diag {msg} -> null (sync; probe mode only).
CommandResult cmd_kv_diag(CommandEnv& env, const Call& call);
// export_diagnostics {} -> saved path or null (async: its dialogs block the calling worker).
CommandResult cmd_export_diagnostics(CommandEnv& env, const Call& call);

// The same commands over a given log folder and clock; the cmd_ functions use default_diag_config().
CommandResult run_diag_event(const DiagConfig& config, CommandEnv& env, const Call& call);
CommandResult run_kv_diag(const DiagConfig& config, CommandEnv& env, const Call& call);
CommandResult run_export_diagnostics(const DiagConfig& config, CommandEnv& env, const Call& call);

}  // namespace sv
