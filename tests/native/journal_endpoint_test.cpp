// The storage journal's loopback endpoint over real connections: who it answers, what the command
// receives, and what a malformed request gets.
#include "framework/journal_endpoint.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTcpSocket>
#include <QTimer>
#include <functional>
#include <string>
#include <vector>

namespace shell {
namespace {

constexpr const char* kOrigin = "scrollvane://localhost";

bool wait_until(const std::function<bool()>& done, int ms = 10000) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > ms) return false;
    QEventLoop loop;
    QTimer::singleShot(5, &loop, &QEventLoop::quit);
    loop.exec();
  }
  return true;
}

struct Endpoint {
  std::vector<Call> calls;
  JournalEndpoint endpoint{kOrigin, "plugin:store|write", [this](Call c) -> CallResult {
                             calls.push_back(c);
                             if (c.args.value("key", "") == "refused") return Error{"disk full"};
                             return Reply::null();
                           }};
  Endpoint() { EXPECT_TRUE(endpoint.listen()); }
};

// Sends raw request bytes; the whole answer as text, or "closed" when the endpoint hung up.
std::string send_request(Endpoint& e, const std::string& request) {
  QTcpSocket socket;
  socket.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(std::stoi(e.endpoint.origin().substr(17))));
  EXPECT_TRUE(wait_until([&] { return socket.state() == QAbstractSocket::ConnectedState; }));
  socket.write(request.data(), static_cast<qint64>(request.size()));
  std::string answer;
  bool closed = false;
  QObject::connect(&socket, &QTcpSocket::disconnected, [&] { closed = true; });
  wait_until([&] {
    answer += socket.readAll().toStdString();
    const auto end = answer.find("\r\n\r\n");
    if (end == std::string::npos) return closed;
    const auto at = answer.find("Content-Length: ");
    return at != std::string::npos && answer.size() >= end + 4 + std::stoul(answer.substr(at + 16));
  });
  return answer.empty() && closed ? "closed" : answer;
}

std::string post(const std::string& origin, const std::string& body, const std::string& target = "/journal") {
  return "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: " + origin +
         "\r\nContent-Type: text/plain;charset=UTF-8\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
         body;
}

std::string head(const std::string& token, const std::string& op, const std::string& key) {
  return Json{{"token", token}, {"op", op}, {"key", key}}.dump() + "\n";
}

std::string body_of(const std::string& answer) {
  const auto end = answer.find("\r\n\r\n");
  return end == std::string::npos ? answer : answer.substr(end + 4);
}

TEST(JournalEndpoint, AWindowsWriteReachesTheCommandWithItsValue) {
  Endpoint e;
  const std::string token = e.endpoint.token_for("main");
  EXPECT_EQ(e.endpoint.token_for("main"), token);
  const std::string value = "{\"scripts\":[\"line\\none\"]}\nsecond line ü";
  const std::string answer = send_request(e, post(kOrigin, head(token, "set", "kv_library") + value));
  EXPECT_EQ(answer.substr(0, 15), "HTTP/1.1 200 OK");
  EXPECT_NE(answer.find("Access-Control-Allow-Origin: scrollvane://localhost\r\n"), std::string::npos);
  EXPECT_EQ(body_of(answer), "ok");
  ASSERT_EQ(e.calls.size(), 1u);
  EXPECT_EQ(e.calls[0].name, "plugin:store|write");
  EXPECT_EQ(e.calls[0].window, "main");
  EXPECT_EQ(e.calls[0].args, (Json{{"op", "set"}, {"key", "kv_library"}}));
  ASSERT_TRUE(e.calls[0].raw);
  EXPECT_EQ(std::string(e.calls[0].raw->bytes.begin(), e.calls[0].raw->bytes.end()), value);
  // A refused write answers with its reason.
  EXPECT_EQ(body_of(send_request(e, post(kOrigin, head(token, "set", "refused") + "x"))), "disk full");
}

TEST(JournalEndpoint, OnlyTheAppsOriginWithAnIssuedTokenIsAnswered) {
  Endpoint e;
  const std::string token = e.endpoint.token_for("main");
  struct Case {
    const char* what;
    std::string request;
    std::string status;
  };
  const Case cases[] = {
      {"another origin", post("http://127.0.0.1:8000", head(token, "set", "k") + "v"), "HTTP/1.1 403"},
      {"no origin", "POST /journal HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc", "HTTP/1.1 403"},
      {"a token never issued", post(kOrigin, head(std::string(64, 'a'), "set", "k") + "v"), "HTTP/1.1 403"},
      {"no token", post(kOrigin, "{\"op\":\"set\",\"key\":\"k\"}\nv"), "HTTP/1.1 403"},
      {"not JSON", post(kOrigin, "set k v"), "HTTP/1.1 403"},
      {"another path", post(kOrigin, head(token, "set", "k") + "v", "/other"), "HTTP/1.1 404"},
      {"a chunked body",
       "POST /journal HTTP/1.1\r\nOrigin: scrollvane://localhost\r\nTransfer-Encoding: chunked\r\n\r\n", "closed"},
      {"a length past the limit", "POST /journal HTTP/1.1\r\nContent-Length: 99999999999\r\n\r\n", "closed"},
      {"a head past the limit", "POST /journal HTTP/1.1\r\nX: " + std::string(20000, 'x'), "closed"},
  };
  for (const auto& c : cases) {
    const std::string answer = send_request(e, c.request);
    EXPECT_EQ(answer.substr(0, c.status.size()), c.status) << c.what;
    // Another origin's page never gets to read the answer.
    if (c.request.find(kOrigin) == std::string::npos)
      EXPECT_EQ(answer.find("Access-Control-Allow-Origin"), std::string::npos) << c.what;
  }
  EXPECT_TRUE(e.calls.empty());
}

}  // namespace
}  // namespace shell
