// What crosses the page bridge: one call from a page, and its answer.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "framework/result.h"

namespace shell {

using Json = nlohmann::json;
using Bytes = std::vector<std::uint8_t>;

// The JSON text of a value, never failing: bytes that are not valid UTF-8 (a system message in a
// legacy locale, a file name) become U+FFFD instead of aborting the answer.
inline std::string json_text(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// A raw-byte request body with the page's request headers (names in lower case).
struct RawBody {
  Bytes bytes;
  std::map<std::string, std::string> headers;
};

// A command's answer: JSON, or raw bytes.
struct Reply {
  Json json;
  std::optional<Bytes> raw;

  static Reply of(Json value) { return Reply{std::move(value), std::nullopt}; }
  static Reply null() { return Reply{Json(nullptr), std::nullopt}; }
  static Reply bytes(Bytes data) { return Reply{Json(nullptr), std::move(data)}; }
};

using CallResult = Result<Reply>;

// A command that only succeeds or fails: null on success, else the error text.
inline CallResult reply_of(const Status& status) {
  if (!status) return Error{status.error()};
  return Reply::null();
}

// One page call. The window label is known by construction: it is the window whose bridge
// received the call, never something the page said.
struct Call {
  std::string name;
  std::string window;
  Json args = Json::object();
  std::optional<RawBody> raw;
  // The user acted a moment ago: the page's click or key (the web engine's own judgement, taken by
  // the bridge as the call was made), or a click on the window's menu.
  bool user_action = false;
};

// Hands a call's result back to the page; may be called from any thread, exactly once.
using Responder = std::function<void(CallResult)>;

}  // namespace shell
