// The one shared HTTP client: the agent and cookies carried across requests, and an unreachable
// server as an error text.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "main/app_state.h"

namespace sv {
namespace {

// A one-thread HTTP server on 127.0.0.1 that answers `count` requests and records them.
class TinyServer {
 public:
  explicit TinyServer(int count) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(fd_, 4);
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this, count] {
      for (int i = 0; i < count; ++i) serve_one(i);
    });
  }
  ~TinyServer() { finish(); }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  // Waits for the server to answer all its requests; returns what it received.
  std::vector<std::string> finish() {
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    return requests_;
  }

 private:
  void serve_one(int i) {
    int c = accept(fd_, nullptr, nullptr);
    std::string req;
    char buf[4096];
    while (req.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = read(c, buf, sizeof buf);
      if (n <= 0) break;
      req.append(buf, n);
    }
    requests_.push_back(req);
    std::string body = "answer " + std::to_string(i);
    std::string resp = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nX-Extra: yes\r\n" +
                       std::string(i == 0 ? "Set-Cookie: session=abc; Path=/\r\n" : "") +
                       "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    (void)!write(c, resp.data(), resp.size());
    close(c);
  }
  std::vector<std::string> requests_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

TEST(HttpClient, OneClientCarriesAgentAndCookiesAcrossRequests) {
  auto client = HttpClient::create("Scrollvane-Desktop/1.5.15");
  ASSERT_TRUE(client.ok()) << client.error();
  TinyServer server(2);
  auto first = client.value()->send({"GET", server.url("/one"), {}, "", std::nullopt});
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(first.value().status, 200);
  EXPECT_EQ(first.value().body, "answer 0");
  bool extra = false;
  for (auto& [k, v] : first.value().headers) extra |= (k == "x-extra" && v == "yes");
  EXPECT_TRUE(extra);
  auto second = client.value()->send({"POST", server.url("/two"), {{"content-type", "application/json"}}, "{}", {}});
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_EQ(second.value().body, "answer 1");

  std::vector<std::string> seen = server.finish();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_NE(seen[0].find("User-Agent: Scrollvane-Desktop/1.5.15"), std::string::npos);
  EXPECT_EQ(seen[0].find("Cookie:"), std::string::npos);
  EXPECT_NE(seen[1].find("Cookie: session=abc"), std::string::npos);
  EXPECT_NE(seen[1].find("POST /two"), std::string::npos);
}

TEST(HttpClient, UnreachableServerIsAnErrorText) {
  auto client = HttpClient::create("Scrollvane-Desktop/1.5.15");
  ASSERT_TRUE(client.ok());
  auto r = client.value()->send({"GET", "http://127.0.0.1:1/", {}, "", std::chrono::milliseconds(2000)});
  ASSERT_FALSE(r.ok());
  EXPECT_FALSE(r.error().empty());
}

}  // namespace
}  // namespace sv
