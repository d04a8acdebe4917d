// The one HTTP client of the program: the only module that talks to libcurl's transfer API. Every
// request states what it needs (method, address, headers, body, deadlines, body limit, redirects,
// proxy rule, where the answer goes) and the same rules hold for all of them:
// - the address is parsed with libcurl's URL API as written (no scheme guessed), http or https only;
// - header names must be tokens and values free of CR, LF and NUL, else the request fails before
//   anything is sent; an empty value is sent empty; no Content-Type is added that the caller did
//   not give, and no "Expect: 100-continue";
// - redirects are followed only when asked, each address checked by the caller's rule; a body is
//   never re-sent to another origin, nor the caller's Authorization and Cookie headers;
// - addresses on this machine never go through a proxy, whatever the environment says;
// - the body is limited as it arrives (a declared Content-Length over the limit stops the transfer
//   before any of the body is read), kept in memory or streamed to a file.
//
// `HttpClient::send` shares one cookie jar (in memory only, never written to disk) and one
// connection pool between its callers; `send_http` sends one exchange on connections of its own.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "framework/result.h"

namespace sv {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

inline constexpr const char* kBodyTooLarge = "the answer is too large";

enum class ProxyRule {
  System,  // the system's proxies (http_proxy, https_proxy, no_proxy), but never for this machine
  None,    // always straight to the address (the camera bridge, on this machine or the local network)
};

// The sentences a caller gives for the ways its request can fail.
struct HttpTexts {
  std::string too_large = kBodyTooLarge;  // the body passed its limit
  // Put before libcurl's reason when the exchange fails ("could not reach the feed: ").
  std::string failed;
  // Said instead, when set: the request could not be formed (address, headers), no complete answer
  // head came, or the answer broke off after its head.
  std::optional<std::string> not_sent;
  std::optional<std::string> unreachable;
  std::optional<std::string> interrupted;
  std::string write_failed = "cannot write the answer: ";  // before the system's reason
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  HeaderList headers;
  std::string body;
  std::optional<std::chrono::milliseconds> timeout;          // the whole exchange, redirects included
  std::optional<std::chrono::milliseconds> connect_timeout;  // until each connection stands
  // Give up when no data moves for this long (whole seconds; a part of a second counts as one).
  std::optional<std::chrono::milliseconds> idle_timeout;
  // The longest answer body accepted, counted after content decoding when `decode_content`.
  std::optional<size_t> max_body;
  bool follow_redirects = false;
  int max_redirects = 10;
  // Checks each address a redirect leads to; its error ends the request.
  std::function<shell::Status(const std::string& url)> allow_redirect;
  ProxyRule proxy = ProxyRule::System;
  bool decode_content = true;  // ask for gzip, br, zstd and hand on the decoded body
  std::string user_agent;      // none sent when empty (HttpClient::send puts its own)
  // The body is written to this open file from its current position instead of kept in memory.
  int body_fd = -1;
  // Judges the final answer's head as soon as it is complete: a non-empty text ends the request
  // with that text before any of the body is read.
  std::function<std::string(long status, const HeaderList& headers)> on_head;
  HttpTexts texts;
};

// Why a request was refused before it went out; empty when its headers can be sent.
std::string header_fault(const HeaderList& headers);

// "localhost", 127.0.0.0/8 or ::1 (brackets allowed).
bool is_loopback_host(std::string host);

struct HttpResponse {
  long status = 0;
  HeaderList headers;  // names in lower case, in the order received
  std::string body;    // empty when the body went to a file
};

// One exchange on connections of its own: no cookie kept, nothing pooled.
shell::Result<HttpResponse> send_http(const HttpRequest& request);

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
