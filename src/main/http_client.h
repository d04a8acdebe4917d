// The one HTTP client of the program (libcurl). Every caller shares its cookie jar (in memory
// only, never written to disk) and its connection pool. Proxies come from the system settings
// (the http_proxy / https_proxy / no_proxy environment). There is no overall time limit unless
// a request sets one. Header names must be tokens and values free of CR, LF and NUL, else the
// request fails before anything is sent; an empty value is sent empty; no Content-Type is added
// that the caller did not give.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "framework/result.h"

namespace sv {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  HeaderList headers;
  std::string body;
  std::optional<std::chrono::milliseconds> timeout;          // the whole exchange
  std::optional<std::chrono::milliseconds> connect_timeout;  // until the connection stands
  // Give up when fewer than `low_speed_bytes` a second arrive for `low_speed_time`.
  long low_speed_bytes = 0;
  std::chrono::seconds low_speed_time{0};
  bool follow_redirects = true;
  // The longest answer body accepted, counted after content decoding (gzip, br, zstd).
  std::optional<size_t> max_body;
};

// Why a request was refused before it went out; empty when its headers can be sent.
std::string header_fault(const HeaderList& headers);

inline constexpr const char* kBodyTooLarge = "the answer is too large";

struct HttpResponse {
  long status = 0;
  HeaderList headers;  // names in lower case, in the order received
  std::string body;
};

class HttpClient {
 public:
  static shell::Result<std::shared_ptr<HttpClient>> create(const std::string& user_agent);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Safe to call from several threads at once.
  shell::Result<HttpResponse> send(const HttpRequest& request) const;
  const std::string& user_agent() const { return user_agent_; }
  // Forgets every cookie of the shared jar (a signed-out account's session must not travel on).
  void clear_cookies() const;

 private:
  struct Share;
  HttpClient(std::string user_agent, std::unique_ptr<Share> share);
  std::string user_agent_;
  std::unique_ptr<Share> share_;
};

}  // namespace sv
