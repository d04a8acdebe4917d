// The account's native commands. `auth_sign_in` sends the page's device login and keeps the issued
// key (keychain and the `device_key` slot) so that no page ever sees it, not even inside an answer
// it cannot read; `auth_load` decides at each page load whether this installation is signed in;
// `auth_sign_out` revokes, forgets and durably removes the key. Device login and logout follow no redirect (a 3xx is an
// answer), both have a time limit, and the shared cookie jar is cleared whenever the slot is emptied.
#pragma once

#include <chrono>
#include <filesystem>

#include "main/account/auth_state.h"
#include "main/commands/api_fetch.h"
#include "main/commands/command.h"

namespace sv {

inline constexpr const char* kDeviceLoginPath = "/api/auth/device-login";
inline constexpr const char* kDeviceLogoutPath = "/api/auth/device-logout";
inline constexpr const char* kKeychainInterrupted = "Keychain operation interrupted";
// A 2xx device-login answer that is not a JSON object with a text "key": the body may still hold
// the key, so the page gets this sentence instead of the body.
inline constexpr const char* kUnreadableSignIn = "The sign-in service sent an answer this version cannot read.";

struct AuthLimits {
  std::chrono::milliseconds connect{15000};
  std::chrono::milliseconds sign_in{30000};  // the whole device login
  std::chrono::milliseconds revoke{10000};   // the whole revocation
};

// What the commands work on; the commands fill it from the program, tests build their own.
struct AuthContext {
  AppState& state;
  CredentialStore& store;
  shell::Result<std::filesystem::path> folder;
  shell::Result<std::string> base;  // the web service; its failure fails what needs it
  AuthLimits limits{};
};

shell::Result<ApiResponse> auth_sign_in(AuthContext& ctx, const ApiRequest& req);
shell::Result<Json> auth_load(AuthContext& ctx);
shell::Result<Json> auth_sign_out(AuthContext& ctx, bool revoke);

CommandResult cmd_auth_load(CommandEnv& env, const Call& call);
CommandResult cmd_auth_sign_in(CommandEnv& env, const Call& call);
CommandResult cmd_auth_sign_out(CommandEnv& env, const Call& call);

}  // namespace sv
