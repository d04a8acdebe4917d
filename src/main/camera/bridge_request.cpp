/*
 * Fills in the settings that bridge requests share and checks tokens before they enter a header.
 */
#include "main/camera/bridge_request.h"

#include <algorithm>

namespace sv {

// Line breaks would end the header line. An empty token and bytes from 0x80 up pass.
bool bearer_token_ok(std::string_view token) {
  return std::none_of(token.begin(), token.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

HttpRequest bridge_request(std::string method, std::string url, std::chrono::milliseconds timeout,
                           std::size_t max_body) {
  HttpRequest r;
  r.method = std::move(method);
  r.url = std::move(url);
  r.timeout = timeout;
  r.max_body = max_body;
  r.follow_redirects = false;
  r.proxy = ProxyRule::None;
  r.decode_content = false;
  return r;
}

}  // namespace sv
