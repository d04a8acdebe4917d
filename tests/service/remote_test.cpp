// Phone-remote pairings over HTTP: the reading device's key and the phone's key each do their own
// part; a pairing ends by its End or after two hours.
#include "service/remote.h"

#include <gtest/gtest.h>

#include <string>

#include "support.h"

namespace sv::service::test {
namespace {

// Takes one pairing per test through its life against a live service: an account's device key
// creates it, the id in the answer forms the path, and the host and controller values become its
// two bearer keys. The host posts status for the controller to read, and the controller posts
// commands for the host to read. Time passes only when a test moves svc.now. Members are
// initialised in the order declared, so key needs svc before it and svc needs dir.
class ServiceRemote : public ::testing::Test {
 protected:
  TempDir dir;
  LiveService svc{dir.path()};
  std::string key = svc.sign_up("host@example.test");

  // as("abc") sends "Bearer SV-abc". Device keys go out without the SV- part, through
  // LiveService::bearer.
  static httplib::Headers as(const std::string& pairing_key) { return {{"Authorization", "Bearer SV-" + pairing_key}}; }
};

TEST_F(ServiceRemote, TheHostPostsStatusAndTakesThePhonesCommands) {
  Got made = svc.post("/api/remote", "{}", LiveService::bearer(key));
  ASSERT_EQ(made.status, 200) << made.text;
  const std::string id = made.json["id"];
  const std::string host = made.json["host"];
  const std::string phone = made.json["controller"];
  EXPECT_EQ(made.json["expires"], svc.now.load() + kPairingMs);
  const std::string path = "/api/remote/" + id;

  Got none = svc.get(path, as(phone));
  EXPECT_EQ(none.status, 200);
  EXPECT_TRUE(none.json["status"].is_null());

  EXPECT_EQ(svc.post(path, R"({"active":true,"running":false,"mode":"auto","progress":12.5})", as(host)).status, 200);
  // The clock stands still between requests, so moving it here makes the age of the status exactly
  // 1500.
  svc.now += 1500;
  Got seen = svc.get(path, as(phone));
  EXPECT_EQ(seen.json["status"], (Json{{"active", true}, {"running", false}, {"mode", "auto"}, {"progress", 12.5}}));
  EXPECT_EQ(seen.json["seen_ms_ago"], 1500);

  Got play = svc.post(path, R"({"command":"play"})", as(phone));
  ASSERT_EQ(play.status, 200) << play.text;
  Got pause = svc.post(path, R"({"command":"pause"})", as(phone));
  Got all = svc.get(path + "?after=0", as(host));
  ASSERT_EQ(all.json["commands"].size(), 2u);
  EXPECT_EQ(all.json["commands"][0], (Json{{"id", play.json["id"]}, {"command", "play"}}));
  EXPECT_EQ(all.json["commands"][1]["command"], "pause");
  // The value of after is exclusive: the id of play leaves out play itself and returns pause
  // alone, so a host can ask with the last id it has handled.
  Got later = svc.get(path + "?after=" + std::to_string(play.json["id"].get<int>()), as(host));
  ASSERT_EQ(later.json["commands"].size(), 1u);
  EXPECT_EQ(later.json["commands"][0]["command"], "pause");

  // Each key does its own part only; no key or the device key does nothing.
  EXPECT_EQ(svc.post(path, R"({"command":"dance"})", as(phone)).status, 400);
  EXPECT_EQ(svc.post(path, R"({"active":"yes"})", as(host)).status, 400);
  EXPECT_EQ(svc.del(path, as(phone)).status, 405);
  EXPECT_EQ(svc.get(path).status, 401);
  EXPECT_EQ(svc.get(path, {{"Authorization", "Bearer " + key}}).status, 401);
  EXPECT_EQ(svc.get(path, as(host + "x")).status, 401);

  // End: both keys stop working.
  EXPECT_EQ(svc.del(path, as(host)).status, 200);
  Got ended = svc.get(path, as(phone));
  EXPECT_EQ(ended.status, 404);
  EXPECT_NE(ended.json.value("message", "").find("ended"), std::string::npos);
  EXPECT_EQ(svc.get(path + "?after=0", as(host)).status, 404);
}

TEST_F(ServiceRemote, APairingNeedsAnAccountAndEndsAfterTwoHours) {
  Got refused = svc.post("/api/remote", "{}");
  EXPECT_EQ(refused.status, 401);
  Got made = svc.post("/api/remote", "{}", LiveService::bearer(key));
  const std::string path = "/api/remote/" + made.json["id"].get<std::string>();
  // One millisecond short of kPairingMs the pairing still answers; the next step lands exactly on
  // the limit, which already counts as over for both keys.
  svc.now += kPairingMs - 1;
  EXPECT_EQ(svc.get(path, as(made.json["host"])).status, 200);
  svc.now += 1;
  EXPECT_EQ(svc.get(path, as(made.json["host"])).status, 404);
  EXPECT_EQ(svc.post(path, R"({"command":"play"})", as(made.json["controller"])).status, 404);
}

TEST_F(ServiceRemote, OnlyTheLatestCommandsAreKept) {
  Got made = svc.post("/api/remote", "{}", LiveService::bearer(key));
  const std::string path = "/api/remote/" + made.json["id"].get<std::string>();
  // Ten commands more than the limit are posted with no fetch in between, so ten must be gone when
  // the host asks for everything.
  for (int i = 0; i < kKeptCommands + 10; ++i) {
    ASSERT_EQ(svc.post(path, R"({"command":"down"})", as(made.json["controller"])).status, 200);
  }
  EXPECT_EQ(svc.get(path + "?after=0", as(made.json["host"])).json["commands"].size(),
            static_cast<std::size_t>(kKeptCommands));
}

}  // namespace
}  // namespace sv::service::test
