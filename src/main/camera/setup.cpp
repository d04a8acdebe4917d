/*
 * Maps a named operation and its payload onto one HTTP request to the built-in camera service and
 * judges the answer. lensferry_setup drives it: route_setup picks the method and path segments and
 * checks the values, the payload's size is checked, and only then is the service asked for its
 * address and token. The path is set on the validated address, send makes the request, and judge
 * turns the status and body into a reply or one error text.
 */
#include "main/camera/setup.h"

#include <curl/curl.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string_view>

#include "framework/outside_json.h"
#include "main/camera/address.h"
#include "main/camera/bridge_request.h"
#include "main/camera/bundled_lensferry.h"

namespace sv {
namespace {

constexpr const char* kBadFingerprint = "Invalid fingerprint";
constexpr const char* kBadProvider = "Invalid camera provider";
constexpr const char* kBadProperty = "Invalid property";
constexpr const char* kBadPropertyValue = "Invalid property value";
constexpr const char* kBadPtzAction = "Invalid PTZ action";
constexpr const char* kBadExternalAction = "Invalid external action";
constexpr const char* kUnsupported = "Unsupported camera setup operation";
constexpr const char* kTooLarge = "Camera setup request too large";
constexpr const char* kInterrupted = "Camera startup interrupted";
constexpr const char* kNoService = "Missing camera service";
constexpr const char* kBadService = "Invalid camera service";
constexpr const char* kNoClient = "Camera connection failed";
constexpr const char* kNoAccess = "Missing camera access";
constexpr const char* kUnavailable = "Camera service is unavailable. Check the camera connection and try again.";
constexpr const char* kReplyTooLarge = "Camera response too large";
constexpr const char* kReplyInterrupted = "Camera response interrupted";
constexpr const char* kBadReply = "Invalid camera response";
constexpr const char* kNotAccepted = "Camera did not accept this change";

// A member of an object payload; null when the payload is no object or lacks it.
const Json* member(const Json& value, const char* key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

// The pointer leads into the given Json and lasts only as long as it does. A member that is not a
// text reads the same as a missing one.
const std::string* text_member(const Json& value, const char* key) {
  const Json* m = member(value, key);
  return m && m->is_string() ? m->get_ptr<const std::string*>() : nullptr;
}

shell::Result<std::string> camera_id(const Json& payload) {
  const std::string* id = text_member(payload, "cameraId");
  if (!id || !valid_camera_id(*id)) return shell::Error{kBadCameraId};
  return *id;
}

// The payload's body: its member "body" when it has one (null included), else the whole payload.
Json body_of(const Json& payload) {
  // {"cameraId":"a","value":3} is therefore sent whole, cameraId included, while
  // {"cameraId":"a","body":{"value":3}} sends only {"value":3}.
  const Json* body = member(payload, "body");
  return body ? *body : payload;
}

// A null value, which is what text_member gives for a missing member, matches nothing. Case
// counts.
bool one_of(const std::string* value, std::initializer_list<std::string_view> names) {
  return value && std::find(names.begin(), names.end(), *value) != names.end();
}

// The name becomes a path segment, so only 1 to 79 ASCII letters and digits pass: "iso200" does,
// "iso/200" does not.
bool property_name(const std::string* name) {
  return name && !name->empty() && name->size() <= 79 && std::all_of(name->begin(), name->end(), [](unsigned char c) {
           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
         });
}

using Segments = std::vector<std::string>;

SetupRequest request(const char* method, Segments segments, const Json& payload) {
  return SetupRequest{method, std::move(segments), body_of(payload)};
}

// The operations that take no camera id.
shell::Result<SetupRequest> plain_route(const std::string& op, const Json& payload, bool& found) {
  struct Plain {
    const char* name;
    const char* method;
    Segments segments;
  };
  static const Plain kPlain[] = {
      {"state", "GET", {"api", "state"}},
      {"adopt", "POST", {"api", "adopt"}},
      {"discover", "GET", {"api", "discovered"}},
      {"ptz-add", "POST", {"api", "ptz", "cameras"}},
      {"ptz-catalog", "GET", {"api", "ptz", "catalog"}},
      {"sony-status", "GET", {"_scrollvane", "sony-status"}},
      {"sony-consent", "POST", {"_scrollvane", "sony-consent"}},
      {"external-add", "POST", {"api", "external", "cameras"}},
      {"external-catalog", "GET", {"api", "external", "catalog"}},
      {"external-discover", "GET", {"api", "external", "discovered"}},
  };
  for (const auto& p : kPlain) {
    if (op == p.name) {
      found = true;
      return request(p.method, p.segments, payload);
    }
  }
  // The error only fills the return value; route_setup looks at found first and goes on to the
  // camera operations.
  found = false;
  return shell::Error{kUnsupported};
}

}  // namespace

shell::Result<SetupRequest> route_setup(const std::string& op, const Json& payload) {
  bool plain = false;
  auto simple = plain_route(op, payload, plain);
  if (plain) return simple;

  // From here on a camera id is required, so an unknown operation without a valid id is reported
  // as a bad id, not as unsupported. The id, provider, property and action are read from the
  // payload itself, but fingerprint and value from its body, so with a nested "body" each must
  // stand at its own level.
  auto id = camera_id(payload);
  if (!id) return shell::Error{id.error()};
  const std::string& cam = id.value();
  const Json body = body_of(payload);

  if (op == "repin") {
    const std::string* fp = text_member(body, "fingerprint");
    // The length is in bytes: 512 is accepted, 513 is refused.
    if (!fp || fp->empty() || fp->size() > 512) return shell::Error{kBadFingerprint};
    return request("POST", {"api", "cameras", cam, "adoption", "repin"}, payload);
  }
  if (op == "remove") {
    const std::string* provider = text_member(payload, "provider");
    // A provider that is missing or not a text counts as "sony", so {"cameraId":"a"} leads to
    // DELETE on api/cameras/a/adoption. A text outside the known names is refused below, not
    // defaulted.
    const std::string kind = provider ? *provider : "sony";
    if (kind == "sony") return request("DELETE", {"api", "cameras", cam, "adoption"}, payload);
    if (kind == "network-ptz") return request("DELETE", {"api", "ptz", "cameras", cam}, payload);
    if (kind == "blackmagic-rest" || kind == "gphoto2")
      return request("DELETE", {"api", "external", "cameras", cam}, payload);
    return shell::Error{kBadProvider};
  }
  if (op == "property") {
    const std::string* name = text_member(payload, "property");
    if (!property_name(name)) return shell::Error{kBadProperty};
    const Json* value = member(body, "value");
    // The double is used for this test only; the body goes out with the number as it was given. A
    // text such as "5" is refused.
    if (!value || !value->is_number() || !std::isfinite(value->get<double>())) return shell::Error{kBadPropertyValue};
    return request("PUT", {"api", "cameras", cam, "properties", *name}, payload);
  }
  if (op == "configure") return request("PATCH", {"api", "cameras", cam, "adoption"}, payload);
  if (op == "ptz-action") {
    const std::string* action = text_member(payload, "action");
    // The action is used as the last path segment, so nothing but these exact names may reach it.
    if (!one_of(action, {"ptzMove", "ptzStop", "ptzHome", "ptzProbe", "ptzPresetSave", "ptzPresetRecall"}))
      return shell::Error{kBadPtzAction};
    return request("POST", {"api", "cameras", cam, "actions", *action}, payload);
  }
  if (op == "external-action") {
    const std::string* action = text_member(payload, "action");
    if (!one_of(action, {"set", "refresh", "capture"})) return shell::Error{kBadExternalAction};
    return request("POST", {"api", "external", "cameras", cam, *action}, payload);
  }
  return shell::Error{kUnsupported};
}

namespace {

// Any status is carried here as it came; whether it means success is left to judge.
struct Answer {
  long status = 0;
  std::string body;
};

// Sends one request; the status and body, or the error text.
shell::Result<Answer> send(const LensferryUrl& url, const std::string& token, const SetupRequest& req,
                           const SetupLimits& limits) {
  // An invalid URL is turned into an empty address, so both cases end in kNoClient before a
  // request is built.
  const std::string address = url.valid() ? url.text() : std::string();
  if (address.empty()) return shell::Error{kNoClient};
  HttpRequest request = bridge_request(req.method, address, limits.timeout, limits.max_reply);
  // The token is joined in as it is, so a caller must have checked it first, as lensferry_setup
  // does with bearer_token_ok.
  request.headers = {{"Authorization", "Bearer " + token}, {"Content-Type", "application/json"}};
  // The body is attached whatever the method, GET and DELETE included.
  request.body = req.body.dump();
  request.texts.too_large = kReplyTooLarge;
  request.texts.not_sent = kNoClient;
  request.texts.unreachable = kUnavailable;
  request.texts.interrupted = kReplyInterrupted;
  auto answer = send_http(request);
  if (!answer) return shell::Error{answer.error()};
  return Answer{answer.value().status, std::move(answer.value().body)};
}

// The success rule: a 2xx status and an "ok" that is not the boolean false.
CommandResult judge(const Answer& answer) {
  auto parsed = shell::parse_outside_json(answer.body);
  // Parsing comes before the status, so a 500 whose body is an HTML page gives kBadReply and not
  // one of the texts below.
  if (!parsed) return shell::Error{kBadReply};
  Json& reply = parsed.value();
  const Json* ok = member(reply, "ok");
  // A 200 with {"ok":false,"error":"busy"} fails with "busy". A 200 with {"ok":0} or without "ok"
  // passes, and a 500 with {"ok":true} fails with kNotAccepted.
  const bool refused = ok && ok->is_boolean() && !ok->get<bool>();
  if (answer.status >= 200 && answer.status <= 299 && !refused) return Reply::of(std::move(reply));
  // An empty text says nothing: the next one is used.
  for (const char* key : {"error", "detail"}) {
    const std::string* text = text_member(reply, key);
    if (text && !text->empty()) return shell::Error{*text};
  }
  return shell::Error{kNotAccepted};
}

}  // namespace

CommandResult lensferry_setup(CommandEnv& env, const Call& call, const SetupLimits& limits) {
  Args args(call);
  auto operation = args.text("operation");
  if (!operation) return shell::Error{operation.error()};
  auto payload = args.any("payload");
  if (!payload) return shell::Error{payload.error()};
  auto req = route_setup(operation.value(), payload.value());
  if (!req) return shell::Error{req.error()};
  // The whole payload is measured even when only its "body" member is sent, and a size equal to
  // the limit still passes.
  if (payload.value().dump().size() > limits.max_payload) return shell::Error{kTooLarge};

  if (!env.lensferry) return shell::Error{kInterrupted};
  shell::Result<Json> ready = shell::Error{kInterrupted};
  try {
    // An exception during startup is turned into kInterrupted here, so it does not leave the
    // command.
    ready = ensure_builtin_camera(*env.lensferry);
  } catch (...) {
    return shell::Error{kInterrupted};
  }
  if (!ready) return shell::Error{ready.error()};
  // This pointer and the token's below lead into ready, which must stay unchanged until the
  // request is sent.
  const std::string* address = text_member(ready.value(), "address");
  if (!address) return shell::Error{kNoService};
  auto url = validate_lensferry_address(*address);
  if (!url) return shell::Error{url.error()};
  std::string path;
  // Segments are encoded one by one and the slashes added outside the encoding, so the separators
  // stay as they are: {"api","state"} becomes /api/state.
  for (const auto& segment : req.value().segments) path += "/" + encode_path_segment(segment);
  // Only the path of the validated address is replaced; its scheme, host and port stay. The flags
  // are 0 because the segments are encoded already, and asking libcurl to encode as well would do
  // it twice.
  if (curl_url_set(url.value().handle(), CURLUPART_PATH, path.c_str(), 0) != CURLUE_OK)
    return shell::Error{kBadService};

  const std::string* token = text_member(ready.value(), "token");
  if (!token || !bearer_token_ok(*token)) return shell::Error{kNoAccess};

  auto answer = send(url.value(), *token, req.value(), limits);
  if (!answer) return shell::Error{answer.error()};
  return judge(answer.value());
}

CommandResult cmd_lensferry_setup(CommandEnv& env, const Call& call) { return lensferry_setup(env, call, {}); }

}  // namespace sv
