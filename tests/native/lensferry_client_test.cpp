// The camera bridge client against a scripted bridge (tests/fixtures/fake-bridge.mjs): what goes out
// on the wire, and every way an answer is refused.
#include <gtest/gtest.h>

#include <QProcess>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "fake_camera.h"
#include "main/camera/bundled_lensferry.h"
#include "main/camera/client.h"
#include "main/camera/lensferry_commands.h"

namespace sv {
namespace {

using namespace std::chrono_literals;

struct Outcome {
  bool ok = false;
  Json value;
  Bytes raw;
  std::string error;
};

Outcome outcome_of(const CommandResult& r) {
  Outcome o;
  o.ok = r.ok();
  if (r.ok()) {
    o.value = r.value().json;
    if (r.value().raw) o.raw = *r.value().raw;
  } else {
    o.error = r.error();
  }
  return o;
}

class LensferryClientTest : public ::testing::Test {
 protected:
  Outcome state(const std::string& token = "tok") {
    Call c{"lensferry_state", "main", {{"address", bridge_.base()}, {"token", token}}, std::nullopt};
    return outcome_of(lensferry_state(env_, c, limits_));
  }
  Outcome record(const std::string& camera, bool start, const std::string& token = "tok") {
    Call c{"lensferry_record",
           "main",
           {{"address", bridge_.base()}, {"token", token}, {"cameraId", camera}, {"start", start}},
           std::nullopt};
    return outcome_of(lensferry_record(env_, c, limits_));
  }
  Outcome frame(const std::string& camera = "cam", const std::string& token = "tok") {
    Call c{
        "lensferry_frame", "main", {{"address", bridge_.base()}, {"token", token}, {"cameraId", camera}}, std::nullopt};
    return outcome_of(lensferry_frame(env_, c, limits_));
  }
  static Json json_reply(const std::string& body, int status = 200, const std::string& reason = "OK") {
    return {
        {"status", status}, {"reason", reason}, {"headers", {{"Content-Type", "application/json"}}}, {"body", body}};
  }
  static Json jpeg_reply(size_t size, const std::string& type = "image/jpeg") {
    Json r = {{"jpeg", size}, {"headers", Json::array()}};
    if (!type.empty()) r["headers"].push_back({"Content-Type", type});
    return r;
  }
  static Bytes jpeg_bytes(size_t size) {
    Bytes b(size, 0x42);
    b[0] = 0xFF;
    b[1] = 0xD8;
    b[size - 2] = 0xFF;
    b[size - 1] = 0xD9;
    return b;
  }

  FakeBridge bridge_;
  CommandEnv env_;
  LensferryLimits limits_;
};

TEST_F(LensferryClientTest, StateRepliesAreCheckedAndCut) {
  struct Case {
    std::string body;
    bool ok;
    Json value;
    std::string error;
  };
  const std::vector<Case> cases = {
      {R"({"view":{"cameras":[]}})", true, {{"view", {{"cameras", Json::array()}}}, {"alarms", nullptr}}, ""},
      {R"({"view":{"cameras":[{"id":"a"}],"other":1},"alarms":[{"cameraId":"a"}],"secret":"x"})",
       true,
       {{"view", {{"cameras", {{{"id", "a"}}}}}}, {"alarms", {{{"cameraId", "a"}}}}},
       ""},
      {R"({"view":{"cameras":{}}})", false, nullptr, "This service did not return Lensferry camera state"},
      {R"({"view":[]})", false, nullptr, "This service did not return Lensferry camera state"},
      {R"([1,2])", false, nullptr, "This service did not return Lensferry camera state"},
      {"", false, nullptr, "Lensferry returned invalid state"},
      {"{\"view\":", false, nullptr, "Lensferry returned invalid state"},
      {std::string(129, '[') + std::string(129, ']'), false, nullptr, "Lensferry returned invalid state"},
  };
  for (const auto& c : cases) {
    bridge_.reply(json_reply(c.body));
    Outcome out = state();
    EXPECT_EQ(out.ok, c.ok) << c.body.substr(0, 80);
    EXPECT_EQ(out.value, c.value) << c.body.substr(0, 80);
    EXPECT_EQ(out.error, c.error) << c.body.substr(0, 80);
  }
}

TEST_F(LensferryClientTest, ADeepButAllowedReplyParses) {
  bridge_.reply({{"deep", 128}});
  auto url = validate_lensferry_address(bridge_.base());
  ASSERT_TRUE(url);
  auto value = lensferry_request(url.value(), "", false, limits_);
  ASSERT_TRUE(value) << value.error();
  EXPECT_TRUE(value.value().is_array());
  bridge_.reply({{"deep", 100000}});
  value = lensferry_request(url.value(), "", false, limits_);
  ASSERT_FALSE(value);
  EXPECT_EQ(value.error(), "Lensferry returned invalid state");
}

TEST_F(LensferryClientTest, NonSuccessStatusesAreNamedAndRedirectsNotFollowed) {
  struct Case {
    int status;
    const char* reason;
    const char* text;
  };
  const std::vector<Case> cases = {
      {401, "Nope", "Lensferry returned 401 Unauthorized. Check the access token and permissions."},
      {302, "Elsewhere", "Lensferry returned 302 Found. Check the access token and permissions."},
      {500, "Oops", "Lensferry returned 500 Internal Server Error. Check the access token and permissions."},
      {299, "Fine", ""},
      {599, "Odd", "Lensferry returned 599. Check the access token and permissions."},
  };
  for (const auto& c : cases) {
    Json reply = json_reply(R"({"view":{"cameras":[]}})", c.status, c.reason);
    reply["headers"].push_back({"Location", bridge_.base() + "/elsewhere"});
    bridge_.reply(reply);
    Outcome out = state();
    EXPECT_EQ(out.error, c.text) << c.status;
    EXPECT_EQ(bridge_.requests().size(), 1u) << c.status;
  }
  Json redirect = jpeg_reply(100);
  redirect["status"] = 307;
  redirect["headers"].push_back({"Location", "/x"});
  bridge_.reply(redirect);
  EXPECT_EQ(frame().error, "Camera preview returned 307 Temporary Redirect");
}

TEST_F(LensferryClientTest, RepliesAreLimitedAsTheyArrive) {
  const std::string head = R"({"view":{"cameras":[]},"pad":")";
  const std::string tail = "\"}";
  const std::string exact = head + std::string((2u << 20) - head.size() - tail.size(), 'x') + tail;
  ASSERT_EQ(exact.size(), 2u << 20);
  bridge_.reply(json_reply(exact));
  EXPECT_TRUE(state().ok);
  bridge_.reply(json_reply(exact + " "));
  EXPECT_EQ(state().error, "Lensferry state response is too large");
  // Without a declared length the limit holds as well.
  Json unbounded = json_reply(exact + " ");
  unbounded["length"] = false;
  bridge_.reply(unbounded);
  EXPECT_EQ(state().error, "Lensferry state response is too large");

  bridge_.reply(jpeg_reply(4u << 20));
  Outcome whole = frame();
  ASSERT_TRUE(whole.ok) << whole.error;
  EXPECT_EQ(whole.raw, jpeg_bytes(4u << 20));
  bridge_.reply(jpeg_reply((4u << 20) + 1));
  EXPECT_EQ(frame().error, "Camera preview frame is too large");
}

TEST_F(LensferryClientTest, FramesAreWholeJpegImages) {
  struct Case {
    Json reply;
    std::string error;  // "" when accepted
  };
  const std::vector<Case> cases = {
      {jpeg_reply(64), ""},
      {jpeg_reply(64, "image/jpeg; q=1"), ""},
      {jpeg_reply(64, "image/jpegx"), ""},
      {jpeg_reply(64, "IMAGE/JPEG"), "Lensferry did not return a single JPEG frame"},
      {jpeg_reply(64, ""), "Lensferry did not return a single JPEG frame"},
      {jpeg_reply(64, "image/png"), "Lensferry did not return a single JPEG frame"},
      {jpeg_reply(64, "image/jpeg\xC3\xA9"), "Lensferry did not return a single JPEG frame"},
      {jpeg_reply(64, "multipart/x-mixed-replace; image/jpeg"), "Lensferry did not return a single JPEG frame"},
      {{{"bytesB64", "/9k="}, {"headers", {{"Content-Type", "image/jpeg"}}}}, "Camera preview frame is incomplete"},
      {{{"bytesB64", "/w=="}, {"headers", {{"Content-Type", "image/jpeg"}}}}, "Camera preview frame is incomplete"},
      {{{"bytesB64", ""}, {"headers", {{"Content-Type", "image/jpeg"}}}}, "Camera preview frame is incomplete"},
      {{{"bytesB64", "/9j/2QA="}, {"headers", {{"Content-Type", "image/jpeg"}}}}, "Camera preview frame is incomplete"},
      {{{"bytesB64", "/9j/2Q=="}, {"headers", {{"Content-Type", "image/jpeg"}}}}, ""},
  };
  for (const auto& c : cases) {
    bridge_.reply(c.reply);
    Outcome out = frame();
    EXPECT_EQ(out.error, c.error) << c.reply.dump();
    EXPECT_EQ(out.ok, c.error.empty()) << c.reply.dump();
  }
}

TEST_F(LensferryClientTest, ABodyBrokenOffIsInterrupted) {
  Json cut = json_reply(R"({"view":{"cameras":[]}})");
  cut["length"] = 100;
  cut["cutAfter"] = 10;
  bridge_.reply(cut);
  EXPECT_EQ(state().error, "Lensferry response interrupted");
  Json cut_frame = jpeg_reply(1000);
  cut_frame["cutAfter"] = 500;
  bridge_.reply(cut_frame);
  EXPECT_EQ(frame().error, "Camera preview interrupted");
}

TEST_F(LensferryClientTest, TheTokenTravelsAsBearerOnlyWhenGivenAndOnlyWhenSafe) {
  bridge_.reply(json_reply(R"({"view":{"cameras":[]}})"));
  ASSERT_TRUE(state("").ok);
  auto sent = bridge_.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].rfind("GET /api/state HTTP/1.1\r\n", 0), 0u) << sent[0];
  EXPECT_EQ(sent[0].find("uthorization"), std::string::npos) << sent[0];

  ASSERT_TRUE(state("s3cret").ok);
  sent = bridge_.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].find("\r\nAuthorization: Bearer s3cret\r\n"), std::string::npos) << sent[0];

  for (const std::string bad : {std::string("a\r\nX-Injected: 1"), std::string("a\nb"), std::string("a\rb"),
                                std::string("a\tb"), std::string("a\x7f"), std::string("a\0b", 3)}) {
    EXPECT_EQ(state(bad).error, "Invalid access token");
    EXPECT_EQ(record("cam", true, bad).error, "Invalid access token");
    EXPECT_EQ(frame("cam", bad).error, "Invalid access token");
  }
  EXPECT_TRUE(bridge_.requests().empty());
}

TEST_F(LensferryClientTest, RecordIsAnEmptyPostOnTheCamerasOwnSegment) {
  struct Case {
    std::string body;
    std::string error;
  };
  const std::vector<Case> cases = {
      {R"({"ok":true,"more":1})", ""},
      {R"({"ok":"true"})", "Lensferry did not accept the recording command. Check the camera in Lensferry."},
      {R"({"ok":false})", "Lensferry did not accept the recording command. Check the camera in Lensferry."},
      {R"({"ok":1})", "Lensferry did not accept the recording command. Check the camera in Lensferry."},
      {R"({})", "Lensferry did not accept the recording command. Check the camera in Lensferry."},
      {R"(true)", "Lensferry did not accept the recording command. Check the camera in Lensferry."},
  };
  for (const auto& c : cases) {
    bridge_.reply(json_reply(c.body));
    Outcome out = record("cam", true);
    EXPECT_EQ(out.error, c.error) << c.body;
    if (c.error.empty()) EXPECT_EQ(out.value, (Json{{"ok", true}}));
  }
  bridge_.requests();

  bridge_.reply(json_reply(R"({"ok":true})"));
  const std::vector<std::pair<std::string, std::string>> ids = {
      {"a/b", "/api/cameras/a%2fb/actions/recordStop"},
      {"a?b#c", "/api/cameras/a%3fb%23c/actions/recordStop"},
      {"a\\b", "/api/cameras/a%5cb/actions/recordStop"},
      {"50%", "/api/cameras/50%25/actions/recordStop"},
      {"\xC3\xA9", "/api/cameras/%c3%a9/actions/recordStop"},
      {std::string(256, 'z'), "/api/cameras/" + std::string(256, 'z') + "/actions/recordStop"},
  };
  for (const auto& [id, path] : ids) {
    ASSERT_TRUE(record(id, false).ok) << id;
    auto sent = bridge_.requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].rfind("POST " + path + " HTTP/1.1\r\n", 0), 0u) << sent[0];
    EXPECT_NE(sent[0].find("\r\nContent-Length: 0\r\n"), std::string::npos) << sent[0];
    EXPECT_EQ(sent[0].find("Content-Type"), std::string::npos) << sent[0];
  }
  for (const std::string id : {std::string(257, 'z'), std::string(".."), std::string("."), std::string()})
    EXPECT_EQ(record(id, true).error, "Invalid camera ID");
  EXPECT_TRUE(bridge_.requests().empty());

  bridge_.reply(jpeg_reply(10));
  ASSERT_TRUE(frame("a/b").ok);
  auto sent = bridge_.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].rfind("GET /api/cameras/a%2fb/liveview?single=1 HTTP/1.1\r\n", 0), 0u) << sent[0];
}

TEST_F(LensferryClientTest, TheSystemProxyIsIgnored) {
  const char* names[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"};
  for (const char* n : names) setenv(n, "http://127.0.0.1:9", 1);
  unsetenv("no_proxy");
  unsetenv("NO_PROXY");
  bridge_.reply(json_reply(R"({"view":{"cameras":[]}})"));
  Outcome out = state();
  for (const char* n : names) unsetenv(n);
  EXPECT_TRUE(out.ok) << out.error;
  EXPECT_EQ(bridge_.requests().size(), 1u);
}

TEST_F(LensferryClientTest, AClosedPortAndASilentServiceCannotBeReached) {
  Call closed{"lensferry_state", "main", {{"address", "http://127.0.0.1:9"}, {"token", ""}}, std::nullopt};
  EXPECT_EQ(outcome_of(lensferry_state(env_, closed, limits_)).error,
            "Cannot reach Lensferry. Check its address and that it is running.");
  Call closed_frame{
      "lensferry_frame", "main", {{"address", "http://127.0.0.1:9"}, {"token", ""}, {"cameraId", "c"}}, std::nullopt};
  EXPECT_EQ(outcome_of(lensferry_frame(env_, closed_frame, limits_)).error, "Camera preview unavailable");

  bridge_.reply({{"silent", true}});
  const auto start = std::chrono::steady_clock::now();
  Call c{"lensferry_state", "main", {{"address", bridge_.base()}, {"token", ""}}, std::nullopt};
  Outcome out = outcome_of(cmd_lensferry_state(env_, c));  // the command's own limit: 5 s
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(out.error, "Cannot reach Lensferry. Check its address and that it is running.");
  // The bridge never answers: the call ends at its limit and not before.
  EXPECT_GE(took, 4900ms);
  EXPECT_LT(took, 60s);
}

TEST_F(LensferryClientTest, ThePlaceholderTokenNeedsTheBuiltInService) {
  // No runtime at all, and a runtime that was never started: the placeholder is not sent.
  EXPECT_EQ(state(std::string(kBuiltinTokenPlaceholder)).error,
            "The built-in camera service is not running. Reopen camera settings.");
  BundledLensferry idle;
  env_.lensferry = &idle;
  EXPECT_EQ(frame("cam", std::string(kBuiltinTokenPlaceholder)).error,
            "The built-in camera service is not running. Reopen camera settings.");
  EXPECT_TRUE(bridge_.requests().empty());
  // A user's own token passes through unchanged.
  bridge_.reply(json_reply(R"({"view":{"cameras":[]}})"));
  EXPECT_TRUE(state("users-own").ok);
  auto sent = bridge_.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].find("Bearer users-own\r\n"), std::string::npos);
}

}  // namespace
}  // namespace sv
