// The start-up hook: runs once the windows exist, before the event loop takes over.
#pragma once

#include "framework/app.h"
#include "main/commands/command.h"

namespace sv {

shell::Status app_setup(shell::Application& app, CommandEnv& env);

}  // namespace sv
