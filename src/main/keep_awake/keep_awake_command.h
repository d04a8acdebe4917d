// The `set_keep_awake` command and the release of a held keep-awake request.
#pragma once

#include "main/commands/command.h"

namespace sv {

// {on: boolean} -> true while a keep-awake request is held after the call.
CommandResult cmd_set_keep_awake(CommandEnv& env, const Call& call);

// Drops a held request: at exit, and when the workspace page loads anew (its session is gone).
void release_keep_awake(AppState& state);

}  // namespace sv
