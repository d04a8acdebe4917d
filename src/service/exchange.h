// One request as the routes see it and one answer, free of the HTTP library; and the helpers that
// every route uses to read a JSON body and to answer in JSON.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "framework/outside_json.h"

namespace sv::service {

using Json = nlohmann::json;

struct Request {
  std::string method;                          // as sent (upper case for every known method)
  std::string path;                            // percent-decoded, without the query
  std::map<std::string, std::string> query;    // decoded; the first value of each name
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  std::string client;   // the peer's address
  bool secure = false;  // arrived over TLS

  const std::string* header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? nullptr : &it->second;
  }
  const std::string* param(const std::string& name) const {
    auto it = query.find(name);
    return it == query.end() ? nullptr : &it->second;
  }
};

struct Answer {
  int status = 200;
  std::string content_type = "application/json; charset=utf-8";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

// The JSON text of a value; text that is not valid UTF-8 never stops an answer.
inline std::string json_text(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

inline Answer json_answer(int status, const Json& body) {
  return Answer{status, "application/json; charset=utf-8", json_text(body), {}};
}

inline Answer error_answer(int status, const std::string& message) {
  return json_answer(status, Json{{"message", message}});
}

// 429 with the seconds to wait, in the body and in the Retry-After header.
inline Answer too_many(const std::string& message, std::int64_t retry_after) {
  Answer a = json_answer(429, Json{{"message", message}, {"retry_after", retry_after}});
  a.headers.emplace_back("Retry-After", std::to_string(retry_after));
  return a;
}

// The request body as a JSON object (the project's nesting limit applies), or the 400 to answer.
inline std::variant<Json, Answer> json_object_of(const Request& req) {
  auto parsed = shell::parse_outside_json(req.body);
  if (!parsed) {
    const bool deep = parsed.error().rfind("nested", 0) == 0;
    return error_answer(
        400, deep ? "The request body is nested deeper than 128 levels." : "The request body is not valid JSON.");
  }
  if (!parsed.value().is_object()) return error_answer(400, "The request body must be a JSON object.");
  return std::move(parsed.value());
}

// A member's text, or nothing when it is absent or not a text.
inline std::optional<std::string> text_member(const Json& obj, const char* name) {
  auto it = obj.find(name);
  if (it == obj.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace sv::service
