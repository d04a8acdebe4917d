// A supervised child process: started with posix_spawn in a process group of its own, its standard
// input and output on pipes that no other child inherits (close-on-exec), error output discarded or
// shared with ours, no other descriptor of ours open in it, watched through a pidfd. Ending it ends
// its whole group, so helpers it started go with it. Its exit status is kept once it has been reaped.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "framework/result.h"
#include "framework/unique_fd.h"

namespace sv {

using shell::UniqueFd;  // a file descriptor, closed with its owner

struct ChildSpec {
  std::filesystem::path program;
  std::vector<std::string> args;  // after the program's own name
  std::filesystem::path working_dir;
  std::vector<std::string> environment;  // NAME=value lines
  bool share_errors = false;             // its error output goes where ours does (else discarded)
};

// This process's environment without the variables named.
std::vector<std::string> environment_without(const std::vector<std::string>& names);

class ChildProcess {
 public:
  // Starts the program; "" error text means the launch failed (the caller words it).
  static shell::Result<ChildProcess> spawn(const ChildSpec& spec);
  ~ChildProcess();
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) = delete;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  // The read end of its standard output, handed over once.
  UniqueFd take_output() { return std::move(output_); }
  // End of input: the child's request to finish.
  void close_input() { input_.reset(); }
  // Sends a signal to the child alone; nothing once it has been reaped.
  void signal(int sig) const;
  // Readable once the child has exited (for poll).
  int exit_fd() const { return pidfd_.get(); }
  // Whether it has exited, without waiting and without reaping; nothing when that cannot be asked.
  std::optional<bool> exited() const;
  // Ends the whole process group at once and reaps the child; keeps the exit status. Harmless once
  // reaped.
  void terminate_and_reap();
  // The wait status of a reaped child.
  std::optional<int> exit_status() const { return status_; }

 private:
  ChildProcess(pid_t pid, UniqueFd pidfd, UniqueFd input, UniqueFd output)
      : pid_(pid), pidfd_(std::move(pidfd)), input_(std::move(input)), output_(std::move(output)) {}
  pid_t pid_ = -1;
  UniqueFd pidfd_;
  UniqueFd input_;
  UniqueFd output_;
  std::optional<int> status_;
};

}  // namespace sv
