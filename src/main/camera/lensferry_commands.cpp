/*
 * Turns page calls into requests to a Lensferry bridge and narrows the answers to a fixed shape.
 * The state, record and frame commands share one path: read_target settles the address and token,
 * the remaining arguments are read, a URL is built from the address, the request is sent, and a
 * failure at one step returns before the next begins. State and record also check the reply's
 * shape before they answer. The cmd_ forms run the same code with default limits.
 */
#include "main/camera/lensferry_commands.h"

#include "main/camera/address.h"
#include "main/camera/bundled_lensferry.h"

namespace sv {
namespace {

constexpr const char* kNotState = "This service did not return Lensferry camera state";
constexpr const char* kNotAccepted = "Lensferry did not accept the recording command. Check the camera in Lensferry.";
constexpr const char* kNotRunning = "The built-in camera service is not running. Reopen camera settings.";

// The address is still the text the page gave; lensferry_state, for one, puts it through
// validate_lensferry_address before use.
struct Target {
  std::string address;
  std::string token;  // the one to send
};

// The address and token arguments, the placeholder token swapped for the built-in service's own.
shell::Result<Target> read_target(CommandEnv& env, const Args& args) {
  auto address = args.text("address");
  if (!address) return shell::Error{address.error()};
  auto token = args.text("token");
  if (!token) return shell::Error{token.error()};
  // Without the built-in service the placeholder stands for no token, so the call ends here
  // instead of sending it as if it were one.
  if (token.value() == kBuiltinTokenPlaceholder && !env.lensferry) return shell::Error{kNotRunning};
  // With no built-in service, a token other than the placeholder goes through unchanged, so a
  // bridge can be reached without that service.
  auto real = env.lensferry ? builtin_service_token(*env.lensferry, address.value(), token.value())
                            : shell::Result<std::string>(token.value());
  if (!real) return shell::Error{real.error()};
  return Target{address.value(), real.value()};
}

}  // namespace

CommandResult cmd_lensferry_bundled(CommandEnv& env, const Call&) {
  if (!env.lensferry) return shell::Error{"Camera startup interrupted"};
  auto info = builtin_service_info(*env.lensferry);
  if (!info) return shell::Error{info.error()};
  return Reply::of(std::move(info.value()));
}

CommandResult lensferry_state(CommandEnv& env, const Call& call, const LensferryLimits& limits) {
  Args args(call);
  auto target = read_target(env, args);
  if (!target) return shell::Error{target.error()};
  auto url = validate_lensferry_address(target.value().address);
  if (!url) return shell::Error{url.error()};
  auto reply = lensferry_request(url.value(), target.value().token, false, limits);
  if (!reply) return shell::Error{reply.error()};
  const Json& r = reply.value();
  const Json* cameras = nullptr;
  // Each level is tested before it is indexed, because indexing a const Json by a missing key is
  // not a checked lookup.
  if (r.is_object() && r.contains("view") && r["view"].is_object() && r["view"].contains("cameras"))
    cameras = &r["view"]["cameras"];
  if (!cameras || !cameras->is_array()) return shell::Error{kNotState};
  // A missing "alarms" becomes null, so the page finds the member either way:
  // {"view":{"cameras":[]},"x":1} is answered as {"view":{"cameras":[]},"alarms":null}.
  Json alarms = r.is_object() && r.contains("alarms") ? r["alarms"] : Json(nullptr);
  return Reply::of(Json{{"view", {{"cameras", *cameras}}}, {"alarms", std::move(alarms)}});
}

CommandResult lensferry_record(CommandEnv& env, const Call& call, const LensferryLimits& limits) {
  Args args(call);
  auto target = read_target(env, args);
  if (!target) return shell::Error{target.error()};
  auto camera = args.text("cameraId");
  if (!camera) return shell::Error{camera.error()};
  auto start = args.boolean("start");
  if (!start) return shell::Error{start.error()};
  auto url = camera_action_url(target.value().address, camera.value(), start.value());
  if (!url) return shell::Error{url.error()};
  auto reply = lensferry_request(url.value(), target.value().token, true, limits);
  if (!reply) return shell::Error{reply.error()};
  const Json& r = reply.value();
  // Only the boolean true counts as accepted: {"ok":1}, {"ok":"true"} and a reply without "ok" all
  // end in kNotAccepted.
  const bool ok = r.is_object() && r.contains("ok") && r["ok"].is_boolean() && r["ok"].get<bool>();
  if (!ok) return shell::Error{kNotAccepted};
  return Reply::of(Json{{"ok", true}});
}

CommandResult lensferry_frame(CommandEnv& env, const Call& call, const LensferryLimits& limits) {
  Args args(call);
  auto target = read_target(env, args);
  if (!target) return shell::Error{target.error()};
  auto camera = args.text("cameraId");
  if (!camera) return shell::Error{camera.error()};
  auto url = camera_frame_url(target.value().address, camera.value());
  if (!url) return shell::Error{url.error()};
  auto frame = lensferry_frame_request(url.value(), target.value().token, limits);
  if (!frame) return shell::Error{frame.error()};
  return Reply::bytes(std::move(frame.value()));
}

CommandResult cmd_lensferry_state(CommandEnv& env, const Call& call) { return lensferry_state(env, call, {}); }
CommandResult cmd_lensferry_record(CommandEnv& env, const Call& call) { return lensferry_record(env, call, {}); }
CommandResult cmd_lensferry_frame(CommandEnv& env, const Call& call) { return lensferry_frame(env, call, {}); }

}  // namespace sv
