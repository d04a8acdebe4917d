// A scripted HTTP peer for native tests: a socket server on 127.0.0.1 that answers every connection
// with a function of the request and records each request as received.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sv {

// Answers every connection on 127.0.0.1 with `respond(fd, request)`; records each request.
class RawServer {
 public:
  using Respond = std::function<void(int fd, const std::string& request)>;
  // Leaving sin_port at zero makes the kernel pick a free port, which getsockname then reads back
  // for base(). The thread starts last, so the socket is already listening when the constructor
  // returns, and a client that connects at once waits in the backlog.
  explicit RawServer(Respond respond) : respond_(std::move(respond)) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(fd_, 8);
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { loop(); });
  }
  // The flag is set before the join, and the socket is closed after it, so loop() never polls a
  // closed descriptor.
  ~RawServer() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Returns a copy under the lock, because the server thread may be appending at the same moment.
  std::vector<std::string> requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }

  // The head must end with its own line break, since the length header is appended to it directly.
  // A body of "hello" gives "Content-Length: 5".
  static std::string canned(const std::string& head, const std::string& body) {
    return head + "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  }
  static void send_all(int fd, const std::string& data) {
    size_t off = 0;
    while (off < data.size()) {
      // A send may take only part of the data, hence the offset. MSG_NOSIGNAL turns a peer that
      // has hung up into an error return instead of a SIGPIPE that would end the test process.
      ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return;
      off += static_cast<size_t>(n);
    }
  }

 private:
  void loop() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      // The 50 ms limit lets the loop look at stop_ again when no client comes.
      if (poll(&p, 1, 50) <= 0) continue;
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      std::string req = read_request(c);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        // Recorded before the answer goes out, so a client that has its answer will find its
        // request in requests().
        requests_.push_back(req);
      }
      respond_(c, req);
      close(c);
    }
  }
  static std::string read_request(int c) {
    std::string req;
    char buf[4096];
    size_t head_end;
    while ((head_end = req.find("\r\n\r\n")) == std::string::npos) {
      ssize_t n = read(c, buf, sizeof buf);
      if (n <= 0) return req;
      req.append(buf, n);
    }
    size_t want = 0;
    size_t cl = req.find("Content-Length: ");
    // The position check ignores the same text inside a body. With head_end at 100 and a length of
    // 20, the loop below reads until 124 bytes are there: head, four bytes of blank line, body.
    if (cl != std::string::npos && cl < head_end) want = std::stoul(req.substr(cl + 16));
    while (req.size() < head_end + 4 + want) {
      ssize_t n = read(c, buf, sizeof buf);
      if (n <= 0) break;
      req.append(buf, n);
    }
    return req;
  }

  Respond respond_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> requests_;
};

inline RawServer::Respond answer(std::string bytes) {
  return [bytes](int fd, const std::string&) { RawServer::send_all(fd, bytes); };
}

}  // namespace sv
