// The camera setup command against the built-in service: a stand-in runtime
// (tests/fixtures/fake-runtime.mjs) whose readiness record names a scripted bridge
// (tests/fixtures/fake-bridge.mjs). What goes out on the wire per operation, the checks and their
// order, the size limits, and the success rule.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QProcess>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "fake_camera.h"
#include "main/camera/bundled_lensferry.h"
#include "main/camera/setup.h"

namespace sv {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A scripted reply for the bridge. The body is plain text and not JSON, so a test can also send an
// empty or unreadable one.
Json json_reply(const std::string& body, int status = 200, const std::string& reason = "OK",
                const std::string& type = "application/json") {
  return {{"status", status}, {"reason", reason}, {"headers", {{"Content-Type", type}}}, {"body", body}};
}

// A command result laid out flat for comparison: value stays null after a failure and error stays
// empty after a success.
struct Outcome {
  bool ok = false;
  Json value;
  std::string error;
};

class LensferrySetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("sv-setup-" + std::to_string(getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    install_fake_runtime(root_ / "app");
    fs::create_directories(root_ / "data" / "lensferry");
    // bridge_ is a member and therefore already has its address here. The file is written and
    // closed in this one statement, before any call can start the runtime.
    std::ofstream(root_ / "data" / "lensferry" / "behaviour.json")
        << Json{{"record", {{"address", bridge_.base()}, {"token", "t0ken"}}}}.dump();
    CameraRuntimeConfig c;
    c.resource_dir = [this]() -> shell::Result<fs::path> { return root_ / "app"; };
    c.data_dir = [this]() -> shell::Result<fs::path> { return root_ / "data"; };
    c.ready_wait = 5s;
    c.stop_wait = 1s;
    camera_ = std::make_unique<BundledLensferry>(c);
    // env_ holds a bare pointer, so camera_ must stay alive for as long as commands are run with
    // it.
    env_.lensferry = camera_.get();
  }
  void TearDown() override {
    camera_.reset();
    fs::remove_all(root_);
  }
  // Tells whether the runtime was ever started in this test, not whether it is still running: the
  // events file stays after the process ends.
  bool launched() const { return fs::exists(root_ / "data" / "lensferry" / "events.jsonl"); }

  // Calls the command directly and not through the dispatcher, so that limits_ can be passed in. A
  // test changes limits_ before the call it is meant for.
  Outcome setup(const std::string& operation, const Json& payload) {
    Call c{"lensferry_setup", "main", {{"operation", operation}, {"payload", payload}}, std::nullopt};
    auto r = lensferry_setup(env_, c, limits_);
    Outcome o;
    o.ok = r.ok();
    if (r.ok())
      o.value = r.value().json;
    else
      o.error = r.error();
    return o;
  }

  FakeBridge bridge_;
  fs::path root_;
  std::unique_ptr<BundledLensferry> camera_;
  CommandEnv env_;
  SetupLimits limits_;
};

// "GET /api/state HTTP/1.1\r\n..." → "GET /api/state"
std::string request_line(const std::string& head) {
  // If the marker is missing, find gives npos and substr returns the whole head, which then shows
  // up in the failed comparison.
  const auto end = head.find(" HTTP/");
  return head.substr(0, end);
}

TEST_F(LensferrySetupTest, EachOperationGoesToItsRouteWithItsBody) {
  struct Case {
    const char* operation;
    Json payload;
    std::string line;  // method and raw path
    // If the payload has a "body" key, its value alone is sent, even when it is null. Otherwise
    // the whole payload goes out, cameraId and action included. The GET routes carry a body as
    // well.
    Json body;
  };
  const Json pass = {{"id", "ptz-x"}, {"label", "Stage <left>"}, {"port", 52381}, {"https", true}};
  // The longest camera ID that is accepted; the next test has 257 characters refused.
  const std::string id256(256, 'k');
  // The camera ID is escaped into a single path segment: "cam 1/../x?" becomes
  // "cam%201%2f..%2fx%3f", so its slashes cannot lead to another route. For remove, the provider
  // picks the route: none, a number or "sony" goes to the adoption, "network-ptz" to the PTZ
  // cameras, and "blackmagic-rest" or "gphoto2" to the external ones. The property name of 79
  // characters is the longest that passes.
  const std::vector<Case> cases = {
      {"state", Json::object(), "GET /api/state", Json::object()},
      {"adopt", pass, "POST /api/adopt", pass},
      {"discover", Json::object(), "GET /api/discovered", Json::object()},
      {"ptz-add", pass, "POST /api/ptz/cameras", pass},
      {"ptz-catalog", Json::object(), "GET /api/ptz/catalog", Json::object()},
      {"sony-status", Json::object(), "GET /_scrollvane/sony-status", Json::object()},
      {"sony-consent",
       {{"version", "3"}, {"accepted", true}},
       "POST /_scrollvane/sony-consent",
       {{"version", "3"}, {"accepted", true}}},
      {"external-add", pass, "POST /api/external/cameras", pass},
      {"external-catalog", Json::object(), "GET /api/external/catalog", Json::object()},
      {"external-discover", Json::object(), "GET /api/external/discovered", Json::object()},
      {"state", {{"body", nullptr}}, "GET /api/state", nullptr},
      {"repin",
       {{"cameraId", "cam 1/../x?"}, {"body", {{"fingerprint", std::string(512, 'f')}}}},
       "POST /api/cameras/cam%201%2f..%2fx%3f/adoption/repin",
       {{"fingerprint", std::string(512, 'f')}}},
      {"remove", {{"cameraId", "c"}}, "DELETE /api/cameras/c/adoption", {{"cameraId", "c"}}},
      {"remove",
       {{"cameraId", "c"}, {"provider", 7}},
       "DELETE /api/cameras/c/adoption",
       {{"cameraId", "c"}, {"provider", 7}}},
      {"remove",
       {{"cameraId", "c"}, {"provider", "sony"}},
       "DELETE /api/cameras/c/adoption",
       {{"cameraId", "c"}, {"provider", "sony"}}},
      {"remove",
       {{"cameraId", "c"}, {"provider", "network-ptz"}},
       "DELETE /api/ptz/cameras/c",
       {{"cameraId", "c"}, {"provider", "network-ptz"}}},
      {"remove",
       {{"cameraId", "c"}, {"provider", "blackmagic-rest"}},
       "DELETE /api/external/cameras/c",
       {{"cameraId", "c"}, {"provider", "blackmagic-rest"}}},
      {"remove",
       {{"cameraId", id256}, {"provider", "gphoto2"}},
       "DELETE /api/external/cameras/" + id256,
       {{"cameraId", id256}, {"provider", "gphoto2"}}},
      {"property",
       {{"cameraId", "c"}, {"property", "IsoSpeed2"}, {"body", {{"value", 400}}}},
       "PUT /api/cameras/c/properties/IsoSpeed2",
       {{"value", 400}}},
      {"property",
       {{"cameraId", "c"}, {"property", std::string(79, 'P')}, {"body", {{"value", -0.5}}}},
       "PUT /api/cameras/c/properties/" + std::string(79, 'P'),
       {{"value", -0.5}}},
      {"configure",
       {{"cameraId", "c"}, {"body", {{"label", "Wide"}}}},
       "PATCH /api/cameras/c/adoption",
       {{"label", "Wide"}}},
      {"ptz-action",
       {{"cameraId", "c"}, {"action", "ptzMove"}, {"body", {{"controlId", "ab"}, {"pan", 0.5}}}},
       "POST /api/cameras/c/actions/ptzMove",
       {{"controlId", "ab"}, {"pan", 0.5}}},
      {"ptz-action",
       {{"cameraId", "c"}, {"action", "ptzPresetRecall"}, {"body", {{"slot", 2}}}},
       "POST /api/cameras/c/actions/ptzPresetRecall",
       {{"slot", 2}}},
      {"external-action",
       {{"cameraId", "c"}, {"action", "set"}, {"body", {{"key", "iso"}, {"value", 3}}}},
       "POST /api/external/cameras/c/set",
       {{"key", "iso"}, {"value", 3}}},
      {"external-action",
       {{"cameraId", "c"}, {"action", "capture"}},
       "POST /api/external/cameras/c/capture",
       {{"cameraId", "c"}, {"action", "capture"}}},
  };
  // One reply serves the whole table. Its extra key shows that the answer is handed back whole and
  // not cut down to known fields.
  bridge_.reply(json_reply(R"({"ok":true,"view":{"cameras":[]},"extra":[1,"two"]})"));
  const Json answer = {{"ok", true}, {"view", {{"cameras", Json::array()}}}, {"extra", {1, "two"}}};
  for (const auto& c : cases) {
    Outcome out = setup(c.operation, c.payload);
    ASSERT_TRUE(out.ok) << c.operation << ": " << out.error;
    EXPECT_EQ(out.value, answer) << c.operation;
    Json seen = bridge_.exchanges();
    // One request per case also shows that exchanges() holds just what came in since it was last
    // read.
    ASSERT_EQ(seen.size(), 1u) << c.operation;
    const std::string head = seen[0]["head"];
    EXPECT_EQ(request_line(head), c.line) << c.operation;
    // Compared as parsed JSON, so the order of the keys and the spacing do not matter.
    EXPECT_EQ(Json::parse(seen[0]["body"].get<std::string>()), c.body) << c.operation;
    // The line breaks on both sides make this match a complete header line. It has to carry the
    // runtime's real token, and the placeholder may appear nowhere in the head.
    EXPECT_NE(head.find("\r\nAuthorization: Bearer t0ken\r\n"), std::string::npos) << c.operation;
    EXPECT_NE(head.find("\r\nContent-Type: application/json\r\n"), std::string::npos) << c.operation;
    EXPECT_EQ(head.find(std::string(kBuiltinTokenPlaceholder)), std::string::npos) << c.operation;
  }
}

TEST_F(LensferrySetupTest, ChecksAnswerInTableOrderAndStartNothing) {
  struct Case {
    const char* operation;
    Json payload;
    const char* error;
  };
  // Where a payload has two faults, the expected error shows which check comes first. The camera
  // ID is checked before the other fields and even before the operation name: "reboot" without an
  // ID is an invalid ID, and only with one is it unsupported. Operation and provider names are
  // case-sensitive. Values outside "body" do not stand in for missing ones inside it. The last
  // payload is 10 + 32759 = 32769 bytes, one over the limit.
  const std::vector<Case> cases = {
      {"repin", {{"body", {{"fingerprint", ""}}}}, "Invalid camera ID"},
      {"repin", {{"cameraId", ".."}, {"body", 5}}, "Invalid camera ID"},
      {"repin", {{"cameraId", "c"}}, "Invalid fingerprint"},
      {"repin", {{"cameraId", "c"}, {"body", {{"fingerprint", ""}}}}, "Invalid fingerprint"},
      {"repin", {{"cameraId", "c"}, {"body", {{"fingerprint", std::string(513, 'f')}}}}, "Invalid fingerprint"},
      {"repin",
       {{"cameraId", "c"}, {"fingerprint", "outside the body"}, {"body", {{"fingerprint", 3}}}},
       "Invalid fingerprint"},
      {"remove", {{"cameraId", "."}, {"provider", "usb"}}, "Invalid camera ID"},
      {"remove", {{"cameraId", "c"}, {"provider", "usb"}}, "Invalid camera provider"},
      {"remove", {{"cameraId", "c"}, {"provider", "Sony"}}, "Invalid camera provider"},
      {"property", {{"cameraId", 5}, {"property", "a-b"}}, "Invalid camera ID"},
      {"property", {{"cameraId", "c"}, {"property", "iso-speed"}, {"body", {{"value", "x"}}}}, "Invalid property"},
      {"property", {{"cameraId", "c"}, {"property", ""}, {"body", {{"value", 1}}}}, "Invalid property"},
      {"property",
       {{"cameraId", "c"}, {"property", std::string(80, 'p')}, {"body", {{"value", 1}}}},
       "Invalid property"},
      {"property", {{"cameraId", "c"}, {"property", "iso"}, {"body", {{"value", "400"}}}}, "Invalid property value"},
      {"property",
       {{"cameraId", "c"}, {"property", "iso"}, {"value", 400}, {"body", {{"v", 400}}}},
       "Invalid property value"},
      {"ptz-action", {{"cameraId", "c"}, {"action", "ptzJump"}}, "Invalid PTZ action"},
      {"ptz-action", {{"cameraId", "c"}}, "Invalid PTZ action"},
      {"external-action", {{"cameraId", "c"}, {"action", "delete"}}, "Invalid external action"},
      {"configure", {{"cameraId", std::string(257, 'c')}}, "Invalid camera ID"},
      {"reboot", Json::object(), "Invalid camera ID"},
      {"reboot", {{"cameraId", ""}}, "Invalid camera ID"},
      {"reboot", {{"cameraId", "c"}}, "Unsupported camera setup operation"},
      {"State", {{"cameraId", "c"}}, "Unsupported camera setup operation"},
      {"state", {{"pad", std::string(32759, 'a')}}, "Camera setup request too large"},
  };
  for (const auto& c : cases) {
    Outcome out = setup(c.operation, c.payload);
    // The payload is cut to 80 characters in the message, since one of them is over 32 KB long.
    EXPECT_FALSE(out.ok) << c.operation << " " << c.payload.dump().substr(0, 80);
    EXPECT_EQ(out.error, c.error) << c.operation << " " << c.payload.dump().substr(0, 80);
  }
  // Asked once after the whole table: a single case that got past its check would have left an
  // events file, a process or a request behind.
  EXPECT_FALSE(launched());
  EXPECT_FALSE(camera_->pid().has_value());
  EXPECT_TRUE(bridge_.exchanges().empty());
}

TEST_F(LensferrySetupTest, APayloadOfExactlyTheLimitIsSentWhole) {
  // The wrapping {"pad":""} takes 10 bytes, so 32758 characters bring the text to exactly 32768,
  // the largest size that is sent.
  const Json payload = {{"pad", std::string(32758, 'a')}};
  ASSERT_EQ(payload.dump().size(), 32768u);
  bridge_.reply(json_reply(R"({"ok":true})"));
  Outcome out = setup("state", payload);
  ASSERT_TRUE(out.ok) << out.error;
  Json seen = bridge_.exchanges();
  ASSERT_EQ(seen.size(), 1u);
  // The whole payload must arrive, so the limit refuses and does not shorten.
  EXPECT_EQ(Json::parse(seen[0]["body"].get<std::string>()), payload);
  EXPECT_TRUE(launched());
}

TEST_F(LensferrySetupTest, TheSuccessRule) {
  struct Case {
    Json reply;
    bool ok;
    std::string error;
  };
  // A reply succeeds if its status is a success and "ok" is not the boolean false; a missing "ok"
  // or the string "false" still passes. The error text is the first of "error" and "detail" that
  // is a non-empty string, or else the general message. A body that is not JSON is reported as
  // such even with status 500, and a redirect counts as a failure. The last two cases break off in
  // the body and do not answer at all.
  const std::vector<Case> cases = {
      {json_reply(R"({"ok":true,"a":1})"), true, ""},
      {json_reply(R"({"a":1})"), true, ""},
      {json_reply(R"({"ok":"false"})"), true, ""},
      {json_reply(R"([1,2])", 201, "Created"), true, ""},
      {json_reply(R"({"ok":false,"error":"Camera is busy","detail":"d"})"), false, "Camera is busy"},
      {json_reply(R"({"ok":false,"error":""})"), false, "Camera did not accept this change"},
      {json_reply(R"({"ok":false,"error":"","detail":"Lens cap on"})"), false, "Lens cap on"},
      {json_reply(R"({"ok":false})"), false, "Camera did not accept this change"},
      {json_reply(R"({"ok":false,"error":5})"), false, "Camera did not accept this change"},
      {json_reply(R"({"detail":"No such camera"})", 404, "Not Found"), false, "No such camera"},
      {json_reply(R"({"ok":true})", 409, "Conflict"), false, "Camera did not accept this change"},
      {json_reply("<html><body>Internal error</body></html>", 500, "Internal Server Error", "text/html"), false,
       "Invalid camera response"},
      {json_reply("", 200), false, "Invalid camera response"},
      {json_reply(R"({"ok":true})", 302, "Found"), false, "Camera did not accept this change"},
      {{{"status", 200}, {"body", R"({"ok":true,"pad":"xxxxxxxxxx"})"}, {"cutAfter", 5}},
       false,
       "Camera response interrupted"},
      {{{"silent", true}}, false, "Camera service is unavailable. Check the camera connection and try again."},
  };
  // The silent bridge case lasts until this timeout, so it is kept short; the other cases answer
  // well within it.
  limits_.timeout = 1500ms;
  for (const auto& c : cases) {
    // Set before the call, because the bridge answers from its script as soon as the request
    // arrives.
    bridge_.reply(c.reply);
    Outcome out = setup("state", Json::object());
    EXPECT_EQ(out.ok, c.ok) << c.reply.dump();
    EXPECT_EQ(out.error, c.error) << c.reply.dump();
  }
}

TEST_F(LensferrySetupTest, RepliesAreLimitedAsTheyArrive) {
  limits_.max_reply = 1000;
  // The wrapping takes 10 characters again, so 990 more make exactly 1000, which is still
  // accepted. The second reply has 991 and so is one byte too long.
  const std::string fits = R"({"pad":")" + std::string(1000 - 10, 'x') + R"("})";
  ASSERT_EQ(fits.size(), 1000u);
  bridge_.reply(json_reply(fits));
  EXPECT_TRUE(setup("state", Json::object()).ok);
  bridge_.reply(json_reply(R"({"pad":")" + std::string(1000 - 9, 'x') + R"("})"));
  EXPECT_EQ(setup("state", Json::object()).error, "Camera response too large");
}

// A plain test without the fixture: env has no runtime set, and the command must answer with an
// error instead of using the missing pointer. The text is the same one that callers get after a
// stop.
TEST(LensferrySetup, WithoutTheRuntimeNothingIsSent) {
  CommandEnv env;
  Call c{"lensferry_setup", "main", {{"operation", "state"}, {"payload", Json::object()}}, std::nullopt};
  auto r = lensferry_setup(env, c, {});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Camera startup interrupted");
}

}  // namespace
}  // namespace sv
