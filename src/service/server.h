// The HTTP side of the service (cpp-httplib): binds the address, turns each request into the
// service's record and its answer back, and fills the server's own refusals (413, malformed
// requests) with the same JSON errors. Plain http, or https with a certificate and key.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "framework/result.h"
#include "service/service.h"

namespace httplib {
class Server;
}

namespace sv::service {

inline constexpr std::size_t kMaxRequestBytes = 8 * 1024 * 1024;

struct ListenAddress {
  std::string host;  // an address or a host name; IPv6 without brackets
  int port = 0;      // 0: any free port
};

struct TlsFiles {
  std::string cert;
  std::string key;
};

class HttpServer {
 public:
  static Result<std::unique_ptr<HttpServer>> bind(Service& service, const ListenAddress& where,
                                                  const std::optional<TlsFiles>& tls);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  int port() const { return port_; }
  // "http://HOST:PORT" (https with TLS), the host as it was given (IPv6 in brackets).
  std::string url() const;

  // Serves until stop(); requests in progress are finished first.
  void run();
  // From any thread, also before run().
  void stop();

 private:
  HttpServer(std::unique_ptr<httplib::Server> server, std::string host, int port, bool tls);

  std::unique_ptr<httplib::Server> server_;
  std::string host_;
  int port_;
  bool tls_;
  std::atomic<bool> started_ = false;
  std::atomic<bool> stop_requested_ = false;
  std::atomic<bool> finished_ = false;
};

}  // namespace sv::service
