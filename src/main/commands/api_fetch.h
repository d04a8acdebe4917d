// The pages' way to the web service: `api_fetch` joins a root-relative path to the service's base
// address, sends the request on the shared client with the device key as bearer (unless the page
// sends its own Authorization) and answers with the status, the printable headers and the body as
// text. Any HTTP status is an answer; only a request that cannot be made fails.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "main/commands/command.h"
#include "main/http_client.h"

namespace sv {

struct AppState;

struct ApiRequest {
  std::string method;
  std::string path;
  std::optional<std::string> body;
  HeaderList headers;
};

struct ApiResponse {
  int status = 0;
  std::string body;
  std::map<std::string, std::string> headers;
};

// How long a request may take and how much it may bring back.
struct ApiLimits {
  std::chrono::milliseconds connect{15000};
  std::chrono::seconds stall{30};  // under one byte a second for this long
  std::chrono::milliseconds total{5 * 60 * 1000};
  size_t max_body = 32u << 20;  // after content decoding
};

shell::Result<ApiRequest> read_api_request(const Call& call);
shell::Result<ApiResponse> api_fetch(AppState& state, const ApiRequest& req, const std::string& base,
                                     const ApiLimits& limits = {});
Json api_response_json(const ApiResponse& response);
// An answer as the page gets it: printable headers, the body decoded to text.
ApiResponse api_response_of(const HttpResponse& sent);

// The joined address parsed as written (no scheme guessed): the key and passwords travel only over
// https, or over http to this machine.
shell::Status check_service_url(const std::string& url);

// The body as text: the charset of the Content-Type (an Encoding Standard label; UTF-8 when
// absent or unknown), a byte-order mark overriding it, bad bytes as U+FFFD.
std::string decode_body(std::string_view bytes, std::string_view content_type);

CommandResult cmd_api_fetch(CommandEnv& env, const Call& call);

}  // namespace sv
