// The command table's row: a command's name, where it runs, how it answers and its function. The
// program's configuration reads the table for its command lists and grants; the dispatcher routes by it.
#pragma once

#include <cstddef>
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

}  // namespace sv
