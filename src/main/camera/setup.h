// The camera settings dialog's one command, `lensferry_setup` {operation, payload}: a fixed table of
// operation names mapped onto the built-in camera service's routes. The values that become path
// segments are checked first (a refused request never starts the runtime), the payload and the reply
// are bounded, and the answer is reduced to the service's reply or one error text.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "main/commands/command.h"

namespace sv {

struct SetupLimits {
  std::chrono::milliseconds timeout{20000};  // the whole request
  std::size_t max_payload = 32768;           // the payload as compact JSON
  std::size_t max_reply = 2u << 20;          // the reply's bytes
};

// One request to the service: its method, the path segments (not yet encoded) and the JSON body.
struct SetupRequest {
  std::string method;
  std::vector<std::string> segments;
  Json body;
};

// The request for `operation` with `payload`, after the operation's checks; or the first check's text.
shell::Result<SetupRequest> route_setup(const std::string& operation, const Json& payload);

CommandResult cmd_lensferry_setup(CommandEnv& env, const Call& call);
// The same with the limits given (tests).
CommandResult lensferry_setup(CommandEnv& env, const Call& call, const SetupLimits& limits);

}  // namespace sv
