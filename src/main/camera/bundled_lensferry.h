// The built-in camera runtime: a camera bridge service that the program starts itself (Node with
// the launcher in the folder "lensferry" beside the program). At most one runs; it announces its
// address and per-run access token in one line on its standard output, is reused while it lives,
// started again once it has exited, and stopped when the program exits. The token stays in this
// process: pages get a placeholder, which the camera commands swap back.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "framework/ipc.h"
#include "main/camera/ready_reader.h"
#include "main/process/child_process.h"

namespace sv {

// What pages hold instead of the built-in service's token.
inline constexpr std::string_view kBuiltinTokenPlaceholder = "hhuvmmlkbs-ekzvzvr-bvjejrv";

// Variables of ours that would change what the runtime runs or which token it uses.
inline const std::vector<std::string> kRuntimeEnvRemoved = {"NODE_OPTIONS", "NODE_PATH", "LENSFERRY_GPHOTO2",
                                                            "LENSFERRY_GPHOTO_HELPER", "LFSD_AUTH_TOKEN"};

struct CameraRuntimeConfig {
  // The folder the program is installed in; and the application data folder.
  std::function<shell::Result<std::filesystem::path>()> resource_dir;
  std::function<shell::Result<std::filesystem::path>()> data_dir;
  std::chrono::milliseconds ready_wait{15000};  // for the readiness line
  std::chrono::milliseconds stop_wait{5000};    // after end of input, before it is ended
  std::chrono::milliseconds poll{50};
};

// The program's own folder and the application data folder of this installation.
CameraRuntimeConfig default_camera_runtime();

class BundledLensferry {
 public:
  explicit BundledLensferry(CameraRuntimeConfig config = default_camera_runtime());
  ~BundledLensferry();  // stops the runtime
  BundledLensferry(const BundledLensferry&) = delete;
  BundledLensferry& operator=(const BundledLensferry&) = delete;

  // The readiness record of the running runtime, starting one when none runs (waiting up to
  // `ready_wait`). Callers that arrive while a start is in progress share its outcome.
  shell::Result<shell::Json> ensure();
  // Ends a start in progress at once, asks a running runtime to finish (end of input), ends it after
  // `stop_wait`. Nothing starts after this.
  void stop();
  // Starts the runtime on a thread of this object, so that it is warm for the first camera call; the
  // outcome is dropped.
  void prestart();
  // The token to send for `token` given with `address`: a user's own token as it is; the placeholder
  // becomes the running runtime's token when the address is the runtime's (after a start in progress
  // has ended). Never starts the runtime.
  shell::Result<std::string> service_token(std::string_view address, std::string_view token);

  // The running runtime's process id (tests).
  std::optional<pid_t> pid();

 private:
  struct Running {
    ChildProcess child;
    shell::Json ready;
  };
  shell::Result<shell::Json> launch(const std::shared_ptr<ReadyChannel>& channel, std::optional<ChildProcess>& child);

  CameraRuntimeConfig config_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stopped_ = false;
  bool starting_ = false;
  std::uint64_t started_ = 0;   // starts begun
  std::uint64_t finished_ = 0;  // starts finished; the last one's outcome below
  shell::Result<shell::Json> last_outcome_ = shell::Error{""};
  std::shared_ptr<ReadyChannel> pending_;  // the start in progress
  std::unique_ptr<Running> running_;
  std::thread prestart_;
};

// The operations as the rest of the program names them.
shell::Result<shell::Json> ensure_builtin_camera(BundledLensferry& camera);
void stop_builtin_camera(BundledLensferry& camera);
// {address, token: the placeholder, sony}: what a page may know of the built-in service.
shell::Result<shell::Json> builtin_service_info(BundledLensferry& camera);
shell::Result<std::string> builtin_service_token(BundledLensferry& camera, std::string_view address,
                                                 std::string_view token);

}  // namespace sv
