// The page's camera commands: the built-in service's address and placeholder token
// (`lensferry_bundled`), a bridge's camera state (`lensferry_state`), recording on a camera
// (`lensferry_record`) and one preview frame as raw bytes (`lensferry_frame`).
#pragma once

#include "main/camera/client.h"
#include "main/commands/command.h"

namespace sv {

CommandResult cmd_lensferry_bundled(CommandEnv& env, const Call& call);
CommandResult cmd_lensferry_state(CommandEnv& env, const Call& call);
CommandResult cmd_lensferry_record(CommandEnv& env, const Call& call);
CommandResult cmd_lensferry_frame(CommandEnv& env, const Call& call);

// The same with the request limits given (tests).
CommandResult lensferry_state(CommandEnv& env, const Call& call, const LensferryLimits& limits);
CommandResult lensferry_record(CommandEnv& env, const Call& call, const LensferryLimits& limits);
CommandResult lensferry_frame(CommandEnv& env, const Call& call, const LensferryLimits& limits);

}  // namespace sv
