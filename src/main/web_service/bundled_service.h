// The program's own web service. When no outside service is configured the program starts the
// service installed beside it (`scrollvane-service`) as a child process:
//
//   scrollvane-service --listen 127.0.0.1:0 --data <data folder>/service --exit-with-stdin
//
// and takes its one line "listening http://HOST:PORT" as the base address, waiting at most
// `ready_wait` for it. The write end of the child's standard input exists only in this process, so
// the child sees the end of its input, and leaves, however the program ends (also when it is
// killed). A child that dies after it was ready is started again once, on the same port when that
// can be had; a second death, or a start that fails, leaves the service failed with a sentence for
// the user. At the end it is asked to finish (end of input and SIGTERM) and ended after `stop_wait`.
//
// One thread of this object owns the child and does all of that; the rest of the program only reads
// the published state. Everything it does is logged as "[service] ..." lines.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "framework/result.h"
#include "main/process/child_process.h"

namespace sv {

inline constexpr const char* kServiceProgram = "scrollvane-service";

// Sentences the user may see (on the sign-in page, as the failure of a web-service call).
inline constexpr const char* kServiceMissing =
    "Scrollvane's built-in service is missing from this installation. Reinstall the complete Scrollvane package.";
inline constexpr const char* kServiceNotStarted =
    "Scrollvane's built-in service did not start, so signing in is not possible. Quit Scrollvane and open it "
    "again to retry.";
inline constexpr const char* kServiceGone =
    "Scrollvane's built-in service stopped and could not be restarted. Quit Scrollvane and open it again to "
    "continue.";
inline constexpr const char* kServiceClosing = "Scrollvane is closing.";

struct ServiceConfig {
  shell::Result<std::filesystem::path> program = shell::Error{kServiceMissing};
  shell::Result<std::filesystem::path> data_dir = shell::Error{"Missing application data directory"};
  std::string host = "127.0.0.1";
  std::chrono::milliseconds ready_wait{5000};  // for the readiness line, at each start
  std::chrono::milliseconds stop_wait{5000};   // after it was asked to finish, before it is ended
  std::vector<std::string> environment;        // NAME=value lines of the child's environment
  std::function<void(const std::string& line)> log;
};

// The service installed beside the program (or, in a test start, SCROLLVANE_TEST_SERVICE), its data
// in the application data folder, this process's environment, log lines to `log`.
ServiceConfig default_service_config(std::function<void(const std::string& line)> log);

enum class ServicePhase { kIdle, kStarting, kReady, kFailed, kStopped };

// What the rest of the program may know of the service at one moment.
struct ServiceState {
  ServicePhase phase = ServicePhase::kIdle;
  std::string base;          // while ready: "http://HOST:PORT"
  std::string problem;       // when failed: the sentence for the user
  std::optional<pid_t> pid;  // the running child's
  int restarts = 0;
};

// The readiness line's base address ("http://HOST:PORT"), when `line` is exactly the line the
// service prints for `host` with a port from 1 to 65535.
std::optional<std::string> ready_base(std::string_view line, std::string_view host);

class BundledService {
 public:
  explicit BundledService(ServiceConfig config);
  ~BundledService();  // stops the service
  BundledService(const BundledService&) = delete;
  BundledService& operator=(const BundledService&) = delete;

  // Starts the service on this object's thread and returns at once; later calls do nothing.
  void start();
  // The base address; while a start is in progress it waits for its outcome (a start ends within
  // `ready_wait`). The failure is the sentence for the user.
  shell::Result<std::string> base();
  // The base address at this moment, without waiting: a start in progress is a failure.
  shell::Result<std::string> base_now() const;
  ServiceState state() const;
  // Asks the service to finish, ends it after `stop_wait`, and waits for that; nothing starts after.
  void stop();

 private:
  void publish(ServiceState next);
  void run();
  bool stopping() const;

  ServiceConfig config_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  ServiceState state_;
  bool stop_requested_ = false;
  UniqueFd wake_read_;  // readable once a stop is requested
  UniqueFd wake_write_;
  std::thread thread_;
};

}  // namespace sv
