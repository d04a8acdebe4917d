#pragma once

// What every request to the camera bridge shares: no proxy (not even the system's, for addresses on
// this machine), no redirect, one deadline for the whole exchange, the body limited as it arrives,
// and a bearer token that cannot smuggle further header lines.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "main/http_client.h"

namespace sv {

// True when `token` may travel as a bearer token: no control character at all.
bool bearer_token_ok(std::string_view token);

// A request to `url` with the bridge's rules; the caller adds its headers, body, texts and judge.
HttpRequest bridge_request(std::string method, std::string url, std::chrono::milliseconds timeout,
                           std::size_t max_body);

}  // namespace sv
