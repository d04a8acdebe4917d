/*
 * Carries out the account commands. Each `cmd_` function gets an AuthContext from `context_of` and
 * passes it to its `auth_` counterpart, which talks to the web service, runs the keychain steps of
 * auth_state inside `keychain_task` and updates the in-memory key through `set_slot`. Sign-in
 * fills the slot after the keychain has accepted the key; sign-out empties it before the keychain
 * is touched.
 */
#include "main/account/auth_commands.h"

#include <algorithm>
#include <cctype>

#include "framework/outside_json.h"
#include "main/app_paths.h"
#include "main/app_state.h"
#include "main/web_service/api_base.h"

namespace sv {
namespace {

using Key = std::optional<std::string>;

// The keychain work is the only part that may throw (out of memory inside the store's library);
// whatever escapes it is reported as an interrupted keychain operation, never as a success.
template <class F>
auto keychain_task(F&& task) -> shell::Result<decltype(task())> {
  // A task that returns a Result or Status is wrapped in a second Result, so callers check twice:
  // the outer one for an exception, the inner one for the task's own failure.
  try {
    return task();
  } catch (...) {
    return shell::Error{kKeychainInterrupted};
  }
}

shell::Status set_slot(AppState& state, Key key) {
  // Noted before the lambda moves `key` into the slot, because a moved-from optional no longer
  // tells what it held.
  bool emptied = !key;
  auto done = state.device_key.with([&](Key& slot) -> shell::Status {
    slot = std::move(key);
    return shell::ok_status();
  });
  // An emptied slot ends the account's web session as well: no cookie of it travels on.
  if (done && emptied && state.http_client) state.http_client->clear_cookies();
  return done;
}

HttpRequest service_post(const std::string& base, const char* path, std::chrono::milliseconds total,
                         const AuthLimits& limits) {
  HttpRequest http;
  http.method = "POST";
  http.url = base + path;
  http.follow_redirects = false;
  // Connecting may not take longer than the whole request: with the default limits a revocation
  // gets min(15 s, 10 s) = 10 s to connect, a sign-in 15 s.
  http.connect_timeout = std::min(limits.connect, total);
  http.timeout = total;
  http.max_body = ApiLimits{}.max_body;
  return http;
}

// POSTs the revocation of `key`; true for a 2xx answer.
bool revoke_key(AuthContext& ctx, const std::string& key) {
  // An unresolved service, a refused URL, a missing client and a failed send all give false, the
  // same as a non-2xx answer, so the caller can carry on locally.
  if (!ctx.base) return false;
  HttpRequest http = service_post(ctx.base.value(), kDeviceLogoutPath, ctx.limits.revoke, ctx.limits);
  if (!check_service_url(http.url) || !ctx.state.http_client) return false;
  http.headers.emplace_back("Authorization", "Bearer " + key);
  auto sent = ctx.state.http_client->send(http);
  return sent && sent.value().status >= 200 && sent.value().status <= 299;
}

bool is_post(const std::string& method) {
  // The length test must come first, as `std::equal` reads as many characters from "post" as
  // `method` has.
  return method.size() == 4 && std::equal(method.begin(), method.end(), "post", [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == b;
         });
}

Json null_or(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

}  // namespace

// The page supplies the path, method and body; the outgoing request is built afresh, so no header
// of the page's request is copied into it. A non-2xx answer counts as a result, not as an error.
shell::Result<ApiResponse> auth_sign_in(AuthContext& ctx, const ApiRequest& req) {
  if (req.path != kDeviceLoginPath || !is_post(req.method))
    return shell::Error{"sign-in must use the device-login endpoint"};
  auto body = shell::parse_outside_json(req.body ? *req.body : "{}");
  if (!body) return shell::Error{"sign-in request must be JSON"};
  if (!ctx.folder) return shell::Error{ctx.folder.error()};
  Json payload = std::move(body.value());
  // An ID sent by the page is kept. If none can be read or created, the login goes out without
  // one.
  if (payload.is_object() && !payload.contains("installation_id")) {
    if (auto id = read_or_create_installation_id(ctx.folder.value())) payload["installation_id"] = id.value();
  }

  if (!ctx.base) return shell::Error{ctx.base.error()};
  HttpRequest http = service_post(ctx.base.value(), kDeviceLoginPath, ctx.limits.sign_in, ctx.limits);
  if (auto url = check_service_url(http.url); !url) return shell::Error{url.error()};
  if (!ctx.state.http_client) return shell::Error{"no HTTP client"};
  http.headers.emplace_back("content-type", "application/json");
  http.body = payload.dump();
  auto sent = ctx.state.http_client->send(http);
  if (!sent) return shell::Error{sent.error()};
  ApiResponse response = api_response_of(sent.value());

  // Passed on unchanged so the page can show the service's reason; the keychain and the slot stay
  // as they were.
  if (response.status < 200 || response.status > 299) return response;
  auto reply = shell::parse_outside_json(response.body);
  if (!reply || !reply.value().is_object()) return shell::Error{kUnreadableSignIn};
  auto key_it = reply.value().find("key");
  if (key_it == reply.value().end() || !key_it->is_string()) return shell::Error{kUnreadableSignIn};
  std::string key = key_it->get<std::string>();
  // `response.body` still holds the key until it is rebuilt from this reduced object at the end,
  // so the paths in between return an error text and not the response.
  reply.value().erase("key");

  const std::filesystem::path& folder = ctx.folder.value();
  auto stored = keychain_task([&] { return store_device_key_task(ctx.store, folder, key); });
  if (!stored) return shell::Error{stored.error()};
  if (!stored.value()) {
    // The service has issued a key that will not be kept, so it is withdrawn. The outcome is
    // ignored, as the user is told to try again either way.
    revoke_key(ctx, key);
    return shell::Error{"Signed in, but the key could not be saved to the system keychain (" + stored.value().error() +
                        "). Try again."};
  }
  if (auto slot = set_slot(ctx.state, key); !slot) return shell::Error{slot.error()};
  response.body = reply.value().dump();
  return response;
}

shell::Result<Json> auth_load(AuthContext& ctx) {
  if (!ctx.folder) return shell::Error{ctx.folder.error()};
  auto loaded = keychain_task([&] { return load_auth_state_task(ctx.store, ctx.folder.value()); });
  if (!loaded) return shell::Error{loaded.error()};
  const AuthLoadState& s = loaded.value();
  // When not signed in, this empties the slot, which clears the cookies too. A keychain that could
  // not be read ends up in `keychainError` of a successful answer.
  if (auto slot = set_slot(ctx.state, s.signed_in ? s.key : std::nullopt); !slot) return shell::Error{slot.error()};
  return Json{{"signedIn", s.signed_in}, {"removalPending", s.removal_pending}, {"keychainError", null_or(s.error)}};
}

shell::Result<Json> auth_sign_out(AuthContext& ctx, bool revoke) {
  // A copy is taken because the key is still needed for the revocation and for the sign-out marker
  // after the slot has been emptied.
  auto copied = ctx.state.device_key.with([](Key& slot) -> shell::Result<Key> { return slot; });
  if (!copied) return shell::Error{copied.error()};
  const Key key = copied.value();
  // Stays true when there is no key or no revocation was asked for, so false means that an
  // attempted revocation failed.
  bool revoked = true;
  if (key && revoke) revoked = revoke_key(ctx, *key);
  // Comes before the folder check, so the key leaves memory even when there is no data folder to
  // work in.
  if (auto slot = set_slot(ctx.state, std::nullopt); !slot) return shell::Error{slot.error()};
  if (!ctx.folder) return shell::Error{ctx.folder.error()};
  auto done = keychain_task([&] { return sign_out_local_task(ctx.store, ctx.folder.value(), key, revoked); });
  if (!done) return shell::Error{done.error()};
  const SignOutLocalResult& r = done.value();
  return Json{{"revoked", r.revoked},
              {"keychainCleared", r.keychain_cleared},
              {"removalPending", r.removal_pending},
              {"error", null_or(r.error)}};
}

namespace {

// `with_base`: resolve the web service too (waiting while the program's own one starts); the boot
// state needs none.
std::optional<AuthContext> context_of(CommandEnv& env, std::string* error, bool with_base) {
  if (!env.state) {
    *error = "no application state";
    return std::nullopt;
  }
  if (!env.credentials) {
    *error = "The system keychain is not available";
    return std::nullopt;
  }
  // Without a base this holds an error that surfaces in the step that needs the service, not here.
  shell::Result<std::string> base = with_base ? resolve_api_base(env.web_service) : shell::Error{kNoWebService};
  // The context refers to the state and the credential store without owning them, so it must not
  // outlive `env`'s objects.
  return AuthContext{*env.state, *env.credentials, app_data_dir(), std::move(base)};
}

}  // namespace

CommandResult cmd_auth_load(CommandEnv& env, const Call&) {
  std::string error;
  auto ctx = context_of(env, &error, false);
  if (!ctx) return shell::Error{error};
  auto result = auth_load(*ctx);
  if (!result) return shell::Error{result.error()};
  return Reply::of(result.value());
}

CommandResult cmd_auth_sign_in(CommandEnv& env, const Call& call) {
  // Read before the context is built, so a malformed call fails without waiting for the web
  // service.
  auto req = read_api_request(call);
  if (!req) return shell::Error{req.error()};
  std::string error;
  auto ctx = context_of(env, &error, true);
  if (!ctx) return shell::Error{error};
  auto result = auth_sign_in(*ctx, req.value());
  if (!result) return shell::Error{result.error()};
  return Reply::of(api_response_json(result.value()));
}

CommandResult cmd_auth_sign_out(CommandEnv& env, const Call& call) {
  auto revoke = Args(call).boolean("revoke");
  if (!revoke) return shell::Error{revoke.error()};
  std::string error;
  // The flag doubles as `with_base`: a sign-out without revocation does not resolve the web
  // service.
  auto ctx = context_of(env, &error, revoke.value());
  if (!ctx) return shell::Error{error};
  auto result = auth_sign_out(*ctx, revoke.value());
  if (!result) return shell::Error{result.error()};
  return Reply::of(result.value());
}

}  // namespace sv
