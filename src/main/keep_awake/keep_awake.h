// Keep-awake: while a reading session runs, the system must neither idle into sleep nor blank the
// display. The program holds at most one request with the system (a `KeepAwakeGuard`), made and
// dropped through the `set_keep_awake` command; the system service sits behind `KeepAwakeSystem`.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "framework/result.h"

namespace sv {

// What the request asks of the system and the texts it is made with.
struct KeepAwakeRequest {
  std::string request_reason = "Scrollvane session in progress";
  std::string app_name = "Scrollvane";
  std::string app_id = "net.glassorchard.desktop";
  bool keep_display_on = true;
  bool keep_system_from_idle = true;
  bool away_mode = false;
};

// A request the system granted; destroying it hands it back.
class Inhibition {
 public:
  virtual ~Inhibition() = default;
};

// The system's keep-awake service.
class KeepAwakeSystem {
 public:
  virtual ~KeepAwakeSystem() = default;
  // The granted request, or the system's reason for refusing it.
  virtual shell::Result<std::unique_ptr<Inhibition>> inhibit(const KeepAwakeRequest& request) = 0;
};

// The request the program holds; released with it.
struct KeepAwakeGuard {
  KeepAwakeRequest request;
  std::unique_ptr<Inhibition> held;
};

// Holds (`on`) or releases the one request kept in `slot`; the answer is whether a request is held
// afterwards. A request already held is not made again; a refusal leaves the slot empty and reads
// "system: " followed by the system's reason.
shell::Result<bool> apply_keep_awake(std::optional<KeepAwakeGuard>& slot, KeepAwakeSystem* system, bool on);

}  // namespace sv
