// The one shared HTTP client: the agent and cookies carried across requests, and an unreachable
// server as an error text.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "main/app_state.h"
#include "raw_server.h"

namespace sv {
namespace {

// Answers "answer N" to the N-th request; the first also sets a cookie.
RawServer answering_server() {
  auto served = std::make_shared<std::atomic<int>>(0);
  return RawServer([served](int fd, const std::string&) {
    const int i = (*served)++;
    RawServer::send_all(fd, RawServer::canned("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nX-Extra: yes\r\n" +
                                                  std::string(i == 0 ? "Set-Cookie: session=abc; Path=/\r\n" : ""),
                                              "answer " + std::to_string(i)));
  });
}

TEST(HttpClient, OneClientCarriesAgentAndCookiesAcrossRequests) {
  auto client = HttpClient::create("Scrollvane-Desktop/1.5.15");
  ASSERT_TRUE(client.ok()) << client.error();
  RawServer server = answering_server();
  auto first = client.value()->send({"GET", server.base() + "/one", {}, "", std::nullopt});
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(first.value().status, 200);
  EXPECT_EQ(first.value().body, "answer 0");
  bool extra = false;
  for (auto& [k, v] : first.value().headers) extra |= (k == "x-extra" && v == "yes");
  EXPECT_TRUE(extra);
  auto second =
      client.value()->send({"POST", server.base() + "/two", {{"content-type", "application/json"}}, "{}", {}});
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_EQ(second.value().body, "answer 1");

  std::vector<std::string> seen = server.requests();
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
