// The one HTTP client of the program (libcurl). Every caller shares its cookie jar (in memory
// only, never written to disk) and its connection pool. Proxies come from the system settings
// (the http_proxy / https_proxy / no_proxy environment). There is no overall time limit unless
// a request sets one.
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
  std::optional<std::chrono::milliseconds> timeout;
};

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

 private:
  struct Share;
  HttpClient(std::string user_agent, std::unique_ptr<Share> share);
  std::string user_agent_;
  std::unique_ptr<Share> share_;
};

}  // namespace sv
