// The built-in camera runtime: a child process started beside the program. Until the camera
// service is started, it is simply not running.
#pragma once

#include <mutex>

namespace sv {

struct BundledLensferry {
  std::mutex service;  // held for a whole launch or stop of the runtime
  bool running = false;

  // Stops the runtime if it runs; nothing to do while it has never been started.
  void stop() {
    std::lock_guard<std::mutex> lock(service);
    running = false;
  }
};

}  // namespace sv
