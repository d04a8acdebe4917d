// What a native command receives and returns. Every command is a function of its named
// arguments that returns a reply or one error text for the user.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "framework/args.h"
#include "framework/ipc.h"

namespace shell {
class Dialogs;
class ExternalLinkGate;
class Opener;
}  // namespace shell

namespace sv {

using Json = shell::Json;
using Bytes = shell::Bytes;
using RawBody = shell::RawBody;
using Reply = shell::Reply;
using Call = shell::Call;
using CommandResult = shell::CallResult;

struct AppState;
class BundledLensferry;
class BundledService;
struct UpdateConfig;
class CredentialStore;
class KeepAwakeSystem;
class OverlayWindow;
class OutputFiles;
class CloseGate;

// The services a command may use. Built once at start-up; tests build their own.
struct CommandEnv {
  AppState* state = nullptr;
  std::vector<std::string> launch_args;  // after the program's own path
  shell::Dialogs* dialogs = nullptr;
  shell::Opener* opener = nullptr;
  shell::ExternalLinkGate* external_links = nullptr;  // the window opener's rule, shared with it
  OverlayWindow* overlay = nullptr;
  KeepAwakeSystem* keep_awake = nullptr;   // the system's keep-awake service
  BundledLensferry* lensferry = nullptr;   // the built-in camera runtime
  BundledService* web_service = nullptr;   // the program's own web service, when it uses it
  const UpdateConfig* updates = nullptr;   // the update feed, its key and the staging folder
  CredentialStore* credentials = nullptr;  // where the device key is kept between runs
  OutputFiles* files = nullptr;            // files saved for the user; null: the system's
  CloseGate* close_gate = nullptr;         // whether the workspace page holds the window's close
  // Where standard-output lines of kv_log and the probe mirror go (std::cout in the program).
  std::function<void(const std::string& line)> print_line;
};

// Every command has this shape; the dispatcher's table maps names to these functions.
using CommandFn = CommandResult (*)(CommandEnv& env, const Call& call);

// Argument decoding, shared with the framework's own commands.
using Args = shell::Args;

}  // namespace sv
