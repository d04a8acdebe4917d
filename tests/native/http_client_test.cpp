// The one HTTP client: the agent and cookies carried across requests, an unreachable server as an
// error text, and the rules every request keeps (proxies, header values, redirects, limits).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "main/app_state.h"
#include "raw_server.h"

namespace sv {
namespace {

// Answers "answer N" to the N-th request; the first also sets a cookie.
RawServer answering_server() {
  // The counter is shared because the handler outlives this function, and atomic because the
  // server may run the handler on another thread.
  auto served = std::make_shared<std::atomic<int>>(0);
  return RawServer([served](int fd, const std::string&) {
    // The count starts at 0, so the first request gets "answer 0" together with the cookie and the
    // second gets "answer 1".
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
  // The server sends "X-Extra", but the client hands header names back in lower case, so callers
  // must look them up that way.
  for (auto& [k, v] : first.value().headers) extra |= (k == "x-extra" && v == "yes");
  EXPECT_TRUE(extra);
  auto second =
      client.value()->send({"POST", server.base() + "/two", {{"content-type", "application/json"}}, "{}", {}});
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_EQ(second.value().body, "answer 1");

  std::vector<std::string> seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_NE(seen[0].find("User-Agent: Scrollvane-Desktop/1.5.15"), std::string::npos);
  // The first request has no cookie yet. The second carries the one set by the first answer, which
  // shows that the cookies live in the client and not in a single request.
  EXPECT_EQ(seen[0].find("Cookie:"), std::string::npos);
  EXPECT_NE(seen[1].find("Cookie: session=abc"), std::string::npos);
  EXPECT_NE(seen[1].find("POST /two"), std::string::npos);
}

TEST(HttpClient, UnreachableServerIsAnErrorText) {
  auto client = HttpClient::create("Scrollvane-Desktop/1.5.15");
  ASSERT_TRUE(client.ok());
  // Port 1 on this machine is expected to have no listener, and the two seconds bound the wait.
  // The wording comes from the network layer, so only a text that is not empty is required.
  auto r = client.value()->send({"GET", "http://127.0.0.1:1/", {}, "", std::chrono::milliseconds(2000)});
  ASSERT_FALSE(r.ok());
  EXPECT_FALSE(r.error().empty());
}

// The environment names a proxy for the whole table (a scripted peer that answers 502).
class ProxyInEnvironment {
 public:
  // The proxy is listening before the variables name it. The exception lists are removed because
  // an entry there could send a request around the proxy and spoil the counts.
  ProxyInEnvironment() : proxy_(answer(RawServer::canned("HTTP/1.1 502 Bad Gateway\r\n", "from the proxy"))) {
    for (const char* n : kNames) setenv(n, proxy_.base().c_str(), 1);
    unsetenv("no_proxy");
    unsetenv("NO_PROXY");
  }
  // The proxy's server ends with this object, so requests made later must not be pointed at it.
  ~ProxyInEnvironment() {
    for (const char* n : kNames) unsetenv(n);
  }
  // A running total over the whole table; each case compares it with the total from before its own
  // request.
  size_t requests() { return proxy_.requests().size(); }

 private:
  static constexpr const char* kNames[] = {"http_proxy", "https_proxy", "ALL_PROXY", "all_proxy"};
  RawServer proxy_;
};

TEST(HttpClient, RulesEveryRequestKeeps) {
  using Shape = std::function<void(HttpRequest&, const std::string& base)>;
  struct Case {
    const char* name;
    std::string answer;  // the peer's answer to every path but /next, which answers 200 "next"
    Shape shape;
    long status;  // of the answer handed back; 0: the request fails with `error`
    std::string error;
    size_t requests;           // that reached the peer
    size_t proxied;            // that reached the proxy instead
    std::string last_request;  // a part of the last request the peer received
    bool holds = false;        // the peer keeps the connection open until the call is over
  };
  const std::string ok = RawServer::canned("HTTP/1.1 200 OK\r\n", "ok");
  // The relative target resolves against the peer itself, so following it stays within the same
  // origin.
  const std::string moved = RawServer::canned("HTTP/1.1 307 Temporary Redirect\r\nLocation: /next\r\n", "");
  // Asks for redirects to be followed. A 307 keeps the method and body, so the request that
  // follows must again be a POST.
  auto post = [](HttpRequest& r, const std::string&) {
    r.method = "POST";
    r.body = "abc";
    r.follow_redirects = true;
  };
  const std::vector<Case> cases = {
      {"a proxy in the environment is not used for 127.0.0.1", ok, {}, 200, "", 1, 0, "GET /x "},
      {"nor for localhost", ok,
       [](HttpRequest& r, const std::string& base) { r.url = "http://localhost" + base.substr(16) + "/x"; }, 200, "", 1,
       0, "GET /x "},
      {"other addresses go through it", ok,
       [](HttpRequest& r, const std::string&) { r.url = "http://service.invalid/x"; }, 502, "", 0, 1, ""},
      {"CR LF in a header value is refused before sending", ok,
       [](HttpRequest& r, const std::string&) {
         // The line break would begin a second header. The request must fail before anything is
         // sent, hence no request at the peer or the proxy.
         r.headers = {{"X-A", "1\r\nX-Injected: 1"}};
       },
       0, "invalid HTTP header value", 0, 0, ""},
      {"a 307 is not followed unless asked", moved, {}, 307, "", 1, 0, "GET /x "},
      {"a 307 is followed when asked, with its body", moved, post, 200, "", 2, 0, "POST /next HTTP/1.1"},
      {"a body is never sent on to another origin",
       RawServer::canned("HTTP/1.1 307 Temporary Redirect\r\nLocation: http://localhost:1/next\r\n", ""), post, 307, "",
       1, 0, "POST /x "},
      {"a body over its limit fails with the caller's sentence", RawServer::canned("HTTP/1.1 200 OK\r\n", "0123456789"),
       [](HttpRequest& r, const std::string&) {
         // Ten bytes against a limit of four: the call fails with the text given here instead of
         // returning a shortened body.
         r.max_body = 4;
         r.texts.too_large = "the reply is too long";
       },
       0, "the reply is too long", 1, 0, ""},
      {"also when no length is declared", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n0123456789",
       [](HttpRequest& r, const std::string&) {
         // Without a declared length the body ends when the connection closes, so the limit has to
         // be applied while the bytes arrive.
         r.max_body = 4;
         r.texts.too_large = "the reply is too long";
       },
       0, "the reply is too long", 1, 0, ""},
      {"a stalled answer hits the idle deadline", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nab",
       [](HttpRequest& r, const std::string&) { r.idle_timeout = std::chrono::seconds(1); }, 0, "no data for 1 s", 1, 0,
       "", true},
  };
  // Set before the client is made and kept until the last case, so each request is made with the
  // proxy variables in place.
  ProxyInEnvironment proxy;
  auto client = HttpClient::create("Scrollvane-test");
  ASSERT_TRUE(client.ok()) << client.error();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Tells the peer that the client's call is over. The shared future is copied into the handler,
    // which may serve more than one connection.
    std::promise<void> over;
    std::shared_future<void> call_over = over.get_future().share();
    RawServer peer([&c, call_over](int fd, const std::string& request) {
      const bool next = request.find(" /next ") != std::string::npos;
      RawServer::send_all(fd, next ? RawServer::canned("HTTP/1.1 200 OK\r\n", "next") : c.answer);
      // Closing the connection now would end the stalled answer early, and the client would report
      // that instead of reaching its idle deadline.
      if (c.holds) call_over.wait();
    });
    const size_t proxied_before = proxy.requests();
    HttpRequest request;
    request.url = peer.base() + "/x";
    // Rows with {} have no shape, and calling an empty std::function throws.
    if (c.shape) c.shape(request, peer.base());
    auto got = client.value()->send(request);
    // This has to follow send: released earlier, the handler could close the connection before the
    // deadline, and never released, it would wait forever.
    over.set_value();
    if (c.status == 0) {
      EXPECT_FALSE(got.ok());
      if (!got.ok()) EXPECT_EQ(got.error(), c.error);
    } else {
      EXPECT_TRUE(got.ok()) << got.error();
      if (got.ok()) EXPECT_EQ(got.value().status, c.status);
    }
    const auto seen = peer.requests();
    EXPECT_EQ(seen.size(), c.requests);
    // An empty last_request is found in any text, so such rows check only the counts.
    if (!seen.empty()) EXPECT_NE(seen.back().find(c.last_request), std::string::npos) << seen.back();
    EXPECT_EQ(proxy.requests() - proxied_before, c.proxied);
  }
}

}  // namespace
}  // namespace sv
