// Routes a page call to one of the application's commands: synchronous commands run at once on
// the calling (main) thread, asynchronous ones as a task on a worker thread.
#pragma once

#include <functional>
#include <span>
#include <string_view>

#include "main/commands/command.h"
#include "main/commands/command_table.h"

namespace sv {

// The spec for a command name (whole, case-sensitive), or null.
const CommandSpec* find_command(std::string_view name, CommandTable table = command_table());

// Starts a task on a worker thread.
using Spawn = std::function<void(std::function<void()>)>;

// The workers of each pool.
struct Spawners {
  Spawn shared;
  Spawn camera;
};

// Returns false when the name is not a command (the caller rejects with "Command {name} not found").
bool invoke_dispatch(CommandEnv& env, const Spawners& spawn, Call call, const shell::Responder& respond,
                     CommandTable table = command_table());
// The same with one pool for every asynchronous command.
bool invoke_dispatch(CommandEnv& env, const Spawn& spawn, Call call, const shell::Responder& respond,
                     CommandTable table = command_table());

// The framework's dispatch hook over a table: unknown names answer "Command {name} not found".
std::function<void(shell::Call, shell::Responder)> dispatch_hook(CommandEnv& env, Spawners spawn,
                                                                 CommandTable table = command_table());
std::function<void(shell::Call, shell::Responder)> dispatch_hook(CommandEnv& env, Spawn spawn,
                                                                 CommandTable table = command_table());

}  // namespace sv
