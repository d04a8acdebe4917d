// Routes a page call to one of the application's commands: synchronous commands run at once on
// the calling (main) thread, asynchronous ones as a task on a worker thread.
#pragma once

#include <functional>
#include <span>
#include <string_view>

#include "main/commands/command.h"

namespace sv {

// Where a command runs: at once on the calling (main) thread, or as a task on a worker thread.
enum CommandThread : bool { kSync = false, kAsync = true };
// How a command answers: JSON, or raw bytes (a camera frame).
enum CommandReply : bool { kJsonReply = false, kRawReply = true };
// Which workers run an asynchronous command: the shared ones, or the camera commands' own (a camera
// start may block for 15 s, and must not hold up any other command).
enum CommandPool : bool { kSharedPool = false, kCameraPool = true };

// A command's whole contract: one row of the command table.
struct CommandSpec {
  std::string_view name;
  CommandThread where;
  CommandReply reply;
  CommandFn run;
  CommandPool pool = kSharedPool;
};

// A command table, sorted by name.
using CommandTable = std::span<const CommandSpec>;

// The application's commands.
CommandTable command_table();

template <std::size_t N>
constexpr bool is_sorted(const CommandSpec (&rows)[N]) {
  for (std::size_t i = 1; i < N; ++i)
    if (!(rows[i - 1].name < rows[i].name)) return false;
  return true;
}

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
