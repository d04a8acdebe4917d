// The close of the workspace window while the page holds it: asked once, closed when the page lets
// go, goes away or the grace time is over; never closed twice, never kept open by a page that is gone.
#include "main/close/close_gate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sv {
namespace {

// A step of the page or the shell, and what the gate answers: the close's step for "close", and
// whether the window was closed by the gate after each step.
struct Step {
  std::string what;  // "hold", "release", "close", "gone", "grace"
  std::string step;  // for "close": "close", "ask" or "wait"
  bool closed;       // the gate closed the window at this step
};

struct Case {
  const char* name;
  std::vector<Step> steps;
};

std::string step_text(CloseStep s) {
  switch (s) {
    case CloseStep::kClose:
      return "close";
    case CloseStep::kAskPage:
      return "ask";
    case CloseStep::kWait:
      return "wait";
  }
  return "?";
}

TEST(CloseGate, SequencesOfPageAndShell) {
  const std::vector<Case> cases = {
      {"nothing held: a close goes ahead", {{"close", "close", false}}},
      {"held and let go before a close", {{"hold", "", false}, {"release", "", false}, {"close", "close", false}}},
      {"held: asked once, waits, closes when let go",
       {{"hold", "", false},
        {"close", "ask", false},
        {"close", "wait", false},
        {"release", "", true},
        {"close", "close", false}}},
      {"held: the page goes away", {{"hold", "", false}, {"close", "ask", false}, {"gone", "", true}}},
      {"held: the grace time is over",
       {{"hold", "", false}, {"close", "ask", false}, {"grace", "", true}, {"close", "close", false}}},
      {"a grace time with nothing waiting does nothing",
       {{"hold", "", false}, {"grace", "", false}, {"close", "ask", false}}},
      {"let go twice closes once",
       {{"hold", "", false},
        {"close", "ask", false},
        {"release", "", true},
        {"release", "", false},
        {"grace", "", false}}},
      {"a new take after a close that went ahead is asked again",
       {{"hold", "", false},
        {"close", "ask", false},
        {"release", "", true},
        {"hold", "", false},
        {"close", "ask", false}}},
  };
  for (const Case& c : cases) {
    CloseGate gate;
    int closes = 0;
    gate.on_release([&closes] { ++closes; });
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      const int before = closes;
      if (s.what == "hold") gate.set_held(true);
      if (s.what == "release") gate.set_held(false);
      if (s.what == "gone") gate.page_gone();
      if (s.what == "grace") gate.grace_over();
      if (s.what == "close") EXPECT_EQ(step_text(gate.request()), s.step) << c.name << ", step " << i;
      EXPECT_EQ(closes - before, s.closed ? 1 : 0) << c.name << ", step " << i;
    }
  }
}

TEST(CloseGate, HoldCloseCommand) {
  CloseGate gate;
  CommandEnv env;
  env.close_gate = &gate;
  auto call = [&](Json args) { return cmd_hold_close(env, Call{"hold_close", "main", std::move(args), std::nullopt}); };
  ASSERT_TRUE(call({{"hold", true}}).ok());
  EXPECT_TRUE(gate.held());
  ASSERT_TRUE(call({{"hold", false}}).ok());
  EXPECT_FALSE(gate.held());
  auto bad = call({{"hold", "yes"}});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(),
            "invalid args `hold` for command `hold_close`: invalid type: string \"yes\", expected a boolean");
  EXPECT_FALSE(gate.held());
}

}  // namespace
}  // namespace sv
