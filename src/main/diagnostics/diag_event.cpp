/*
 * Turns a named event and a JSON object of fields into one line of JSON and appends it to the log.
 * The event name, the number of fields, each key and each value are checked before the file is
 * touched, so a refused event leaves no partial line behind. Values pass through small converters
 * that return either what to store or an error, and the first error ends the whole event. The
 * clock is read once per event; the formatting works only from the second it is given.
 */
#include "main/diagnostics/diag_event.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "main/diagnostics/probe_log.h"

namespace sv {
namespace {

using Json = nlohmann::json;

// The size is written out by hand: a number larger than the list would pad it with empty names,
// and an empty event name would then be accepted.
constexpr std::array<std::string_view, 11> kEventNames = {
    "launch",       "page",       "speech.api",  "audio.context", "audio.resume", "voice.socket",
    "voice.frames", "onboarding", "overlay.cam", "cam.loopback",  "csp.violation"};

// Neither "t" nor "e" may be added here: diag_event_line sets those members first, and a field
// with the same key would overwrite the time or the event name.
constexpr std::array<std::string_view, 32> kFieldKeys = {
    "phase",     "state",    "rate",         "host",       "code",   "reason", "sent",  "kb",
    "recv",      "speech",   "webkitSpeech", "origin",     "secure", "media",  "step",  "of",
    "name",      "action",   "ok",           "errorName",  "width",  "height", "words", "total",
    "candidate", "protocol", "version",      "microphone", "camera", "probe",  "kind",  "count"};

// Whole numbers below this magnitude are written as integers.
constexpr double kIntegerLimit = 9e15;

bool is_token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view(" _.:/-()").find(c) != std::string_view::npos;
}

// The limit counts bytes, and the empty string passes.
bool is_short_token(const std::string& text) {
  return text.size() <= kMaxTokenBytes && std::all_of(text.begin(), text.end(), is_token_char);
}

// Rounds to three decimals: 1.23456 becomes 1.235, while 2.0004 becomes 2.0 and is stored as the
// integer 2.
shell::Result<Json> number_value(double x) {
  if (!std::isfinite(x)) return shell::Error{"non-finite diagnostic number"};
  double rounded = std::round(x * 1000.0) / 1000.0;  // std::round: halves away from zero
  // A finite input can still overflow when multiplied: 1e306 times 1000 is infinite.
  if (!std::isfinite(rounded)) return shell::Error{"bad number"};
  // The magnitude test comes before the cast because converting a double outside the 64-bit range
  // is undefined.
  if (rounded == std::trunc(rounded) && std::fabs(rounded) < kIntegerLimit)
    return Json(static_cast<std::int64_t>(rounded));
  return Json(rounded);
}

shell::Result<Json> field_value(const std::string& key, const Json& value) {
  if (value.is_null() || value.is_boolean()) return value;
  if (value.is_number()) return number_value(value.get<double>());
  if (value.is_string()) {
    if (is_short_token(value.get_ref<const std::string&>())) return value;
    return shell::Error{"diagnostic value for " + key + " is not a short token"};
  }
  return shell::Error{"diagnostic value for " + key + " must be a number, bool or short token"};
}

}  // namespace

bool is_diag_event_name(std::string_view name) {
  return std::find(kEventNames.begin(), kEventNames.end(), name) != kEventNames.end();
}

bool is_diag_field_key(std::string_view key) {
  return std::find(kFieldKeys.begin(), kFieldKeys.end(), key) != kFieldKeys.end();
}

shell::Result<std::string> diag_event_line(std::int64_t t, std::string_view event, const Json& fields) {
  if (!is_diag_event_name(event)) return shell::Error{"diagnostic event not allowed: " + std::string(event)};
  // Null counts as no fields: its size is 0 and the loop below does not run.
  if (!fields.is_object() && !fields.is_null()) return shell::Error{"diagnostic fields must be an object"};
  if (fields.size() > kMaxDiagFields) return shell::Error{"too many diagnostic fields"};
  // A json object keeps its members sorted by key, byte by byte, which is the order of the line.
  Json line = Json::object();
  line["t"] = t;
  line["e"] = event;
  for (const auto& [key, value] : fields.items()) {
    if (!is_diag_field_key(key)) return shell::Error{"diagnostic field not allowed: " + key};
    auto converted = field_value(key, value);
    if (!converted) return shell::Error{converted.error()};
    line[key] = std::move(converted.value());
  }
  return line.dump();
}

shell::Status write_diag_event(const DiagConfig& config, std::string_view event, const Json& fields) {
  std::int64_t t = unix_seconds(config.now());
  auto line = diag_event_line(t, event, fields);
  if (!line) return shell::Error{line.error()};
  return append_log_line(config.folder, kDiagFile, line.value());
}

// The version goes through the same value check as page fields, so one with a character such as
// "+" would make this event fail.
shell::Status write_launch_event(const DiagConfig& config, const std::vector<std::string>& launch_args) {
  return write_diag_event(config, "launch", Json{{"version", SV_VERSION}, {"probe", is_probe_mode(launch_args)}});
}

}  // namespace sv
