/*
 * Checks how launch arguments turn probe mode on, how text is cut by characters, and what the
 * kv_diag command then prints and logs. The command tests follow one path: a temporary folder and
 * a fixed clock make the config, the launch arguments in the CommandEnv decide whether a message
 * is taken, and the outcome is read back from the reply, the captured print lines and the folder.
 * Each test makes its own folder and environment, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "diagnostics_test_support.h"
#include "main/diagnostics/diagnostics_commands.h"
#include "main/diagnostics/probe_log.h"

namespace sv {
namespace {

namespace fs = std::filesystem;
using testing::call_of;
using testing::fixed_config;
using testing::read_file;
using testing::TempDir;

struct ModeCase {
  std::vector<std::string> args;
  bool probe;
};

// An argument counts when it ends in "-probe", case included, or is exactly "--onboarding". So
// "x-probe" passes, "probe" lacks the dash, and "--cam-probe=1" has the suffix in the wrong place.
TEST(ProbeMode, FollowsTheLaunchArguments) {
  const ModeCase cases[] = {
      {{}, false},
      {{"--cam-probe"}, true},
      {{"--no-auth", "--focus-probe"}, true},
      {{"-probe"}, true},
      {{"x-probe"}, true},
      {{"probe"}, false},
      {{"-prob"}, false},
      {{"--cam-probe=1"}, false},
      {{"--cam-probex"}, false},
      {{"--PROBE"}, false},
      {{"--onboarding"}, true},
      {{"--onboarding-email=a@b.example"}, false},
      {{"--onboarding="}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_probe_mode(c.args), c.probe) << ::testing::PrintToString(c.args);
}

TEST(FirstChars, CountsCharactersNotBytes) {
  // The limit counts UTF-8 characters, and one past the end returns the whole text. In the euro
  // case below, a limit of 2 keeps 3 + 2 = 5 bytes and drops the z.
  EXPECT_EQ(first_chars("abc", 2), "ab");
  EXPECT_EQ(first_chars("abc", 3), "abc");
  EXPECT_EQ(first_chars("abc", 5), "abc");
  EXPECT_EQ(first_chars("", 0), "");
  EXPECT_EQ(first_chars("\xe2\x82\xac\xc3\xa9z", 2), "\xe2\x82\xac\xc3\xa9");  // euro sign, e acute, z
  EXPECT_EQ(first_chars("\xf0\x9f\x8e\xa4x", 1), "\xf0\x9f\x8e\xa4");          // microphone emoji
}

struct Printed {
  std::vector<std::string> lines;
  std::function<void(const std::string&)> sink() {
    // The closure keeps a pointer to this object, so the Printed must outlive the CommandEnv that
    // holds the sink and must not be moved meanwhile.
    return [this](const std::string& line) { lines.push_back(line); };
  }
};

TEST(KvDiag, OutsideProbeModeRefusesAndTouchesNothing) {
  TempDir dir;
  Printed printed;
  CommandEnv env;
  env.launch_args = {"--onboarding-email=a@b.example"};
  env.print_line = printed.sink();
  auto reply = run_kv_diag(fixed_config(dir.path() / "logs"), env, call_of("kv_diag", {{"msg", "hello"}}));
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error(), "free-text diagnostics are only recorded in probe mode");
  EXPECT_TRUE(printed.lines.empty());
  // The "logs" folder did not exist before the call, so its absence shows that the refusal comes
  // before any folder is created.
  EXPECT_FALSE(fs::exists(dir.path() / "logs"));
}

TEST(KvDiag, PrintsTheWholeMessageAndLogsItsFirst2000Characters) {
  TempDir dir;
  Printed printed;
  CommandEnv env;
  env.launch_args = {"--csp-probe"};
  env.print_line = printed.sink();
  std::string message;
  for (int i = 0; i < 2500; ++i) message += "a\xe2\x82\xac";  // 5000 characters, 10000 bytes
  std::string cut;
  // 1000 rounds of two characters are 2000 characters but 4000 bytes, so a limit counted in bytes
  // would fail here.
  for (int i = 0; i < 1000; ++i) cut += "a\xe2\x82\xac";

  auto reply = run_kv_diag(fixed_config(dir.path()), env, call_of("kv_diag", {{"msg", message}}));
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_TRUE(reply.value().json.is_null());
  ASSERT_EQ(printed.lines.size(), 1u);
  EXPECT_EQ(printed.lines[0], "[probe] " + message);
  EXPECT_EQ(read_file(dir.path() / "probe.log"), "1700000000 " + cut + "\n");
}

// One call is one line: a line feed in the message cannot start a forged record with a made-up time.
TEST(KvDiag, EscapesLineBreaksAndAppends) {
  TempDir dir;
  Printed printed;
  CommandEnv env;
  env.launch_args = {"--onboarding"};
  env.print_line = printed.sink();
  auto config = fixed_config(dir.path());
  ASSERT_TRUE(
      run_kv_diag(config, env, call_of("kv_diag", {{"msg", "[csp-probe] a\n1600000000 forged\r\x1b[2K"}})).ok());
  // An empty message is still recorded: it appends a second line holding the time and the
  // separating space.
  ASSERT_TRUE(run_kv_diag(config, env, call_of("kv_diag", {{"msg", ""}})).ok());
  EXPECT_EQ(read_file(dir.path() / "probe.log"),
            "1700000000 [csp-probe] a\\n1600000000 forged\\r\\u001b[2K\n1700000000 \n");
  EXPECT_EQ(printed.lines,
            (std::vector<std::string>{"[probe] [csp-probe] a\\n1600000000 forged\\r\\u001b[2K", "[probe] "}));
}

TEST(KvDiag, ClockBefore1970LeavesTheTimeEmpty) {
  TempDir dir;
  // The clock stands five seconds before the epoch. The number is left out but the space after it
  // stays, which gives " m".
  auto status = record_probe_message(fixed_config(dir.path(), -5), {"--menu-probe"}, nullptr, "m");
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_EQ(read_file(dir.path() / "probe.log"), " m\n");
}

TEST(KvDiag, MissingMessageIsAnArgumentError) {
  TempDir dir;
  CommandEnv env;
  env.launch_args = {"--cam-probe"};
  auto reply = run_kv_diag(fixed_config(dir.path()), env, call_of("kv_diag", Json::object()));
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error(), "invalid args `msg` for command `kv_diag`: command kv_diag missing required key msg");
  EXPECT_FALSE(fs::exists(dir.path() / "probe.log"));
}

}  // namespace
}  // namespace sv
