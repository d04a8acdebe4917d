// The account commands against a scripted web service on 127.0.0.1 and a scripted keychain: what
// each request sends, what the page gets back, what is kept, and the limits on a bad service.
#include "main/account/auth_commands.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>

#include "fake_credential_store.h"
#include "main/app_state.h"
#include "raw_server.h"

namespace sv {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The body starts after the blank line, 4 characters past where it is found. A request without a
// blank line gives an empty string.
std::string body_of(const std::string& request) {
  auto end = request.find("\r\n\r\n");
  return end == std::string::npos ? "" : request.substr(end + 4);
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

RawServer::Respond json_answer(const std::string& status_line, const std::string& body, const std::string& extra = "") {
  return answer(RawServer::canned("HTTP/1.1 " + status_line + "\r\nContent-Type: application/json\r\n" + extra, body));
}

// Answers by path: device-login, device-logout and everything else.
struct Service {
  // The default answer is a successful sign-in whose key, issued-key, the tests look for later in
  // the keychain, the slot and the Authorization header.
  std::string login = RawServer::canned("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n",
                                        R"({"user":{"email":"a@b.test"},"key":"issued-key","emailVerified":true})");
  std::string logout = RawServer::canned("HTTP/1.1 200 OK\r\n", "{}");
  std::string other = RawServer::canned("HTTP/1.1 200 OK\r\n", "{}");
  // Declared after the three answers because its handler reads them: they exist before the first
  // request and outlive the server. A test that wants another answer sets it before it makes a
  // call. The space that ends each prefix keeps longer paths, such as device-login/, out of the
  // two special cases.
  RawServer server{[this](int fd, const std::string& req) {
    if (req.rfind("POST /api/auth/device-login ", 0) == 0) return RawServer::send_all(fd, login);
    if (req.rfind("POST /api/auth/device-logout ", 0) == 0) return RawServer::send_all(fd, logout);
    RawServer::send_all(fd, other);
  }};
  std::vector<std::string> to(const std::string& path) {
    std::vector<std::string> out;
    // Looks only at the request line, with a space on both sides of the path, so a query, a longer
    // path or the same text in a body does not count.
    for (const auto& r : server.requests())
      if (has(r.substr(0, r.find("\r\n")), " " + path + " ")) out.push_back(r);
    return out;
  }
};

// Each fixture has its own slots, keychain and temporary folder. The context is built from the
// other members, so it must stay declared after them. Its folder is a child of the temporary one
// that does not exist at the start.
struct Fixture {
  QTemporaryDir tmp;
  AppState state{HttpClient::create("Scrollvane-test").value()};
  FakeCredentialStore store;
  AuthContext ctx;
  explicit Fixture(const std::string& base)
      : ctx{state, store, fs::path(tmp.path().toStdString()) / "net.glassorchard.desktop", base} {}
  // Sets the key in memory without touching the keychain, so a test can make the two differ.
  // Passing nullopt empties the slot.
  void hold(std::optional<std::string> key) {
    state.device_key.with([&](std::optional<std::string>& k) -> shell::Status {
      k = key;
      return shell::ok_status();
    });
  }
  // Copies the key out under the slot's lock, so the caller compares a copy and not the shared
  // value.
  std::optional<std::string> held() {
    return state.device_key
        .with([](std::optional<std::string>& k) -> shell::Result<std::optional<std::string>> { return k; })
        .value();
  }
  fs::path folder() const { return ctx.folder.value(); }
};

// The defaults make a valid sign-in, so a case names only what it changes. A body of nullopt means
// no body at all, which is not the same as empty text.
ApiRequest login(std::optional<std::string> body, std::string method = "POST", std::string path = kDeviceLoginPath) {
  return {std::move(method), std::move(path), std::move(body), {}};
}

// The method must be POST and the path must match exactly: a trailing slash or a query is enough
// to be refused. The body is parsed before sending, so text that is not JSON never leaves the
// machine.
TEST(AuthSignIn, RefusedBeforeAnythingIsSent) {
  struct Case {
    ApiRequest req;
    std::string error;
  };
  const std::vector<Case> cases = {
      {login("{}", "GET"), "sign-in must use the device-login endpoint"},
      {login("{}", "PUT"), "sign-in must use the device-login endpoint"},
      {login("{}", "POST", "/api/auth/device-login/"), "sign-in must use the device-login endpoint"},
      {login("{}", "POST", "/api/auth/device-login?x=1"), "sign-in must use the device-login endpoint"},
      {login("{}", "POST", "/api/auth/signup"), "sign-in must use the device-login endpoint"},
      {login("{\"email\":"), "sign-in request must be JSON"},
      {login("password=secret"), "sign-in request must be JSON"},
  };
  // One service is shared by all the cases, so a single check for an empty request list after the
  // loop covers them all.
  Service svc;
  for (const auto& c : cases) {
    Fixture f(svc.server.base());
    auto got = auth_sign_in(f.ctx, c.req);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), c.error);
  }
  EXPECT_TRUE(svc.server.requests().empty());
  // No folder, no sign-in; an http service elsewhere than this machine never gets the password.
  Fixture no_folder(svc.server.base());
  // The folder is held as a result, so a failed lookup is stored in the context and comes out as
  // the command's own error.
  no_folder.ctx.folder = shell::Error{"Missing application data directory"};
  EXPECT_EQ(auth_sign_in(no_folder.ctx, login("{}")).error(), "Missing application data directory");
  // Names under .invalid never resolve, so the expected text can only come from the check of the
  // address and not from a failed connection.
  Fixture clear_text("http://service.invalid");
  EXPECT_EQ(auth_sign_in(clear_text.ctx, login("{}")).error(), "the web service address must begin with https://");
  EXPECT_TRUE(svc.server.requests().empty());
}

// The body is parsed and written out again, so [1, 2] is sent as [1,2] and object members come out
// sorted. The installation id is added only to an object that has none, and a missing body counts
// as an empty object.
TEST(AuthSignIn, BodyAsSent) {
  struct Case {
    const char* name;
    ApiRequest req;
    std::string sent;  // $ID stands for the installation id
  };
  const std::vector<Case> cases = {
      {"no body", login(std::nullopt), R"({"installation_id":"$ID"})"},
      {"lower-case method, members sorted", login(R"({"password":"pw","email":"a@b.test","label":"Desktop"})", "post"),
       R"({"email":"a@b.test","installation_id":"$ID","label":"Desktop","password":"pw"})"},
      {"an array goes as it is", login("[1, 2]"), "[1,2]"},
      {"the page's own id is kept", login(R"({"installation_id":"mine"})"), R"({"installation_id":"mine"})"},
      {"a text value", login("\"x\""), "\"x\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Service svc;
    Fixture f(svc.server.base());
    // An earlier key is in memory so that the last check of the loop means something: without it
    // there would be no bearer to leave out.
    f.hold("earlier-key");
    f.ctx.limits.sign_in = 5s;
    ASSERT_TRUE(auth_sign_in(f.ctx, c.req));
    auto sent = svc.to(kDeviceLoginPath);
    ASSERT_EQ(sent.size(), 1u);
    // Reads the id from the file the command wrote, so the request must carry the stored id and
    // not some other one.
    std::ifstream id_file(f.folder() / kInstallationIdFile);
    std::string id;
    id_file >> id;
    // The dollar sign is escaped because in a pattern it would mean the end of the text. Expected
    // bodies without $ID pass through unchanged.
    EXPECT_EQ(body_of(sent[0]), std::regex_replace(c.sent, std::regex("\\$ID"), id));
    EXPECT_TRUE(has(sent[0], "\r\ncontent-type: application/json\r\n")) << sent[0];
    EXPECT_FALSE(has(sent[0], "earlier-key")) << "no bearer on a sign-in";
  }
}

// On success the page gets the body without the key, which goes to the keychain and the slot
// instead. An error status passes through byte for byte, even with a member called key. A 2xx
// answer without a text key at the top level fails the command, and the page never sees its body.
TEST(AuthSignIn, WhatThePageGetsAndWhatIsKept) {
  struct Case {
    const char* name;
    std::string answer;
    int status;
    std::string body;  // as the page gets it; empty with `error`
    // True when the key must end up in both the keychain and the slot. Otherwise neither may
    // change.
    bool stored;
    std::string error = {};  // the command fails with this instead, the answer's body unseen
  };
  // Deeper than the JSON rule allows, the key inside.
  const std::string deep = R"({"key":"issued-key","x":)" + std::string(200, '[') + std::string(200, ']') + "}";
  const std::vector<Case> cases = {
      {"device login", RawServer::canned("HTTP/1.1 200 OK\r\n", R"({"z":1,"key":"issued-key","email":"a@b.test"})"),
       200, R"({"email":"a@b.test","z":1})", true},
      {"wrong password", RawServer::canned("HTTP/1.1 401 Unauthorized\r\n", R"({ "message": "bad", "key": "x" })"), 401,
       R"({ "message": "bad", "key": "x" })", false},
      {"rate limit", RawServer::canned("HTTP/1.1 429 Too Many\r\n", "slow down"), 429, "slow down", false},
      {"not JSON", RawServer::canned("HTTP/1.1 200 OK\r\n", "key=abc"), 0, "", false, kUnreadableSignIn},
      {"no key", RawServer::canned("HTTP/1.1 200 OK\r\n", R"({"ok":true})"), 0, "", false, kUnreadableSignIn},
      {"key a number", RawServer::canned("HTTP/1.1 200 OK\r\n", R"({"key":5})"), 0, "", false, kUnreadableSignIn},
      {"key an object", RawServer::canned("HTTP/1.1 200 OK\r\n", R"({"key":{"value":"issued-key"}})"), 0, "", false,
       kUnreadableSignIn},
      {"an array", RawServer::canned("HTTP/1.1 201 Created\r\n", R"(["issued-key"])"), 0, "", false, kUnreadableSignIn},
      {"too deep to read", RawServer::canned("HTTP/1.1 200 OK\r\n", deep), 0, "", false, kUnreadableSignIn},
      {"a redirect is an answer",
       RawServer::canned("HTTP/1.1 307 Temporary Redirect\r\nLocation: http://127.0.0.1:1/api/auth/device-login\r\n",
                         ""),
       307, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Service svc;
    svc.login = c.answer;
    Fixture f(svc.server.base());
    f.hold("earlier-key");
    auto got = auth_sign_in(f.ctx, login(R"({"email":"a@b.test","password":"pw"})"));
    // An empty error means the page gets an answer. The status of 0 in the failing cases is a
    // filler that is never compared.
    if (c.error.empty()) {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(got.value().status, c.status);
      EXPECT_EQ(got.value().body, c.body);
    } else {
      ASSERT_FALSE(got) << got.value().body;
      EXPECT_EQ(got.error(), c.error);
    }
    EXPECT_EQ(f.store.writes, c.stored ? 1 : 0);
    // A sign-in that fails leaves the earlier key in place, so the user stays signed in as before.
    EXPECT_EQ(f.held(), c.stored ? "issued-key" : "earlier-key");
    EXPECT_EQ(f.store.secret, c.stored ? std::optional<std::string>("issued-key") : std::nullopt);
    if (!c.stored) continue;
    // The next web-service call carries the new key.
    auto next = api_fetch(f.state, {"GET", "/api/auth/me", {}, {}}, svc.server.base());
    ASSERT_TRUE(next);
    // If no request arrived, at(0) throws and fails the test, where an index would read past the
    // end.
    EXPECT_TRUE(has(svc.to("/api/auth/me").at(0), "Authorization: Bearer issued-key\r\n"));
  }
}

// A 307 asks for the same method and body again, so following it would hand the password to the
// other origin. That server offers a key of its own, so a followed redirect would show up both in
// its request list and as a keychain write.
TEST(AuthSignIn, RedirectToAnotherOriginIsNotFollowed) {
  RawServer elsewhere(answer(RawServer::canned("HTTP/1.1 200 OK\r\n", R"({"key":"stolen"})")));
  Service svc;
  svc.login = RawServer::canned("HTTP/1.1 307 Temporary Redirect\r\nLocation: " + elsewhere.base() + "/grab\r\n", "");
  Fixture f(svc.server.base());
  auto got = auth_sign_in(f.ctx, login(R"({"email":"a@b.test","password":"secret-pw"})"));
  ASSERT_TRUE(got);
  EXPECT_EQ(got.value().status, 307);
  EXPECT_TRUE(elsewhere.requests().empty());
  EXPECT_EQ(f.store.writes, 0);
}

// The service has already issued the key when the keychain refuses it. The command then signs that
// key out again, so no working key is left that nobody holds. It goes out as the bearer of exactly
// one request with an empty body, and the slot stays empty.
TEST(AuthSignIn, KeyThatCannotBeStoredIsRevokedOnce) {
  Service svc;
  Fixture f(svc.server.base());
  f.store.write_error = "The system keychain is locked";
  auto got = auth_sign_in(f.ctx, login("{}"));
  ASSERT_FALSE(got);
  EXPECT_EQ(
      got.error(),
      "Signed in, but the key could not be saved to the system keychain (The system keychain is locked). Try again.");
  auto revocations = svc.to(kDeviceLogoutPath);
  ASSERT_EQ(revocations.size(), 1u);
  EXPECT_TRUE(has(revocations[0], "Authorization: Bearer issued-key\r\n"));
  EXPECT_EQ(body_of(revocations[0]), "");
  EXPECT_EQ(f.held(), std::nullopt);
}

TEST(AuthLimits, StalledServiceEndsSignInAndRevocation) {
  // The head, then nothing until the test is over: a call that ends at all ended at its own limit,
  // and it ends long before the peer would.
  std::atomic<bool> over{false};
  // The head promises 100 bytes and only one arrives, so the client keeps waiting for the body.
  // The handler sleeps up to 1200 times 50 ms, which is 60 s. A call that ends within 30 s was
  // therefore not ended by the peer.
  RawServer server([&over](int fd, const std::string&) {
    RawServer::send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{");
    for (int i = 0; i < 1200 && !over; ++i) std::this_thread::sleep_for(50ms);
  });
  Fixture f(server.base());
  f.ctx.limits.sign_in = 800ms;
  f.ctx.limits.revoke = 800ms;
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(auth_sign_in(f.ctx, login("{}")));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);

  // The key is put in the slot and in the keychain, so the sign-out has something to revoke and
  // something to remove.
  f.hold("held-key");
  f.store.secret = "held-key";
  start = std::chrono::steady_clock::now();
  auto out = auth_sign_out(f.ctx, true);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
  // Set before the assertion, which would leave the test on failure, so that the handler stops
  // waiting either way.
  over = true;
  ASSERT_TRUE(out) << out.error();
  // A revocation that runs out of time is only reported as not revoked. The keychain and the slot
  // are cleared all the same, so signing out here does not depend on the service.
  EXPECT_EQ(out.value(),
            (Json{{"revoked", false}, {"keychainCleared", true}, {"removalPending", false}, {"error", nullptr}}));
  EXPECT_EQ(f.held(), std::nullopt);
}

// The revoked member is also true when there was no key or no revocation was asked for; it is
// false only when a request was made and did not succeed. A keychain that refuses does not fail
// the command but comes back as an error text with a pending removal.
TEST(AuthSignOut, Outcomes) {
  struct Case {
    const char* name;
    std::optional<std::string> held;
    bool revoke;
    std::string logout_status;
    std::string remove_error;
    size_t revocations;
    Json result;
  };
  auto r = [](bool revoked, bool cleared, bool pending, Json error) {
    return Json{{"revoked", revoked}, {"keychainCleared", cleared}, {"removalPending", pending}, {"error", error}};
  };
  const std::vector<Case> cases = {
      {"revoked and removed", "k1", true, "200 OK", "", 1, r(true, true, false, nullptr)},
      {"empty slot sends nothing", std::nullopt, true, "200 OK", "", 0, r(true, true, false, nullptr)},
      {"no revocation asked", "k1", false, "200 OK", "", 0, r(true, true, false, nullptr)},
      {"revocation refused", "k1", true, "401 Unauthorized", "", 1, r(false, true, false, nullptr)},
      {"a redirect is a refusal", "k1", true, "307 Temporary Redirect\r\nLocation: /x", "", 1,
       r(false, true, false, nullptr)},
      {"keychain refuses", "k1", true, "204 No Content", "locked", 1, r(true, false, true, "locked")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Service svc;
    // The status text is placed before the line end, so a case can bring a header with it, as the
    // 307 does with its Location.
    svc.logout = RawServer::canned("HTTP/1.1 " + c.logout_status + "\r\n", "");
    Fixture f(svc.server.base());
    f.hold(c.held);
    // When the slot is empty the keychain still holds a key, which shows that the removal does not
    // depend on what is in memory.
    f.store.secret = c.held.value_or("stored");
    f.store.remove_error = c.remove_error;
    auto got = auth_sign_out(f.ctx, c.revoke);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got.value(), c.result);
    auto sent = svc.to(kDeviceLogoutPath);
    ASSERT_EQ(sent.size(), c.revocations);
    // The held key is read only when a request is expected, and each such case has one.
    if (c.revocations) EXPECT_TRUE(has(sent[0], "Authorization: Bearer " + *c.held + "\r\n"));
    EXPECT_EQ(f.held(), std::nullopt);
    // The next launch after a failed removal starts signed out and says the removal is pending.
    auto load = auth_load(f.ctx);
    ASSERT_TRUE(load);
    EXPECT_EQ(load.value()["signedIn"], false);
    // The store's removal error is still set, so the retry made by the load fails too and the
    // removal stays pending.
    EXPECT_EQ(load.value()["removalPending"], !c.remove_error.empty());
  }
}

TEST(AuthLoad, FillsOrEmptiesTheSlot) {
  Service svc;
  Fixture f(svc.server.base());
  f.store.secret = "stored-key";
  auto in = auth_load(f.ctx);
  ASSERT_TRUE(in);
  // The whole text is compared, so a new or renamed member breaks this line. The members come out
  // in alphabetical order.
  EXPECT_EQ(in.value().dump(), R"({"keychainError":null,"removalPending":false,"signedIn":true})");
  EXPECT_EQ(f.held(), "stored-key");
  ASSERT_TRUE(api_fetch(f.state, {"GET", "/api/auth/me", {}, {}}, svc.server.base()));
  EXPECT_TRUE(has(svc.to("/api/auth/me").at(0), "Authorization: Bearer stored-key\r\n"));

  // The slot still holds stored-key from the first load, so an empty keychain has to clear it and
  // not just leave it alone.
  f.store.secret.reset();
  ASSERT_TRUE(auth_load(f.ctx));
  EXPECT_EQ(f.held(), std::nullopt);

  f.store.read_error = "The system keychain is locked";
  // A key is put in memory first because a failed read must not leave an old one in use. The
  // command itself succeeds and carries the keychain's message in its result, unlike the missing
  // folder below, which is an error of the command.
  f.hold("stale");
  auto locked = auth_load(f.ctx);
  ASSERT_TRUE(locked);
  EXPECT_EQ(locked.value()["keychainError"], "The system keychain is locked");
  EXPECT_EQ(locked.value()["signedIn"], false);
  EXPECT_EQ(f.held(), std::nullopt);

  f.ctx.folder = shell::Error{"Missing application data directory"};
  EXPECT_EQ(auth_load(f.ctx).error(), "Missing application data directory");
}

TEST(AuthSignOut, PoisonedSlotStopsBeforeAnything) {
  Service svc;
  Fixture f(svc.server.base());
  f.store.secret = "stored";
  // An exception thrown inside the lock poisons the slot, and each later use gets the
  // poisoned-lock error.
  f.state.device_key.with([](std::optional<std::string>&) -> shell::Status { throw std::runtime_error("boom"); });
  // The slot is read first, so the command stops there: the keychain keeps its key and no request
  // is sent.
  EXPECT_EQ(auth_sign_out(f.ctx, true).error(), kPoisonedLock);
  EXPECT_EQ(f.store.removes, 0);
  EXPECT_TRUE(svc.server.requests().empty());
}

TEST(AuthSignOut, SessionCookieDoesNotOutliveTheKey) {
  Service svc;
  svc.login = RawServer::canned("HTTP/1.1 200 OK\r\nSet-Cookie: sid=account-one; Path=/\r\n", R"({"key":"k1"})");
  Fixture f(svc.server.base());
  ASSERT_TRUE(auth_sign_in(f.ctx, login("{}")));
  ASSERT_TRUE(api_fetch(f.state, {"GET", "/api/auth/me", {}, {}}, svc.server.base()));
  // No revocation is asked for, so it is the local part of the sign-out that has to drop the
  // cookie. The first fetch carried it and the second must not.
  ASSERT_TRUE(auth_sign_out(f.ctx, false));
  ASSERT_TRUE(api_fetch(f.state, {"GET", "/api/auth/me", {}, {}}, svc.server.base()));
  auto me = svc.to("/api/auth/me");
  ASSERT_EQ(me.size(), 2u);
  EXPECT_TRUE(has(me[0], "Cookie: sid=account-one")) << me[0];
  EXPECT_FALSE(has(me[1], "sid=account-one")) << me[1];
  EXPECT_FALSE(has(me[1], "Authorization")) << me[1];
}

}  // namespace
}  // namespace sv
