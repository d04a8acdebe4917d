// The service's routes over HTTP, in this process: bad requests change nothing and get a clear JSON
// error; accounts, device keys, sessions and hand-offs; sign-in limits; the voice token.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "service/accounts.h"
#include "support.h"

namespace sv::service::test {
namespace {

// Sends requests over HTTP to a service started for each test and checks the status, JSON and
// headers that come back. Bad is one row in a table of refused requests; a single loop sends the
// rows in order to the same service, so they share its stored script and its count of failed
// sign-ins. The other tests follow longer paths: sign-up to device key, device key to hand-off to
// session cookie, and repeated failures to a wait. Where time matters they move svc.now instead of
// sleeping.
struct Bad {
  const char* what;
  const char* method;
  std::string path;
  std::string body;
  // True sends the owner's device key. On routes that need a key, rows about something else set
  // it, so that a 401 cannot hide the error they are about.
  bool signed_in;
  int status;
  const char* message;  // a part of the answer's message
};

// nested(3) gives [[[]]], which is valid JSON, so a refusal comes from the depth and not from the
// syntax.
std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

class ServiceRoutes : public ::testing::Test {
 protected:
  TempDir dir;
  LiveService svc{dir.path()};
};

TEST_F(ServiceRoutes, BadRequestsGetAClearJsonErrorAndChangeNothing) {
  const std::string key = svc.sign_up("owner@example.test");
  // A base_revision of 0 creates the script, which then has revision 1. The oversized save below
  // names that revision as its base, and the check after the loop expects it unchanged.
  const std::string script = R"({"id":"script-0001","name":"Kept","body":"{}","base_revision":0})";
  ASSERT_EQ(svc.post("/api/scripts", script, LiveService::bearer(key)).status, 200);
  // The text is one byte over 4 MiB, yet the whole request stays well under 8 MiB, so the script
  // limit answers and not the request limit. The base matches the stored revision, so no conflict
  // can take the place of the 413.
  const std::string too_big_body = std::string(R"({"id":"script-0001","name":"x","body":")") +
                                   std::string(4 * 1024 * 1024 + 1, 'a') + R"(","base_revision":1})";
  // Failed sign-ins add up across the rows. The one wrong password for the owner is harmless, but
  // four more would reach the five failures per address, and the owner's sign-in after the loop
  // would get a 429.
  const std::vector<Bad> cases = {
      {"malformed JSON", "POST", "/api/scripts", "{\"id\":", true, 400, "not valid JSON"},
      {"JSON deeper than 128 levels", "POST", "/api/scripts", "{\"id\":" + nested(200) + "}", true, 400, "128 levels"},
      {"an array body", "POST", "/api/auth/signup", "[]", false, 400, "JSON object"},
      {"a body over the request limit", "POST", "/api/scripts", std::string(9 * 1024 * 1024, ' '), true, 413, "8 MiB"},
      {"a script over the script limit", "POST", "/api/scripts", too_big_body, true, 413, "4 MiB"},
      {"an unknown api path", "GET", "/api/nothing", "", true, 404, "no such path"},
      {"a wrong method", "GET", "/api/auth/signup", "", false, 405, "method"},
      {"a wrong method on scripts", "PUT", "/api/scripts", "{}", true, 405, "method"},
      {"no key", "GET", "/api/scripts", "", false, 401, "Sign in"},
      {"no key for a save", "POST", "/api/scripts", script, false, 401, "Sign in"},
      {"a script id of the wrong form", "POST", "/api/scripts", R"({"id":"a/b","name":"x"})", true, 400, "8 to 64"},
      {"a short script id", "POST", "/api/scripts", R"({"id":"short","name":"x"})", true, 400, "8 to 64"},
      {"a name that is no text", "POST", "/api/scripts", R"({"id":"script-0001","name":5})", true, 400, "text"},
      {"a base that is no number", "POST", "/api/scripts", R"({"id":"script-0001","base_revision":"1"})", true, 400,
       "base_revision"},
      {"a cursor that is no number", "GET", "/api/scripts?since=abc", "", true, 400, "since"},
      {"a delete without an id", "DELETE", "/api/scripts", "", true, 400, "8 to 64"},
      {"a hand-off to another site", "POST", "/api/auth/handoff", R"({"dest":"//evil.example/x"})", true, 400,
       "path on this service"},
      {"a hand-off to a full address", "POST", "/api/auth/handoff", R"({"dest":"https://evil.example/"})", true, 400,
       "path on this service"},
      {"sign-up with a taken email", "POST", "/api/auth/signup",
       R"({"email":"OWNER@example.test","password":"another long password","consent":true})", false, 409,
       "already exists"},
      {"sign-up with a weak password", "POST", "/api/auth/signup",
       R"({"email":"new@example.test","password":"short","consent":true})", false, 400, "at least 10 characters"},
      {"sign-up with the email as password", "POST", "/api/auth/signup",
       R"({"email":"new@example.test","password":"new@example.test","consent":true})", false, 400,
       "not your email address"},
      {"sign-up without consent", "POST", "/api/auth/signup",
       R"({"email":"new@example.test","password":"long enough password","consent":false})", false, 400,
       "Terms of Service"},
      {"sign-up without an address", "POST", "/api/auth/signup",
       R"({"email":"nobody","password":"long enough password","consent":true})", false, 400, "valid email"},
      {"sign-in without a password", "POST", "/api/auth/device-login", R"({"email":"owner@example.test"})", false, 400,
       "email and password"},
      {"a wrong password", "POST", "/api/auth/device-login",
       R"({"email":"owner@example.test","password":"not the password"})", false, 401, "incorrect"},
      {"a revoked or unknown key", "POST", "/api/auth/device-logout", "", false, 401, "device key"},
      {"a status for no pairing", "POST", "/api/remote/0123456789abcdef01234567", "{}", true, 404, "ended"},
  };
  for (const Bad& c : cases) {
    // Building the request by hand lets one loop send any method, including PUT, for which
    // LiveService has no helper.
    httplib::Client client("127.0.0.1", svc.port());
    httplib::Request req;
    req.method = c.method;
    req.path = c.path;
    req.body = c.body;
    if (!c.body.empty()) req.set_header("Content-Type", "application/json");
    if (c.signed_in) req.set_header("Authorization", "Bearer " + key);
    // This row has signed_in false, so the made-up key is the only Authorization header. Setting
    // both would send two, because set_header adds to a multimap and does not replace.
    if (std::string(c.what) == "a revoked or unknown key") req.set_header("Authorization", "Bearer svk_unknown");
    Got g = got_of(client.send(req));
    EXPECT_EQ(g.status, c.status) << c.what << ": " << g.text;
    // This must stop the test, because value() throws on JSON that is not an object.
    ASSERT_TRUE(g.json.is_object()) << c.what << ": " << g.text;
    EXPECT_NE(g.json.value("message", "").find(c.message), std::string::npos) << c.what << ": " << g.text;
    // HTTP requires a 405 answer to list the permitted methods in Allow.
    if (c.status == 405) EXPECT_FALSE(g.header("Allow").empty()) << c.what;
  }
  // Nothing changed: the one script as it was, and the owner still signs in.
  Got list = svc.get("/api/scripts?since=0", LiveService::bearer(key));
  ASSERT_EQ(list.json["scripts"].size(), 1u);
  EXPECT_EQ(list.json["scripts"][0]["name"], "Kept");
  EXPECT_EQ(list.json["scripts"][0]["revision"], 1);
  EXPECT_FALSE(svc.sign_in("owner@example.test").empty());
}

TEST_F(ServiceRoutes, PagesAndUnknownPagesAnswerInHtml) {
  for (const char* path : {"/", "/help", "/remote"}) {
    Got g = svc.get(path);
    EXPECT_EQ(g.status, 200) << path;
    EXPECT_NE(g.header("Content-Type").find("text/html"), std::string::npos) << path;
    EXPECT_NE(g.header("Content-Security-Policy").find("script-src 'self'"), std::string::npos) << path;
  }
  EXPECT_NE(svc.get("/help").text.find("--tls-cert"), std::string::npos);
  EXPECT_EQ(svc.get("/assets/remote.js").status, 200);
  Got missing = svc.get("/account/settings");
  EXPECT_EQ(missing.status, 404);
  EXPECT_NE(missing.text.find("offers no account settings"), std::string::npos);
  // The page exists and only the method is wrong, hence 405 and not 404.
  EXPECT_EQ(svc.post("/help", "{}").status, 405);
}

TEST_F(ServiceRoutes, SignUpSignInAndTheAccountCheck) {
  // The address goes in with outer spaces and capitals, while the sign-in below uses the plain
  // lower-case form. Both must mean one account, so the spaces and the case may not count.
  Got made = svc.post("/api/auth/signup",
                      R"({"email":" Reader@Example.TEST ","password":"pw-Quillane-4471","name":"Ann","consent":true})");
  ASSERT_EQ(made.status, 201) << made.text;
  EXPECT_NE(made.json.value("message", "").find("sends no email"), std::string::npos);
  // With no email to confirm it, the address counts as verified from the start; asking for another
  // message later succeeds but reports sent as false.
  EXPECT_EQ(made.json["emailVerified"], true);

  Got in = svc.post("/api/auth/device-login",
                    R"({"email":"reader@example.test","password":"pw-Quillane-4471","label":"Desktop",)"
                    R"("installation_id":"0123456789abcdef0123456789abcdef"})");
  ASSERT_EQ(in.status, 200) << in.text;
  const std::string key = in.json["key"];
  EXPECT_FALSE(key.empty());
  EXPECT_EQ(in.json["emailVerified"], true);
  EXPECT_EQ(in.json["email"], "reader@example.test");
  EXPECT_EQ(in.json["user"]["email"], "reader@example.test");

  Got me = svc.get("/api/auth/me", LiveService::bearer(key));
  ASSERT_EQ(me.status, 200);
  EXPECT_EQ(me.json["user"]["email"], "reader@example.test");
  EXPECT_EQ(me.json["user"]["name"], "Ann");
  // Both answers must give the same accountKey, since clients send it back in x-scrollvane-account
  // and a value of another account gets a 409.
  EXPECT_EQ(me.json["user"]["accountKey"], in.json["accountKey"]);
  EXPECT_EQ(svc.get("/api/auth/me").status, 401);

  Got resend = svc.post("/api/auth/resend-verification", "{}", LiveService::bearer(key));
  EXPECT_EQ(resend.status, 200);
  EXPECT_EQ(resend.json["sent"], false);

  // Revocation: the key stops working at once, and a second revocation is refused.
  EXPECT_EQ(svc.post("/api/auth/device-logout", "", LiveService::bearer(key)).status, 200);
  EXPECT_EQ(svc.get("/api/auth/me", LiveService::bearer(key)).status, 401);
  EXPECT_EQ(svc.get("/api/scripts", LiveService::bearer(key)).status, 401);
  EXPECT_EQ(svc.post("/api/auth/device-logout", "", LiveService::bearer(key)).status, 401);
}

TEST_F(ServiceRoutes, HandoffSignsTheBrowserInOnceWithinAMinute) {
  const std::string key = svc.sign_up("web@example.test");
  // The device key is needed only to ask for the hand-off. The path that comes back is opened
  // without any key, so the path itself carries the right to sign in, which is why it works once
  // and briefly.
  Got h = svc.post("/api/auth/handoff", R"({"dest":"/help"})", LiveService::bearer(key));
  ASSERT_EQ(h.status, 200) << h.text;
  const std::string path = h.json["path"];
  // With a start position of 0, rfind can match only at the beginning, so 0 means that the path
  // starts with /handoff/.
  ASSERT_EQ(path.rfind("/handoff/", 0), 0u);

  Got opened = svc.get(path);
  // The client does not follow redirects by default, so the 303 and its cookie can be checked
  // directly.
  EXPECT_EQ(opened.status, 303);
  EXPECT_EQ(opened.header("Location"), "/help");
  const std::string cookie = opened.header("Set-Cookie");
  ASSERT_EQ(cookie.rfind("sv_session=", 0), 0u);
  EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);
  // A browser sends back only the name and value, not the attributes: "sv_session=abc; HttpOnly"
  // becomes "sv_session=abc".
  const std::string session = cookie.substr(0, cookie.find(';'));
  Got me = svc.get("/api/auth/me", {{"Cookie", session}});
  EXPECT_EQ(me.json["user"]["email"], "web@example.test");

  EXPECT_EQ(svc.get(path).status, 404) << "used once";

  Got late = svc.post("/api/auth/handoff", R"({"dest":"/"})", LiveService::bearer(key));
  // One millisecond past the lifetime. This hand-off was never opened, so the 404 comes from its
  // age and not from earlier use.
  svc.now += kHandoffMs + 1;
  EXPECT_EQ(svc.get(late.json["path"].get<std::string>()).status, 404) << "expired";

  // The web sign-out ends the browser's session.
  EXPECT_EQ(svc.post("/api/auth/logout", "", {{"Cookie", session}}).status, 200);
  EXPECT_EQ(svc.get("/api/auth/me", {{"Cookie", session}}).status, 401);
  EXPECT_EQ(svc.post("/api/auth/handoff", R"({"dest":"/"})").status, 401);
}

TEST_F(ServiceRoutes, SignInFailuresAreLimitedPerEmailAndPerClient) {
  svc.sign_up("target@example.test", "the right password");
  const std::string wrong = R"({"email":"target@example.test","password":"a wrong password"})";
  // Each of the five failures still gets a plain 401; the sixth try is the first to be held back.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(svc.post("/api/auth/device-login", wrong).status, 401) << i;
  // Capitals do not start a new count, so the limit belongs to the address whatever its case.
  // Refusing the right password as well keeps the answer from showing whether a guess during the
  // wait was correct.
  Got limited =
      svc.post("/api/auth/device-login", R"({"email":"TARGET@example.test","password":"the right password"})");
  EXPECT_EQ(limited.status, 429) << "even the right password waits";
  // The default of 0 makes a missing retry_after fail the next check.
  const int retry = limited.json.value("retry_after", 0);
  EXPECT_GT(retry, 0);
  EXPECT_LE(retry, 15 * 60);
  EXPECT_EQ(limited.header("Retry-After"), std::to_string(retry));
  // The wait is in seconds and the clock in milliseconds: 900 seconds move it by 900000. After
  // exactly that wait the sign-in must succeed.
  svc.now += static_cast<std::int64_t>(retry) * 1000;
  EXPECT_EQ(
      svc.post("/api/auth/device-login", R"({"email":"target@example.test","password":"the right password"})").status,
      200);

  // Other addresses from the same client: the client's own limit (the earlier failures have left
  // its window by now).
  for (int i = 0; i <= 20; ++i) {
    // A new address on each pass keeps every count per address at one, so only the limit per
    // client can give a 429.
    const std::string other =
        R"({"email":"guess)" + std::to_string(i) + R"(@example.test","password":"whatever it is"})";
    Got g = svc.post("/api/auth/device-login", other);
    if (g.status == 429) {
      // Passes 0 to 19 are the twenty failures the client may have, so the first 429 belongs to
      // pass 20; one that comes earlier fails here.
      EXPECT_EQ(i, 20);
      EXPECT_GT(g.json.value("retry_after", 0), 0);
      EXPECT_EQ(svc.post("/api/auth/signup", R"({"email":"new@example.test","password":"long enough password",)"
                                             R"("consent":true})")
                    .status,
                429)
          << "sign-ups count against the same limit";
      // Meeting the limit is the way this test passes. A loop that runs to its end without a 429
      // falls through to the failure below.
      return;
    }
    EXPECT_EQ(g.status, 401);
  }
  ADD_FAILURE() << "no limit per client";
}

TEST_F(ServiceRoutes, VoiceTokenSaysThereIsNoRelay) {
  const std::string key = svc.sign_up("voice@example.test");
  Got g = svc.post("/api/voice-token", "", LiveService::bearer(key));
  // The key is accepted and the route exists, but there is nothing to issue a token for, hence
  // 503. Without a key the answer is 401 instead.
  EXPECT_EQ(g.status, 503);
  EXPECT_NE(g.json.value("message", "").find("no speech relay"), std::string::npos);
  EXPECT_EQ(svc.post("/api/voice-token", "").status, 401);
}

}  // namespace
}  // namespace sv::service::test
