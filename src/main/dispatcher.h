// Routes a page call to one of the application's commands: synchronous commands run at once on
// the calling (main) thread, asynchronous ones as a task on a worker thread.
#pragma once

#include <array>
#include <functional>
#include <string_view>

#include "main/commands/command.h"

namespace sv {

inline constexpr std::size_t kCommandCount = 33;
const std::array<std::string_view, kCommandCount>& command_names();

struct CommandSpec {
  std::string_view name;
  bool async;
  CommandFn run;
};

// The spec for a command name (whole, case-sensitive), or null.
const CommandSpec* find_command(std::string_view name);

// Starts a task on a worker thread.
using Spawn = std::function<void(std::function<void()>)>;

// Returns false when the name is not a command (the caller rejects with "Command {name} not found").
bool invoke_dispatch(CommandEnv& env, const Spawn& spawn, Call call, const shell::Responder& respond);

}  // namespace sv
