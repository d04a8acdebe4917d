// An account's scripts over HTTP: paged pulls by change number, revisions and conflicts as the
// library's sync reads them, the account header, and concurrent saves from two devices.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "support.h"

namespace sv::service::test {
namespace {

class ServiceScripts : public ::testing::Test {
 protected:
  TempDir dir;
  LiveService svc{dir.path()};
  std::string key = svc.sign_up("lib@example.test");
  std::string account = svc.account_of(key);

  httplib::Headers headers() const { return {{"Authorization", "Bearer " + key}, {"x-scrollvane-account", account}}; }
  Got save(Json body) const { return svc.post("/api/scripts", body.dump(), headers()); }
  Got pull(std::int64_t since, int limit = 100) const {
    return svc.get("/api/scripts?full=1&limit=" + std::to_string(limit) + "&since=" + std::to_string(since), headers());
  }
};

Json script(const std::string& id, const std::string& text, Json base = 0) {
  Json s{{"id", id},   {"name", "Name of " + id}, {"body", Json{{"rich", nullptr}, {"text", text}}.dump()},
         {"words", 2}, {"folder", "Talks"},       {"pinned", false}};
  if (base.is_number()) s["base_revision"] = base;
  return s;
}

TEST_F(ServiceScripts, PullsComeInPagesWithTheCursorOfEachPage) {
  for (int i = 0; i < 250; ++i) ASSERT_EQ(save(script("script-" + std::to_string(1000 + i), "words")).status, 200);
  std::int64_t since = 0;
  std::vector<std::size_t> sizes;
  std::vector<bool> more;
  for (;;) {
    Got page = pull(since);
    ASSERT_EQ(page.status, 200) << page.text;
    EXPECT_EQ(page.json["account"], account);
    sizes.push_back(page.json["scripts"].size());
    more.push_back(page.json["has_more"]);
    EXPECT_TRUE(page.json["cursor"].is_number());
    since = page.json["cursor"];
    if (!page.json["has_more"]) break;
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{100, 100, 50}));
  EXPECT_EQ(more, (std::vector<bool>{true, true, false}));
  // Nothing new: no rows, the same cursor.
  Got empty = pull(since);
  EXPECT_TRUE(empty.json["scripts"].empty());
  EXPECT_EQ(empty.json["cursor"], since);
  // A change comes after the cursor, once.
  ASSERT_EQ(save(script("script-1000", "edited", 1)).status, 200);
  Got next = pull(since);
  ASSERT_EQ(next.json["scripts"].size(), 1u);
  EXPECT_EQ(next.json["scripts"][0]["id"], "script-1000");
  EXPECT_EQ(next.json["scripts"][0]["revision"], 2);
  EXPECT_EQ(next.json["scripts"][0]["folder"], "Talks");
  EXPECT_EQ(next.json["scripts"][0]["word_count"], 2);
}

TEST_F(ServiceScripts, RevisionsConflictsAndDeletes) {
  Got first = save(script("script-a01", "one"));
  ASSERT_EQ(first.status, 200);
  EXPECT_EQ(first.json["revision"], 1);
  EXPECT_EQ(first.json["id"], "script-a01");
  EXPECT_EQ(first.json["account"], account);

  // Repeating the create is a conflict whose script is our own.
  Got again = save(script("script-a01", "one"));
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(again.json["conflict"], true);
  EXPECT_EQ(again.json["script"]["revision"], 1);
  EXPECT_EQ(again.json["script"]["body"], script("script-a01", "one")["body"]);

  // A save on an old revision is refused with the service's row; on the right one it is taken.
  ASSERT_EQ(save(script("script-a01", "two", 1)).status, 200);
  Got stale = save(script("script-a01", "mine", 1));
  EXPECT_EQ(stale.status, 409);
  EXPECT_EQ(stale.json["script"]["revision"], 2);
  EXPECT_EQ(stale.json["script"].count("deleted"), 1u);

  // By time instead of revision.
  Json by_time = script("script-a01", "three", Json());
  by_time["base_updated_at"] = stale.json["script"]["updated_at"];
  Got timed = save(by_time);
  EXPECT_EQ(timed.status, 200) << timed.text;
  by_time["base_updated_at"] = stale.json["script"]["updated_at"];
  EXPECT_EQ(save(by_time).status, 409);

  // Deletes: on an old revision a conflict with the row, then done, then 404.
  EXPECT_EQ(svc.del("/api/scripts?id=script-a01&base_revision=2", headers()).status, 409);
  Got gone = svc.del("/api/scripts?id=script-a01&base_revision=3", headers());
  EXPECT_EQ(gone.status, 200) << gone.text;
  EXPECT_EQ(svc.del("/api/scripts?id=script-a01", headers()).status, 404);
  // A save to a deleted script, or to one the caller saw and that is gone, says deleted.
  Got late = save(script("script-a01", "late", 3));
  EXPECT_EQ(late.status, 409);
  EXPECT_EQ(late.json["deleted"], true);
  Got vanished = save(script("script-zz9", "never here", 4));
  EXPECT_EQ(vanished.json["deleted"], true);
  // The deleted row travels to other devices.
  Got rows = pull(0);
  ASSERT_EQ(rows.json["scripts"].size(), 1u);
  EXPECT_EQ(rows.json["scripts"][0]["deleted"], true);
  EXPECT_EQ(rows.json["scripts"][0]["revision"], 4);
}

TEST_F(ServiceScripts, EveryTextComesBackExactlyAsSaved) {
  const std::string awkward = std::string("quote \" backslash \\ tab \t line\n cr\r nul") + '\0' +
                              "\x01 bell\x07 del\x7f \xC3\xA9t\xC3\xA9 \xF0\x9F\x8E\xAC \xE2\x80\xA8 </script>";
  Json saved{{"id", "script-t01"}, {"name", awkward}, {"body", awkward + awkward}, {"folder", "A/\"B\""},
             {"words", 3},         {"pinned", true},  {"base_revision", 0}};
  ASSERT_EQ(save(saved).status, 200);
  Got page = pull(0);
  ASSERT_TRUE(page.json.is_object()) << page.text;
  const Json& row = page.json["scripts"][0];
  EXPECT_EQ(row["name"], awkward);
  EXPECT_EQ(row["body"], awkward + awkward);
  EXPECT_EQ(row["folder"], "A/\"B\"");
  EXPECT_EQ(row["pinned"], true);
  EXPECT_EQ(row["word_count"], 3);
}

TEST_F(ServiceScripts, ARequestForAnotherAccountChangesNothing) {
  const std::string other_key = svc.sign_up("other@example.test");
  httplib::Headers wrong = {{"Authorization", "Bearer " + other_key}, {"x-scrollvane-account", account}};
  Got g = svc.post("/api/scripts", script("script-b01", "x").dump(), wrong);
  EXPECT_EQ(g.status, 409);
  EXPECT_EQ(g.json["accountMismatch"], true);
  EXPECT_EQ(g.json["account"], svc.account_of(other_key));
  EXPECT_TRUE(svc.get("/api/scripts", LiveService::bearer(other_key)).json["scripts"].empty());
  EXPECT_TRUE(pull(0).json["scripts"].empty());
  // Each account has its own scripts, even under one id.
  ASSERT_EQ(save(script("script-b01", "mine")).status, 200);
  EXPECT_EQ(svc.post("/api/scripts", script("script-b01", "theirs").dump(), LiveService::bearer(other_key)).status,
            200);
  EXPECT_EQ(pull(0).json["scripts"].size(), 1u);
}

// Two devices save the same revision at the same moment, many times over: every time one is taken
// and the other gets the conflict with the winner's row; the winner's words are what is stored.
TEST_F(ServiceScripts, ConcurrentSavesEndInOneRevisionAndOneConflict) {
  const std::string second = svc.sign_in("lib@example.test");
  ASSERT_EQ(save(script("script-c01", "start")).status, 200);
  for (int round = 1; round <= 20; ++round) {
    auto from = [&](const std::string& device_key, const std::string& text) {
      return std::async(std::launch::async, [=, this] {
        return svc.post("/api/scripts", script("script-c01", text, round).dump(), LiveService::bearer(device_key));
      });
    };
    auto a = from(key, "a" + std::to_string(round));
    auto b = from(second, "b" + std::to_string(round));
    Got ga = a.get();
    Got gb = b.get();
    ASSERT_EQ(ga.status + gb.status, 200 + 409) << ga.text << " / " << gb.text;
    const Got& won = ga.status == 200 ? ga : gb;
    const Got& lost = ga.status == 200 ? gb : ga;
    EXPECT_EQ(won.json["revision"], round + 1);
    EXPECT_EQ(lost.json["script"]["revision"], round + 1);
    const std::string stored = pull(0).json["scripts"][0]["body"];
    EXPECT_EQ(stored, lost.json["script"]["body"]);
  }
}

}  // namespace
}  // namespace sv::service::test
