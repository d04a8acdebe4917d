/*
 * Runs a child program, learns its address from the first line it prints, and restarts it once if
 * it ends by itself. start() creates one supervising thread, and run() on that thread owns the
 * child; other threads see only the state, which is replaced under the mutex and announced to
 * waiters in base(). stop() sets a flag, writes to a pipe that is polled along with the child, and
 * joins the thread. An object runs once: after a failure or a stop, start() does nothing.
 */
#include "main/web_service/bundled_service.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <system_error>

#include "main/app_paths.h"
#include "main/config/app_config.h"
#include "main/process/line_splitter.h"
#include "main/text.h"

namespace sv {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kReadyPrefix = "listening http://";

// Which of the descriptors became readable (a descriptor of -1 is not watched).
struct Woken {
  bool stop = false;
  bool output = false;
  bool exited = false;
};

// Waits until the stop pipe, the output or the child's exit is readable, or the deadline passes.
Woken wait_for(int stop, int output, int exited, std::optional<Clock::time_point> deadline) {
  // poll skips negative descriptors, so an unwatched one keeps its slot and the order stays fixed.
  pollfd fds[3] = {{stop, POLLIN, 0}, {output, POLLIN, 0}, {exited, POLLIN, 0}};
  for (;;) {
    int timeout = -1;
    if (deadline) {
      // Rounded up, because 0.4 ms cut down to 0 would make the loop spin until the deadline.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      // A wait of 90 s becomes one poll of 60 s and one of 30 s; a deadline already passed gives
      // 0, which still reports what is ready now.
      timeout = static_cast<int>(std::clamp<std::int64_t>(left, 0, 60'000));
    }
    const int n = ::poll(fds, 3, timeout);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 && deadline && Clock::now() < *deadline) continue;  // a long wait in pieces
    // A pipe whose writer has gone may report only POLLHUP. If that were not counted, the caller
    // would be woken at once each time with nothing to act on.
    const auto hit = [](const pollfd& p) { return p.fd >= 0 && (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0; };
    return Woken{hit(fds[0]), hit(fds[1]), hit(fds[2])};
  }
}

// Reads what the output holds now into `lines`; false once it has ended.
bool drain(int fd, LineSplitter& lines, const LineSplitter::OnLine& on_line) {
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      lines.feed(std::string_view(buf, static_cast<std::size_t>(n)), on_line);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // Needs a non-blocking descriptor: EAGAIN means empty for now but still open, while a read of
    // 0 or another error means the output is over.
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
}

std::string describe_status(std::optional<int> status) {
  if (!status || *status < 0) return "status unknown";
  if (WIFEXITED(*status)) return "exit code " + std::to_string(WEXITSTATUS(*status));
  if (WIFSIGNALED(*status)) return "signal " + std::to_string(WTERMSIG(*status));
  return "status " + std::to_string(*status);
}

// A line of the child's, fit for the log: one line, at most 200 characters.
std::string for_log(std::string_view line) {
  // The cut counts bytes and can split a character, so it comes before the conversion to valid
  // UTF-8.
  std::string text = one_line(to_valid_utf8(std::string(line.substr(0, 200))));
  return "\"" + text + "\"";
}

// Asks the child to finish (end of input, SIGTERM), waits up to `wait` for it, then ends whatever is
// left of its process group and reaps it.
void end_child(ChildProcess& child, std::chrono::milliseconds wait) {
  // The child is started with --exit-with-stdin, so closing its input is a request to finish
  // alongside the signal.
  child.close_input();
  child.signal(SIGTERM);
  const auto deadline = Clock::now() + wait;
  // When exited() has no answer the child counts as ended, which avoids sitting out the whole
  // wait.
  while (!child.exited().value_or(true)) {
    if (Clock::now() >= deadline) break;
    wait_for(-1, -1, child.exit_fd(), deadline);
  }
  // Needed even when the child left in time, since it still has to be reaped.
  child.terminate_and_reap();
}

// How a launch ended. Only kReady leaves a child to supervise; the other ends may still carry one,
// which the caller has to end.
enum class StartEnd { kReady, kNoLaunch, kEnded, kTimedOut, kWrongLine, kStopped };

// One start of the child, up to its readiness line.
struct Start {
  StartEnd end = StartEnd::kNoLaunch;
  std::unique_ptr<ChildProcess> child;
  UniqueFd output;
  std::string base;
  std::string detail;  // for the log
};

// Port 0 asks for a free port, so the real one is known only from the line the child announces.
// The call blocks until that line, an early end, the deadline or a stop.
Start launch(const ServiceConfig& c, const std::filesystem::path& program, const std::filesystem::path& data, int port,
             int stop) {
  Start s;
  ChildSpec spec;
  spec.program = program;
  spec.args = {"--listen", c.host + ":" + std::to_string(port), "--data", data.string(), "--exit-with-stdin"};
  spec.working_dir = data;
  spec.environment = c.environment;
  spec.share_errors = true;
  auto spawned = ChildProcess::spawn(spec);
  if (!spawned) {
    s.detail = "could not be launched";
    return s;
  }
  s.child = std::make_unique<ChildProcess>(std::move(spawned.value()));
  if (c.log)
    c.log("[service] starting on " + c.host + ":" + std::to_string(port) + " (pid " + std::to_string(s.child->pid()) +
          ")");
  s.output = s.child->take_output();
  // Without O_NONBLOCK, drain() would hang in read once the pipe is empty, and neither a stop nor
  // the deadline would be noticed.
  if (!s.output || fcntl(s.output.get(), F_SETFL, fcntl(s.output.get(), F_GETFL) | O_NONBLOCK) != 0) {
    s.detail = "no output pipe";
    return s;
  }

  const auto deadline = Clock::now() + c.ready_wait;
  LineSplitter lines;
  std::optional<std::string> first;
  const auto on_line = [&](std::string_view line) {
    // One read can bring several lines; only the first is judged.
    if (!first) first = std::string(line);
  };
  for (;;) {
    const Woken w = wait_for(stop, s.output.get(), s.child->exit_fd(), deadline);
    if (w.stop) {
      s.end = StartEnd::kStopped;
      s.detail = "stopped while starting";
      return s;
    }
    bool open = true;
    // Also read after an exit, as the line may still sit in the pipe. If it is good the start
    // counts as ready, and run() notices the exit on its next wait.
    if (w.output || w.exited) open = drain(s.output.get(), lines, on_line);
    if (first) {
      if (auto base = ready_base(*first, c.host)) {
        s.end = StartEnd::kReady;
        s.base = *base;
      } else {
        s.end = StartEnd::kWrongLine;
        s.detail = "announced " + for_log(*first) + " instead of its address";
      }
      return s;
    }
    // A closed output without a line ends the start even if the child still lives. It is reaped
    // first so that its exit status can be described.
    if (!open || w.exited) {
      s.child->terminate_and_reap();
      s.end = StartEnd::kEnded;
      s.detail = "ended before it was ready (" + describe_status(s.child->exit_status()) + ")";
      return s;
    }
    if (!w.output && !w.exited && Clock::now() >= deadline) {
      s.end = StartEnd::kTimedOut;
      s.detail = "did not announce its address within " + std::to_string(c.ready_wait.count()) + " ms";
      return s;
    }
  }
}

int port_of(const std::string& base) { return std::atoi(base.substr(base.rfind(':') + 1).c_str()); }

}  // namespace

std::optional<std::string> ready_base(std::string_view line, std::string_view host) {
  if (line.substr(0, kReadyPrefix.size()) != kReadyPrefix) return std::nullopt;
  std::string_view rest = line.substr(kReadyPrefix.size());
  // The length test comes before the index and also guarantees at least one character of port for
  // front() below.
  if (rest.substr(0, host.size()) != host || rest.size() <= host.size() + 1 || rest[host.size()] != ':')
    return std::nullopt;
  const std::string_view port = rest.substr(host.size() + 1);
  // Five digits at most keep the sum below 100000, so the int cannot overflow; a leading zero, and
  // with it port 0, is refused.
  if (port.size() > 5 || port.front() == '0') return std::nullopt;
  int value = 0;
  for (char ch : port) {
    if (ch < '0' || ch > '9') return std::nullopt;
    value = value * 10 + (ch - '0');
  }
  if (value < 1 || value > 65535) return std::nullopt;
  return "http://" + std::string(rest);
}

ServiceConfig default_service_config(std::function<void(const std::string& line)> log) {
  ServiceConfig c;
  if (const char* given = std::getenv("SCROLLVANE_TEST_SERVICE"); given && *given && is_test_start())
    c.program = std::filesystem::path(given);
  else if (auto dir = program_dir())
    c.program = dir.value() / kServiceProgram;
  // A missing data folder is kept as an error inside the settings and comes to light when run()
  // uses them.
  if (auto data = app_data_dir())
    c.data_dir = data.value() / "service";
  else
    c.data_dir = shell::Error{data.error()};
  c.environment = environment_without({});
  c.log = std::move(log);
  return c;
}

BundledService::BundledService(ServiceConfig config) : config_(std::move(config)) {
  int fds[2];
  // Close-on-exec keeps both pipe ends out of the child once it executes its program.
  if (pipe2(fds, O_CLOEXEC) == 0) {
    wake_read_.reset(fds[0]);
    wake_write_.reset(fds[1]);
  }
}

BundledService::~BundledService() { stop(); }

void BundledService::start() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (state_.phase != ServicePhase::kIdle || stop_requested_) return;
  // Set under the lock before the thread exists, so a base() call right after start() waits rather
  // than reporting that nothing was started.
  state_.phase = ServicePhase::kStarting;
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    state_ = ServiceState{ServicePhase::kFailed, "", kServiceNotStarted, std::nullopt, 0};
    if (config_.log) config_.log("[service] did not start: no thread for its supervision");
  }
  changed_.notify_all();
}

shell::Result<std::string> BundledService::base() {
  std::unique_lock<std::mutex> lock(mutex_);
  // A start, and a restart with its second try on a free port, end within these bounds; the margin
  // only keeps a caller from waiting for ever should that ever fail.
  const auto limit = Clock::now() + 2 * config_.ready_wait + config_.stop_wait;
  // An idle service is not waited for, since nothing is under way that would change it. Idle, or
  // still starting when the limit passes, both fall through to the last return.
  changed_.wait_until(lock, limit, [&] { return state_.phase != ServicePhase::kStarting; });
  if (state_.phase == ServicePhase::kReady) return state_.base;
  if (state_.phase == ServicePhase::kFailed) return shell::Error{state_.problem};
  if (state_.phase == ServicePhase::kStopped) return shell::Error{kServiceClosing};
  return shell::Error{kServiceNotStarted};
}

shell::Result<std::string> BundledService::base_now() const {
  std::lock_guard<std::mutex> lock(mutex_);
  switch (state_.phase) {
    case ServicePhase::kReady:
      return state_.base;
    case ServicePhase::kFailed:
      return shell::Error{state_.problem};
    case ServicePhase::kStopped:
      return shell::Error{kServiceClosing};
    case ServicePhase::kStarting:
      return shell::Error{"Scrollvane's built-in service is still starting. Try again in a moment."};
    case ServicePhase::kIdle:
      break;
  }
  return shell::Error{kServiceNotStarted};
}

ServiceState BundledService::state() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_;
}

void BundledService::stop() {
  std::thread running;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_requested_ = true;
    // Taken out under the lock so that of two stop() calls only one joins. The join itself comes
    // after the lock is released, because run() needs the mutex to publish its last state.
    running = std::move(thread_);
    // Without a start there is no thread to publish the stop, so it is set here.
    if (state_.phase == ServicePhase::kIdle) state_.phase = ServicePhase::kStopped;
    changed_.notify_all();
  }
  // The byte is never read back, so the pipe stays readable: a stop written before run() reaches
  // its poll still wakes it, and so does each later wait on the pipe.
  if (wake_write_) {
    const char byte = 1;
    [[maybe_unused]] auto n = ::write(wake_write_.get(), &byte, 1);
  }
  if (running.joinable()) running.join();
}

void BundledService::publish(ServiceState next) {
  std::lock_guard<std::mutex> lock(mutex_);
  state_ = std::move(next);
  changed_.notify_all();
}

bool BundledService::stopping() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stop_requested_;
}

// Each round of the outer loop judges one launch, then supervises that child until it ends. The
// thread leaves on a stop, a failed launch or the second unexpected end, and in each case
// publishes a final state first.
void BundledService::run() {
  const auto log = [this](const std::string& line) {
    if (config_.log) config_.log("[service] " + line);
  };
  const auto fail = [&](const std::string& problem, int restarts) {
    publish(ServiceState{ServicePhase::kFailed, "", problem, std::nullopt, restarts});
  };
  if (!config_.program) {
    fail(config_.program.error(), 0);
    return log("did not start: " + config_.program.error());
  }
  const std::filesystem::path program = config_.program.value();
  std::error_code ec;
  if (!std::filesystem::is_regular_file(program, ec)) {
    fail(kServiceMissing, 0);
    return log("did not start: " + program.string() + " is missing");
  }
  if (!config_.data_dir) {
    fail(kServiceNotStarted, 0);
    return log("did not start: " + config_.data_dir.error());
  }
  const std::filesystem::path data = config_.data_dir.value();
  // A folder that already exists is no error; its permissions are set to the owner alone at every
  // start.
  std::filesystem::create_directories(data, ec);
  if (!ec) std::filesystem::permissions(data, std::filesystem::perms::owner_all, ec);
  if (ec) {
    fail("Scrollvane's built-in service cannot use its data folder " + data.string() + " (" + ec.message() + ").", 0);
    return log("did not start: its data folder " + data.string() + " cannot be used (" + ec.message() + ")");
  }

  const int stop = wake_read_.get();
  int restarts = 0;
  Start s = launch(config_, program, data, 0, stop);
  for (;;) {
    if (s.end != StartEnd::kReady) {
      // The flag is asked as well, so a launch that fails while the program is closing counts as a
      // stop, not as a failure.
      if (s.end == StartEnd::kStopped || stopping()) {
        publish(ServiceState{ServicePhase::kStopped, "", "", std::nullopt, restarts});
      } else {
        fail(restarts ? kServiceGone : kServiceNotStarted, restarts);
        log((restarts ? "could not be restarted: it " : "did not start: it ") + s.detail);
      }
      // Comes after publishing, so callers waiting in base() are not held up while the child
      // finishes. A launch that never spawned has no child.
      if (s.child) end_child(*s.child, config_.stop_wait);
      return;
    }
    const pid_t pid = s.child->pid();
    publish(ServiceState{ServicePhase::kReady, s.base, "", pid, restarts});
    log((restarts ? "restarted at " : "ready at ") + s.base + " (pid " + std::to_string(pid) + ")");

    // Running: the output is read and dropped (so the child never blocks on it) until the child ends
    // or the program stops.
    LineSplitter lines;
    const auto ignore = [](std::string_view) {};
    bool output_open = true;
    for (;;) {
      // Once the output has ended it is passed as -1; its lasting hang-up would otherwise wake
      // every poll and keep the thread spinning.
      const Woken w = wait_for(stop, output_open ? s.output.get() : -1, s.child->exit_fd(), std::nullopt);
      // Tested before the exit, so a child that ends at the same moment as the stop is not
      // restarted.
      if (w.stop) {
        end_child(*s.child, config_.stop_wait);
        publish(ServiceState{ServicePhase::kStopped, "", "", std::nullopt, restarts});
        return log("stopped (" + describe_status(s.child->exit_status()) + ")");
      }
      if (w.output) output_open = drain(s.output.get(), lines, ignore);
      if (w.exited) break;
    }
    // Reaped before its status is read and before a new child asks for the same port.
    s.child->terminate_and_reap();
    const std::string status = describe_status(s.child->exit_status());
    // The count is never reset: the first end leads to a restart, the second is final however long
    // the child ran in between.
    if (restarts >= 1) {
      fail(kServiceGone, restarts);
      return log("ended again (" + status + "); not restarted");
    }
    restarts = 1;
    // Back to starting, so base() waits for the new address instead of handing out that of a dead
    // child.
    publish(ServiceState{ServicePhase::kStarting, "", "", std::nullopt, restarts});
    log("ended unexpectedly (" + status + "); restarting");
    // The same port keeps the addresses already handed out valid; when it cannot be had, a free one.
    const int port = port_of(s.base);
    s = launch(config_, program, data, port, stop);
    // A taken port would show as an early end, so only that gets a second try; other failures go
    // to the check at the top of the loop. launch() has already reaped the ended child, so its
    // record can be overwritten.
    if (s.end == StartEnd::kEnded && !stopping()) {
      log("could not start on port " + std::to_string(port) + ": it " + s.detail + "; trying a free port");
      s = launch(config_, program, data, 0, stop);
    }
  }
}

}  // namespace sv
