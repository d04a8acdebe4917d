// The web-service proxy against a raw socket server: what goes out on the wire for each request,
// how each answer comes back, and the limits that keep a bad service from holding the program.
#include "main/commands/api_fetch.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QByteArray>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "main/app_state.h"
#include "raw_server.h"

namespace sv {
namespace {

using namespace std::chrono_literals;

const RawServer::Respond kOk = answer(RawServer::canned("HTTP/1.1 200 OK\r\n", "ok"));

struct Fixture {
  AppState state{HttpClient::create("Scrollvane-test").value()};
  void hold_key(const std::string& key) {
    state.device_key.with([&](std::optional<std::string>& k) -> shell::Status {
      k = key;
      return shell::ok_status();
    });
  }
};

// With `error` set the request must be refused, and `present` and `absent` are not looked at.
// Without a `key` the program holds no device key.
struct RequestCase {
  const char* name;
  ApiRequest req;
  std::optional<std::string> key;
  std::string error;                 // empty: the request goes out
  std::vector<std::string> present;  // in the bytes the service received
  std::vector<std::string> absent;
};

TEST(ApiFetch, WhatGoesOutForEachRequest) {
  // A method is sent in upper case, so "purge" arrives as PURGE, while "GE T" is no token and is
  // refused. "uthorization" lacks its first letter so that it matches either case. The NUL value
  // needs its explicit length of 3, as a plain literal would end at the NUL. In the transport case
  // the body "abc" gives Content-Length 3, whatever the caller's 999 says.
  const std::vector<RequestCase> cases = {
      {"lower-case method",
       {"post", "/api/scripts", "{}", {{"Content-Type", "application/json"}}},
       {},
       "",
       {"POST /api/scripts HTTP/1.1\r\n", "Content-Type: application/json\r\n", "\r\n\r\n{}"},
       {}},
      {"custom method token", {"purge", "/api/x", {}, {}}, {}, "", {"PURGE /api/x HTTP/1.1\r\n"}, {}},
      {"empty method", {"", "/api/x", {}, {}}, {}, "invalid HTTP method", {}, {}},
      {"method with a space", {"GE T", "/api/x", {}, {}}, {}, "invalid HTTP method", {}, {}},
      {"path without slash", {"GET", "api/x", {}, {}}, {}, "path must be root-relative", {}, {}},
      {"empty path", {"GET", "", {}, {}}, {}, "path must be root-relative", {}, {}},
      {"double slash path", {"GET", "//api/x?a=1", {}, {}}, {}, "", {"GET //api/x?a=1 HTTP/1.1\r\n"}, {}},
      {"device key as bearer", {"GET", "/api/x", {}, {}}, "k-123", "", {"Authorization: Bearer k-123\r\n"}, {}},
      {"page authorization wins",
       {"GET", "/api/x", {}, {{"AUTHORIZATION", "Pair p-1"}}},
       "k-123",
       "",
       {"AUTHORIZATION: Pair p-1\r\n"},
       {"k-123"}},
      {"no key, no authorization", {"GET", "/api/x", {}, {}}, {}, "", {}, {"uthorization"}},
      {"header value with CR LF",
       {"GET", "/api/x", {}, {{"X-A", "1\r\nX-Injected: 1"}}},
       {},
       "invalid HTTP header value",
       {},
       {}},
      {"header value with NUL",
       {"GET", "/api/x", {}, {{"X-A", std::string("a\0b", 3)}}},
       {},
       "invalid HTTP header value",
       {},
       {}},
      {"header name not a token", {"GET", "/api/x", {}, {{"X A", "1"}}}, {}, "invalid HTTP header name", {}, {}},
      {"empty values are sent",
       {"GET", "/api/x", {}, {{"Accept", ""}, {"X-Empty", ""}}},
       {},
       "",
       {"\r\nAccept:\r\n", "\r\nX-Empty:\r\n"},
       {"*/*"}},
      {"transport headers are the client's",
       {"POST",
        "/api/x",
        "abc",
        {{"Content-Length", "999"},
         {"Host", "elsewhere"},
         {"Connection", "close"},
         {"Expect", "100-continue"},
         {"Transfer-Encoding", "chunked"}}},
       {},
       "",
       {"Content-Length: 3\r\n", "Host: 127.0.0.1:", "\r\n\r\nabc"},
       {"999", "elsewhere", "100-continue", "chunked"}},
      {"no content type added", {"POST", "/api/x", "a=b", {}}, {}, "", {"\r\n\r\na=b"}, {"Content-Type"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawServer server(kOk);
    Fixture f;
    if (c.key) f.hold_key(*c.key);
    auto got = api_fetch(f.state, c.req, server.base());
    if (!c.error.empty()) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), c.error);
      // A refused request must fail before anything reaches the wire.
      EXPECT_TRUE(server.requests().empty());
      continue;
    }
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got.value().status, 200);
    auto seen = server.requests();
    // Exactly one request, so nothing was retried. The assertion also ends the test before seen[0]
    // could be read from an empty list.
    ASSERT_EQ(seen.size(), 1u);
    for (const auto& s : c.present) EXPECT_NE(seen[0].find(s), std::string::npos) << s << "\n" << seen[0];
    for (const auto& s : c.absent) EXPECT_EQ(seen[0].find(s), std::string::npos) << s << "\n" << seen[0];
  }
}

// `bytes` is the whole answer as the server writes it. Header names are given in lower case
// because the result's map holds them so: X-Tab on the wire is looked up as x-tab.
struct AnswerCase {
  const char* name;
  std::string bytes;
  int status;
  std::string body;
  std::map<std::string, std::string> headers;  // each must be present with this value
  std::vector<std::string> missing;
};

TEST(ApiFetch, HowEachAnswerComesBack) {
  // The label ISO-8859-1 is decoded as windows-1252: byte 93 becomes U+201C, in UTF-8 E2 80 9C,
  // where strict Latin-1 would give a control character. The mark EF BB BF overrules the latin1
  // label and is dropped. An invalid FF becomes U+FFFD, in UTF-8 EF BF BD. Some literals are split
  // because a hex escape swallows all hex digits after it, and the letters "b" and "caf" are such
  // digits.
  const std::vector<AnswerCase> cases = {
      {"charset label of a single-byte encoding",
       RawServer::canned("HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=\"ISO-8859-1\"\r\n",
                         "caf\xE9 \x93q\x94"),
       200,
       "caf\xC3\xA9 \xE2\x80\x9Cq\xE2\x80\x9D",
       {},
       {}},
      {"a byte-order mark wins",
       RawServer::canned("HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=latin1\r\n",
                         "\xEF\xBB\xBF"
                         "caf\xC3\xA9"),
       200,
       "caf\xC3\xA9",
       {},
       {}},
      {"UTF-16 by its mark",
       RawServer::canned("HTTP/1.1 200 OK\r\n", std::string("\xFF\xFEh\0i\0", 6)),
       200,
       "hi",
       {},
       {}},
      {"invalid UTF-8",
       RawServer::canned("HTTP/1.1 200 OK\r\n",
                         "a\xFF"
                         "b"),
       200,
       "a\xEF\xBF\xBD"
       "b",
       {},
       {}},
      {"unknown label is UTF-8",
       RawServer::canned("HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=nonsense\r\n", "caf\xC3\xA9"),
       200,
       "caf\xC3\xA9",
       {},
       {}},
      {"printable headers only, the last of a name",
       RawServer::canned("HTTP/1.1 200 OK\r\nX-File: caf\xC3\xA9.txt\r\nX-Tab: a\tb\r\nX-Dup: one\r\nX-Dup: two\r\n",
                         ""),
       200,
       "",
       {{"x-tab", "a\tb"}, {"x-dup", "two"}},
       {"x-file"}},
      {"an error status is an answer", RawServer::canned("HTTP/1.1 404 Not Found\r\n", "nope"), 404, "nope", {}, {}},
      {"no body", "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n", 204, "", {}, {}},
      {"a redirect is not followed",
       RawServer::canned("HTTP/1.1 303 See Other\r\nLocation: http://127.0.0.1:1/elsewhere\r\n", "moved"),
       303,
       "moved",
       {{"location", "http://127.0.0.1:1/elsewhere"}},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawServer server(answer(c.bytes));
    Fixture f;
    f.hold_key("secret-key");
    auto got = api_fetch(f.state, {"POST", "/api/x", "body", {}}, server.base());
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got.value().status, c.status);
    EXPECT_EQ(got.value().body, c.body);
    // For a missing name operator[] adds an empty entry, which then fails the comparison because
    // none of the expected values is empty.
    for (const auto& [k, v] : c.headers) EXPECT_EQ(got.value().headers[k], v) << k;
    for (const auto& k : c.missing) EXPECT_EQ(got.value().headers.count(k), 0u) << k;
    // One request also for the 303 and the 404: a redirect is handed back as it is, and an error
    // status is not retried.
    EXPECT_EQ(server.requests().size(), 1u);
  }
}

// Every label of the Encoding Standard's table is known, in any case and with spaces around it.
TEST(ApiFetch, CharsetLabelsOfTheEncodingStandard) {
  struct Case {
    const char* content_type;
    std::string bytes;
    std::string text;
  };
  // The bytes mean different things in different tables: FD is U+0131 in windows-1254, hence C4
  // B1, but U+00FD in windows-1252. The pair B0 A1 is one EUC-KR character, U+AC00, hence EA B0
  // 80. An unknown label falls back to UTF-8, so the last text comes back unchanged.
  const std::vector<Case> cases = {
      {"text/plain; charset=latin5", "\xFD", "\xC4\xB1"},                  // windows-1254: dotless i
      {"text/plain; charset=ISO-IR-126", "\xE1", "\xCE\xB1"},              // ISO-8859-7: alpha
      {"text/plain; charset=\" csISOLatinHebrew \"", "\xE0", "\xD7\x90"},  // ISO-8859-8: alef
      {"text/plain; charset=cp1256", "\xC7", "\xD8\xA7"},                  // windows-1256: alef
      {"text/plain; charset=866", "\x80", "\xD0\x90"},                     // IBM866: capital A
      {"text/plain; charset=ks_c_5601-1987", "\xB0\xA1", "\xEA\xB0\x80"},  // EUC-KR: ga
      {"text/plain; charset=x-mac-roman", "\x8E", "\xC3\xA9"},             // macintosh: e acute
      {"text/plain; charset=iso-8859-1", "\x80", "\xE2\x82\xAC"},          // windows-1252: euro sign
      {"text/plain; charset=no-such-label", "caf\xC3\xA9", "caf\xC3\xA9"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_body(c.bytes, c.content_type), c.text) << c.content_type;
}

TEST(ApiFetch, BaseAddressRule) {
  RawServer server(kOk);
  // Cuts off scheme and host but keeps the colon: port 4711 gives ":4711", ready to append to
  // another host.
  const std::string port = server.base().substr(std::string("http://127.0.0.1").size());
  struct Case {
    std::string base;
    bool sent;
  };
  const std::vector<Case> cases = {
      {"127.0.0.1" + port, false},        // no scheme: nothing is guessed
      {"http://service.invalid", false},  // the key would travel in clear
      {"ftp://127.0.0.1" + port, false}, {"", false},
      {"http://localhost" + port, true}, {server.base() + "/", true},  // a trailing slash doubles the one of the path
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base);
    Fixture f;
    f.hold_key("secret-key");
    // One server serves all cases, so each is judged by how far the count moves: by one when sent,
    // by zero when refused.
    auto before = server.requests().size();
    auto got = api_fetch(f.state, {"GET", "/api/x", {}, {}}, c.base);
    EXPECT_EQ(got.ok(), c.sent) << (got ? "" : got.error());
    EXPECT_EQ(server.requests().size(), before + (c.sent ? 1 : 0));
  }
  // The last case sent is the one with the trailing slash, so back() is its request; a sent case
  // added after it would break this check.
  EXPECT_NE(server.requests().back().find("GET //api/x HTTP/1.1"), std::string::npos);
}

TEST(ApiFetch, StalledAndDrippingServicesAreCut) {
  // The peers stall or drip until the call is over: a call that ends at all was cut by its limits,
  // and it ends long before the peers would.
  std::atomic<bool> over{false};
  // Calls `each` about every 50 ms until the test raises `over`, at most 1200 times. That is at
  // least 60 s, twice the 30 s allowed below, so a call that waited for its peer to give up would
  // fail the time check.
  auto hold = [&over](auto each) {
    for (int i = 0; i < 1200 && !over; ++i) {
      each();
      std::this_thread::sleep_for(50ms);
    }
  };
  auto stall = [&](int fd, const std::string&) {
    RawServer::send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nab");
    hold([] {});
  };
  // A byte about every 50 ms leaves no gap near a second, so it takes the total limit to end this
  // call: some 30 of the 100000 bytes arrive in 1.5 s.
  auto drip = [&](int fd, const std::string&) {
    RawServer::send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n");
    hold([fd] { RawServer::send_all(fd, "a"); });
  };
  for (auto respond : {RawServer::Respond(stall), RawServer::Respond(drip)}) {
    over = false;
    RawServer server(respond);
    Fixture f;
    ApiLimits limits;
    limits.stall = 1s;
    limits.total = 1500ms;
    auto start = std::chrono::steady_clock::now();
    auto got = api_fetch(f.state, {"GET", "/api/x", {}, {}}, server.base(), limits);
    // An expectation and not an assertion, because the test must go on to set `over` even after a
    // failure; otherwise the peer would keep going until its 1200 rounds are done.
    EXPECT_FALSE(got);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    over = true;
  }
}

TEST(ApiFetch, DecodedBodyIsCapped) {
  // qCompress puts four bytes with the length before the zlib data; mid(4) drops them, which
  // leaves the format that HTTP calls deflate.
  QByteArray packed = qCompress(QByteArray(4 << 20, 'a'), 9).mid(4);  // a zlib stream
  std::string wire(packed.constData(), static_cast<size_t>(packed.size()));
  // The 4 MiB of one letter must shrink below 64 KiB, so that a limit on received bytes could not
  // explain the refusal: only the decoded size exceeds the 1 MiB cap.
  ASSERT_LT(wire.size(), 64u << 10);
  RawServer server(answer(RawServer::canned("HTTP/1.1 200 OK\r\nContent-Encoding: deflate\r\n", wire)));
  Fixture f;
  ApiLimits limits;
  limits.max_body = 1 << 20;
  auto got = api_fetch(f.state, {"GET", "/api/x", {}, {}}, server.base(), limits);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), kBodyTooLarge);
  // Under an 8 MiB cap the same answer comes back whole, all 4194304 bytes, so the cap alone
  // caused the failure above.
  limits.max_body = 8 << 20;
  auto whole = api_fetch(f.state, {"GET", "/api/x", {}, {}}, server.base(), limits);
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_EQ(whole.value().body.size(), 4u << 20);
}

TEST(ApiFetch, PoisonedKeyLockFails) {
  RawServer server(kOk);
  Fixture f;
  // The exception does not reach the test but leaves the lock poisoned, and the next request that
  // needs the key reports it.
  f.state.device_key.with([](std::optional<std::string>&) -> shell::Status { throw std::runtime_error("boom"); });
  auto got = api_fetch(f.state, {"GET", "/api/x", {}, {}}, server.base());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), kPoisonedLock);
  // A request with an Authorization of its own does not need the key, so the poisoned lock does
  // not stop it.
  EXPECT_TRUE(api_fetch(f.state, {"GET", "/api/x", {}, {{"Authorization", "x"}}}, server.base()));
}

TEST(ApiFetch, ReadsTheRequestArgument) {
  struct Case {
    Json req;
    bool ok;
  };
  // The argument is an object, or an array of all four fields in the order method, path, body,
  // headers; an array of two is too short. In an object a null body and an unknown name are
  // accepted, while a missing method or a number as path, body or header value is refused.
  const std::vector<Case> cases = {
      {{{"method", "GET"}, {"path", "/a"}, {"body", nullptr}, {"headers", {{"a", "b"}}}, {"extra", 1}}, true},
      {Json::array({"GET", "/a", "x", nullptr}), true},
      {{{"path", "/a"}}, false},
      {{{"method", "GET"}, {"path", 3}}, false},
      {{{"method", "GET"}, {"path", "/a"}, {"headers", {{"a", 1}}}}, false},
      {{{"method", "GET"}, {"path", "/a"}, {"body", 5}}, false},
      {Json::array({"GET", "/a"}), false},
  };
  for (const auto& c : cases) {
    Call call;
    call.name = "api_fetch";
    call.args = {{"req", c.req}};
    auto got = read_api_request(call);
    EXPECT_EQ(got.ok(), c.ok) << c.req.dump();
    if (!c.ok)
      EXPECT_NE(got.error().find("invalid args `req` for command `api_fetch`"), std::string::npos) << got.error();
  }
}

}  // namespace
}  // namespace sv
