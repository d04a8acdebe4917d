#include "main/process/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace sv {
namespace {

struct FileActions {
  posix_spawn_file_actions_t a;
  FileActions() { posix_spawn_file_actions_init(&a); }
  ~FileActions() { posix_spawn_file_actions_destroy(&a); }
};

struct SpawnAttr {
  posix_spawnattr_t a;
  SpawnAttr() { posix_spawnattr_init(&a); }
  ~SpawnAttr() { posix_spawnattr_destroy(&a); }
};

bool make_pipe(UniqueFd& read_end, UniqueFd& write_end) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  read_end.reset(fds[0]);
  write_end.reset(fds[1]);
  return true;
}

// glibc 2.36 declares pidfd_open without C linkage for C++: the system call itself.
int open_pidfd(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

std::vector<std::string> environment_without(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    const auto eq = entry.find('=');
    const std::string_view name = entry.substr(0, eq);
    bool removed = false;
    for (const auto& n : names) removed = removed || name == n;
    if (!removed) out.emplace_back(entry);
  }
  return out;
}

shell::Result<ChildProcess> ChildProcess::spawn(const ChildSpec& spec) {
  UniqueFd in_read, in_write, out_read, out_write;
  if (!make_pipe(in_read, in_write) || !make_pipe(out_read, out_write)) return shell::Error{""};

  FileActions actions;
  SpawnAttr attr;
  // The pipes' child ends become its standard input and output (dup2 clears close-on-exec there).
  // Nothing else of ours reaches it: the web view keeps files and sockets open without
  // close-on-exec, so every descriptor above the standard three is closed in the child.
  posix_spawn_file_actions_adddup2(&actions.a, in_read.get(), 0);
  posix_spawn_file_actions_adddup2(&actions.a, out_write.get(), 1);
  if (!spec.share_errors) posix_spawn_file_actions_addopen(&actions.a, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions.a, 3);
  if (!spec.working_dir.empty()) posix_spawn_file_actions_addchdir_np(&actions.a, spec.working_dir.c_str());
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGCHLD}) sigaddset(&defaults, sig);
  posix_spawnattr_setsigmask(&attr.a, &none);
  posix_spawnattr_setsigdefault(&attr.a, &defaults);
  posix_spawnattr_setpgroup(&attr.a, 0);
  posix_spawnattr_setflags(&attr.a, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> argv_text{spec.program.string()};
  argv_text.insert(argv_text.end(), spec.args.begin(), spec.args.end());
  std::vector<std::string> env_text = spec.environment;
  auto argv = pointers(argv_text);
  auto envp = pointers(env_text);
  pid_t pid = -1;
  if (posix_spawn(&pid, spec.program.c_str(), &actions.a, &attr.a, argv.data(), envp.data()) != 0)
    return shell::Error{""};
  // Not reaped by anyone but us, so the pid cannot be reused before the pidfd refers to it.
  UniqueFd pidfd(open_pidfd(pid));
  if (!pidfd) {
    kill(-pid, SIGKILL);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return shell::Error{""};
  }
  return ChildProcess(pid, std::move(pidfd), std::move(in_write), std::move(out_read));
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(other.pid_),
      pidfd_(std::move(other.pidfd_)),
      input_(std::move(other.input_)),
      output_(std::move(other.output_)),
      status_(other.status_) {
  other.pid_ = -1;
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0) terminate_and_reap();
}

void ChildProcess::signal(int sig) const {
  if (!status_ && pid_ > 0) ::kill(pid_, sig);
}

std::optional<bool> ChildProcess::exited() const {
  if (status_) return true;
  siginfo_t info{};
  if (waitid(P_PIDFD, static_cast<id_t>(pidfd_.get()), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return std::nullopt;
  return info.si_pid != 0;
}

void ChildProcess::terminate_and_reap() {
  if (status_ || pid_ <= 0) return;
  // Until the leader is reaped its pid, the group's id, cannot be taken by another process.
  kill(-pid_, SIGKILL);
  siginfo_t info{};
  int rc;
  do {
    rc = waitid(P_PIDFD, static_cast<id_t>(pidfd_.get()), &info, WEXITED);
  } while (rc != 0 && errno == EINTR);
  status_ = rc == 0 ? (info.si_code == CLD_EXITED ? (info.si_status & 0xff) << 8 : info.si_status & 0x7f) : -1;
  input_.reset();
}

}  // namespace sv
