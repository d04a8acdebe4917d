#include "service/server.h"

#include <httplib.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <iostream>
#include <thread>

namespace sv::service {
namespace {

// Worker threads: a kept-alive connection holds one while it stays open, so there are enough for
// the program's connections, a few phones and several computers' at once.
constexpr std::size_t kWorkers = 96;

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

Request request_of(const httplib::Request& in) {
  Request out;
  out.method = in.method;
  out.path = in.path;
  for (const auto& [name, value] : in.params) out.query.emplace(name, value);  // first value wins
  for (const auto& [name, value] : in.headers) out.headers.emplace(lower(name), value);
  out.body = in.body;
  out.client = in.remote_addr;
  out.secure = in.ssl != nullptr;
  return out;
}

void fill(httplib::Response& res, Answer a) {
  res.status = a.status;
  for (const auto& [name, value] : a.headers) res.set_header(name, value);
  res.body = std::move(a.body);  // a page of scripts is large: moved, not copied
  res.set_header("Content-Type", a.content_type);
}

// The path as it may appear in the service's error output: one-time sign-in paths are cut.
std::string loggable(const std::string& path) {
  if (path.rfind("/handoff/", 0) == 0) return "/handoff/…";
  return path.substr(0, 200);
}

}  // namespace

Result<std::unique_ptr<HttpServer>> HttpServer::bind(Service& service, const ListenAddress& where,
                                                     const std::optional<TlsFiles>& tls) {
  std::unique_ptr<httplib::Server> server;
  if (tls) {
    auto secure = std::make_unique<httplib::SSLServer>(tls->cert.c_str(), tls->key.c_str());
    if (!secure->is_valid()) {
      return Error{"cannot use the TLS certificate " + tls->cert + " with the key " + tls->key};
    }
    server = std::move(secure);
  } else {
    server = std::make_unique<httplib::Server>();
  }
  server->new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
  server->set_keep_alive_max_count(1000);
  // An idle connection is closed after a second: a stop waits for them, and must be quick.
  server->set_keep_alive_timeout(1);
  server->set_read_timeout(20);
  server->set_write_timeout(20);
  server->set_tcp_nodelay(true);
  server->set_payload_max_length(kMaxRequestBytes);
  // Address reuse only: the library's default also lets a second server share the port.
  auto listening = std::make_shared<std::atomic<int>>(-1);
  server->set_socket_options([listening](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    listening->store(sock);
  });

  const auto handler = [&service](const httplib::Request& req, httplib::Response& res) {
    Answer a = service.handle(request_of(req));
    if (a.status >= 500)
      std::cerr << "scrollvane-service: " << a.status << " " << req.method << " " << loggable(req.path) << std::endl;
    fill(res, std::move(a));
  };
  for (auto add : {&httplib::Server::Get, &httplib::Server::Post, &httplib::Server::Put, &httplib::Server::Patch,
                   &httplib::Server::Delete, &httplib::Server::Options}) {
    ((*server).*add)(".*", handler);
  }
  // The server's own refusals (a body over the limit, a request it cannot read) get a body too.
  server->set_error_handler(
      httplib::Server::HandlerWithResponse([](const httplib::Request& req, httplib::Response& res) {
        if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
        fill(res, refusal_answer(res.status, req.path));
        return httplib::Server::HandlerResponse::Handled;
      }));
  server->set_exception_handler([](const httplib::Request& req, httplib::Response& res, std::exception_ptr) {
    std::cerr << "scrollvane-service: failed on " << req.method << " " << loggable(req.path) << std::endl;
    fill(res, refusal_answer(500, req.path));
  });

  int port = where.port;
  if (port == 0) {
    port = server->bind_to_any_port(where.host);
    if (port < 0) return Error{"cannot listen on " + where.host + " (any port)"};
  } else if (!server->bind_to_port(where.host, port)) {
    return Error{"cannot listen on " + where.host + ":" + std::to_string(port) + ": the address is in use or not here"};
  }
  // The library listens with a backlog of 5; fifty clients connecting at once need more.
  if (listening->load() >= 0) ::listen(listening->load(), SOMAXCONN);
  return std::unique_ptr<HttpServer>(new HttpServer(std::move(server), where.host, port, tls.has_value()));
}

HttpServer::HttpServer(std::unique_ptr<httplib::Server> server, std::string host, int port, bool tls)
    : server_(std::move(server)), host_(std::move(host)), port_(port), tls_(tls) {}

HttpServer::~HttpServer() = default;

std::string HttpServer::url() const {
  const bool v6 = host_.find(':') != std::string::npos;
  return std::string(tls_ ? "https://" : "http://") + (v6 ? "[" + host_ + "]" : host_) + ":" + std::to_string(port_);
}

void HttpServer::run() {
  started_ = true;
  if (!stop_requested_) server_->listen_after_bind();
  finished_ = true;
}

void HttpServer::stop() {
  stop_requested_ = true;
  // The library ignores a stop that comes before it runs: ask again until run() has returned.
  while (started_ && !finished_) {
    server_->stop();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace sv::service
