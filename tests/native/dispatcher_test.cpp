// The permission check and the dispatcher together: window x command x arguments -> result or
// the exact rejection text the page sees.
#include "main/dispatcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "framework/external_links.h"
#include "framework/opener.h"
#include "main/commands/basic_commands.h"
#include "main/config/app_config.h"
#include "main/web_service/api_base.h"
#include "main/web_service/bundled_service.h"

namespace sv {
namespace {

// Takes the place of the real browser opener. It records each address and reports success, so a
// failed open_external in these tests was refused before reaching it.
struct RecordingOpener : shell::Opener {
  std::vector<std::string> opened;
  shell::Status open_url(const std::string& url) override {
    opened.push_back(url);
    return shell::ok_status();
  }
};

// A reply flattened for comparison: a failure leaves value null, and a success leaves error empty.
struct Outcome {
  bool ok = false;
  Json value;
  std::string error;
};

// Runs commands as a page would, without a real browser, clock or worker thread. The environment
// holds raw pointers to the fixture's own members, so they stay valid for the whole test.
class DispatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A value inherited from the shell that runs the tests would change what the base address
    // commands answer.
    unsetenv("KV_API_BASE");
    env_.opener = &opener_;
    env_.external_links = &links_;
    env_.launch_args = {"--onboarding"};
    env_.print_line = [this](const std::string& l) { printed_.push_back(l); };
  }

  // What the page would get: the permission check first, then the dispatcher.
  Outcome call(const std::string& window, const std::string& name, Json args = Json::object(),
               bool user_action = false) {
    // Built once from the standard command table and shared by later calls, so a test that adds
    // rows has to build its own context.
    static const shell::Context context = generated_context();
    if (auto refused = shell::check_call(context, window, name)) return Outcome{false, {}, *refused};
    Outcome out;
    Call c{name, window, std::move(args), std::nullopt, user_action};
    // The task runs before invoke_dispatch returns. The callback below writes to the local `out`
    // by reference, so a spawn that ran it later would write to a variable that is gone.
    Spawn inline_spawn = [](std::function<void()> task) { task(); };
    bool known = invoke_dispatch(env_, inline_spawn, std::move(c), [&](shell::CallResult r) {
      out.ok = r.ok();
      // Only the JSON part is kept; bytes in a raw reply would not show in the outcome.
      if (r.ok())
        out.value = r.value().json;
      else
        out.error = r.error();
    });
    // invoke_dispatch reports an unknown name by returning false, so the text is made here, in the
    // same wording dispatch_hook uses.
    if (!known) return Outcome{false, {}, "Command " + name + " not found"};
    return out;
  }

  CommandEnv env_;
  RecordingOpener opener_;
  // The gate reads this value through its lambda, so time stands still until a test assigns a new
  // one.
  shell::ExternalLinkGate::Clock::time_point now_{std::chrono::hours(1)};
  shell::ExternalLinkGate links_{[this] { return now_; }};
  std::vector<std::string> printed_;
};

TEST_F(DispatcherTest, RejectionsCarryTheTextsPagesSee) {
  struct Case {
    const char* window;
    const char* name;
    Json args;
    const char* error;
  };
  // A name the framework does not know gives "not found" in either window, while a known one
  // without a grant gives "not allowed by ACL". The overlay's api_fetch has no arguments and still
  // gets the permission text, so that check comes before the arguments are read. The bad paths are
  // sent without a user action and still get the path sentence, so the path is checked before the
  // user action.
  const std::vector<Case> cases = {
      {"main", "KV_LOG", {{"level", "info"}, {"msg", "x"}}, "Command KV_LOG not found"},
      {"main", "no_such_command", Json::object(), "Command no_such_command not found"},
      {"overlay", "no_such_command", Json::object(), "Command no_such_command not found"},
      {"main",
       "kv_log",
       {{"level", "info"}},
       "invalid args `msg` for command `kv_log`: command kv_log missing required key msg"},
      {"main",
       "media_permission_status",
       {{"kind", 5}},
       "invalid args `kind` for command `media_permission_status`: invalid type: integer `5`, expected a string"},
      {"main", "open_external", {{"path", "help"}}, "path must be root-relative"},
      {"main", "open_external", {{"path", ""}}, "path must be root-relative"},
      {"main", "open_external", {{"path", "//evil.example/x"}}, "path must be root-relative"},
      {"overlay", "kv_log", {{"level", "info"}, {"msg", "x"}}, "Command kv_log not allowed by ACL"},
      {"overlay", "overlay_show", {{"focus", true}}, "Command overlay_show not allowed by ACL"},
      {"overlay", "api_fetch", Json::object(), "Command api_fetch not allowed by ACL"},
      {"overlay", "plugin:event|emit", Json::object(), "Command plugin:event|emit not allowed by ACL"},
      {"overlay", "plugin:window|close", Json::object(), "Command plugin:window|close not allowed by ACL"},
      {"main", "plugin:dialog|open", Json::object(), "Command plugin:dialog|open not allowed by ACL"},
      {"main", "plugin:opener|open_url", Json::object(), "Command plugin:opener|open_url not allowed by ACL"},
      {"main", "plugin:process|exit", Json::object(), "Command plugin:process|exit not allowed by ACL"},
      {"main", "plugin:window-state|save_window_state", Json::object(),
       "Command plugin:window-state|save_window_state not allowed by ACL"},
      {"stranger", "app_version", Json::object(), "Command app_version not allowed by ACL"},
  };
  for (const auto& c : cases) {
    Outcome out = call(c.window, c.name, c.args);
    EXPECT_FALSE(out.ok) << c.window << " " << c.name;
    EXPECT_EQ(out.error, c.error) << c.window << " " << c.name;
  }
  // None of the refused calls may leave a trace: no printed line and no opened address.
  EXPECT_TRUE(printed_.empty());
  EXPECT_TRUE(opener_.opened.empty());
}

TEST_F(DispatcherTest, SmallCommandsAnswer) {
  EXPECT_EQ(call("main", "app_version").value, "1.5.15");
  // The answer is the launch argument list that SetUp placed in the environment.
  EXPECT_EQ(call("main", "launch_args").value, Json::array({"--onboarding"}));
  EXPECT_EQ(call("main", "media_permission_status", {{"kind", "video"}}).value, "authorized");

  Outcome logged = call("main", "kv_log", {{"level", "info"}, {"msg", "hello"}});
  EXPECT_TRUE(logged.ok);
  EXPECT_TRUE(logged.value.is_null());
  // The level becomes part of the prefix, so "info" and "hello" give "[webview:info] hello".
  EXPECT_EQ(printed_, std::vector<std::string>{"[webview:info] hello"});
}

TEST_F(DispatcherTest, ApiBaseComesFromTheEnvironmentWhenSet) {
  setenv("KV_API_BASE", "http://127.0.0.1:8123/x", 1);
  EXPECT_EQ(call("main", "api_base_url").value, "http://127.0.0.1:8123/x");
  // The final true stands for a user action, which open_external requires. The path is appended to
  // the base with the base's own path kept: ".../x" and "/help" give ".../x/help".
  EXPECT_TRUE(call("main", "open_external", {{"path", "/help"}}, true).ok);
  EXPECT_EQ(opener_.opened, std::vector<std::string>{"http://127.0.0.1:8123/x/help"});
  unsetenv("KV_API_BASE");
  // What an unset variable gives depends on the build, either a built-in address or an error. The
  // whole outcome is therefore kept for comparison instead of a fixed text.
  const Outcome unset = call("main", "api_base_url");
  setenv("KV_API_BASE", "\xff\xfe", 1);  // not valid text: as if it were not set
  const Outcome invalid = call("main", "api_base_url");
  EXPECT_EQ(std::tie(invalid.ok, invalid.value, invalid.error), std::tie(unset.ok, unset.value, unset.error));
  unsetenv("KV_API_BASE");
}

// A build without an outside service uses the program's own: its base comes from there, and while it
// is not there both commands fail with its sentence and nothing is opened.
TEST_F(DispatcherTest, ApiBaseOfTheProgramsOwnService) {
  // With a built-in address the base would not come from the program's own service, and the errors
  // below would not occur.
  if (*kBuiltInApiBase) GTEST_SKIP() << "this build names an outside service";
  EXPECT_EQ(call("main", "api_base_url").error, kNoWebService);
  // The service exists but has not been started, which gives a different sentence from having no
  // service at all.
  BundledService idle(ServiceConfig{});
  env_.web_service = &idle;
  EXPECT_EQ(call("main", "api_base_url").error, kServiceNotStarted);
  // No user action is passed, yet the service's sentence comes back, so the base is looked up
  // before the user action is checked.
  EXPECT_EQ(call("main", "open_external", {{"path", "/help"}}).error, kServiceNotStarted);
  EXPECT_TRUE(opener_.opened.empty());
  // `idle` ends with this test body while env_ lives on in the fixture, so the pointer is cleared
  // first.
  env_.web_service = nullptr;
}

// The browser opens as a link asking for a new window does: on the user's action a moment ago (a
// click in the page, or on the window's menu, which the framework adds to the call), at most once a
// second, whichever way the last one went.
TEST_F(DispatcherTest, OpenExternalNeedsTheUsersActionAndWaitsASecond) {
  using namespace std::chrono_literals;
  struct Step {
    std::chrono::milliseconds at;
    std::string what;  // "page": the page alone; "click": with the page's activation; "menu": a menu
                       // click 100 ms before; "link": a link the user clicked
    bool opens;
  };
  // The click at 20 ms opens, so 1019 ms is 999 ms later and refused, while 1020 ms is exactly one
  // second later and allowed. The refusals at 30 and 1019 ms do not restart the wait. The link at
  // 1500 ms is only 480 ms after the last opening; at 2100 ms it is 1080 ms after, and it opens.
  const std::vector<Step> steps = {
      {0ms, "page", false},     {10ms, "page", false},   {20ms, "click", true},   {30ms, "click", false},
      {1019ms, "click", false}, {1020ms, "click", true}, {1500ms, "link", false}, {2100ms, "link", true},
      {3200ms, "menu", true},   {9000ms, "page", false},  // the menu click is long past
  };
  setenv("KV_API_BASE", "http://127.0.0.1:8123", 1);
  const auto start = now_;
  for (const auto& s : steps) {
    if (s.what == "menu") {
      // The clock is set back so that the menu click is stamped 100 ms before the call: for the
      // step at 3200 ms it happens at 3100 ms.
      now_ = start + s.at - 100ms;
      links_.user_acted("main");
    }
    now_ = start + s.at;
    const std::size_t before = opener_.opened.size();
    bool opens;
    if (s.what == "link") {
      // A link asks the same gate object directly, without a command, so links and open_external
      // share one waiting time.
      opens = links_.admit(QUrl("https://example.com/x"), true);
    } else {
      // The last argument joins the two sources of a user action: the page's own activation and a
      // recent click in the window's menu. At 9000 ms the menu click is 5900 ms old and no longer
      // counts.
      Outcome out =
          call("main", "open_external", {{"path", "/help"}}, s.what == "click" || links_.acted_recently("main"));
      opens = out.ok;
      // An ok answer must go with exactly one new address and a refusal with none, so a command
      // cannot report one thing and do another.
      EXPECT_EQ(opener_.opened.size(), before + (out.ok ? 1 : 0));
      if (!out.ok) EXPECT_EQ(out.error, kBrowserNotNow) << s.at.count();
    }
    EXPECT_EQ(opens, s.opens) << s.what << " at " << s.at.count() << " ms";
  }
  unsetenv("KV_API_BASE");
}

// The whole command surface, written out: each command's name, whether it runs on a worker, and the
// exact grants of each window (the application's commands and the framework's event and window ones).
TEST_F(DispatcherTest, EveryCommandIsRoutedAndTheGrantsAreExact) {
  struct Row {
    const char* name;
    bool async;
  };
  // The order of rows does not matter, since names are compared as sets. Adding, removing or
  // renaming a command needs an edit here, as does moving one to or from a worker.
  const std::vector<Row> commands = {
      {"api_base_url", true},
      {"api_fetch", true},
      {"app_version", false},
      {"auth_load", true},
      {"auth_sign_in", true},
      {"auth_sign_out", true},
      {"check_for_updates", true},
      {"diag_event", false},
      {"export_diagnostics", true},
      {"kv_diag", false},
      {"kv_log", false},
      {"hold_close", false},
      {"launch_args", false},
      {"lensferry_bundled", true},
      {"lensferry_frame", true},
      {"lensferry_record", true},
      {"lensferry_setup", true},
      {"lensferry_state", true},
      {"media_permission_status", false},
      {"open_external", false},
      {"overlay_bounds", false},
      {"overlay_focus", false},
      {"overlay_hide", false},
      {"overlay_set_always_on_top", false},
      {"overlay_set_position", false},
      {"overlay_set_size", false},
      {"overlay_show", false},
      {"request_media_permission", true},
      {"save_recording", true},
      {"save_stream_abort", false},
      {"save_stream_begin", true},
      {"save_stream_chunk", false},
      {"save_stream_end", false},
      {"set_keep_awake", false},
  };
  ASSERT_EQ(commands.size(), 34u);
  std::set<std::string> listed;
  for (const auto& row : commands) {
    // This lookup finds listed commands that the table lacks; the set comparison after the loop
    // finds table rows that this list lacks.
    const CommandSpec* spec = find_command(row.name);
    ASSERT_NE(spec, nullptr) << row.name;
    EXPECT_EQ(spec->where == kAsync, row.async) << row.name;
    listed.insert(row.name);
  }
  std::set<std::string> in_table;
  for (const CommandSpec& c : command_table()) in_table.emplace(c.name);
  EXPECT_EQ(in_table, listed);

  // The main window may call each application command, so a new one is granted to it without a
  // separate entry; the framework names are added by hand.
  std::set<std::string> main_grants = listed;
  main_grants.insert({"plugin:event|emit", "plugin:event|emit_to", "plugin:event|listen", "plugin:event|unlisten",
                      "plugin:window|close", "plugin:speech|start", "plugin:speech|stop", "plugin:speech|abort",
                      "plugin:store|write"});
  // The overlay may report a diagnostic event and set its bounds, and it may listen and emit to a
  // named target. It has no plain emit, so adding that would fail here.
  const std::map<std::string, std::set<std::string>> grants = {
      {"main", main_grants},
      {"overlay",
       {"diag_event", "overlay_bounds", "plugin:event|emit_to", "plugin:event|listen", "plugin:event|unlisten"}},
  };
  const shell::Context context = generated_context();
  EXPECT_EQ(context.grants, grants);
  // And the check that enforces them agrees, name by name.
  for (const auto& [window, allowed] : grants)
    for (const auto& name : main_grants)
      EXPECT_EQ(!shell::check_call(context, window, name).has_value(), allowed.count(name) == 1)
          << window << " " << name;
}

// The shell sends only reserved names: every event the program sends to its pages is one, or the
// page never hears it (a held close would wait out its grace time with the take still recording).
TEST(ShellEvents, EveryEventTheProgramSendsIsReserved) {
  const std::set<std::string> sent = {kMenuEvent, kUpdateReadyEvent, kOverlayCloseEvent, kOverlayMovedEvent,
                                      kCloseRequestedEvent};
  // Equality works both ways: an event missing from the reserved names fails, and so does a
  // reserved name that is not in this set.
  EXPECT_EQ(generated_context().shell_events, sent);
}

TEST_F(DispatcherTest, AsyncCommandsRunOnTheSpawnedTask) {
  int spawned = 0;
  // Counts the tasks and runs each at once, so the count and the result can be checked right after
  // the call.
  Spawn counting = [&](std::function<void()> task) {
    ++spawned;
    task();
  };
  std::optional<shell::CallResult> result;
  Call c{"check_for_updates", "main", Json::object(), std::nullopt};
  ASSERT_TRUE(invoke_dispatch(env_, counting, c, [&](shell::CallResult r) { result = std::move(r); }));
  EXPECT_EQ(spawned, 1);
  // Only the arrival of an answer is checked, not its success, because this environment sets up
  // nothing for an update check.
  ASSERT_TRUE(result.has_value());
  Call sync{"app_version", "main", Json::object(), std::nullopt};
  ASSERT_TRUE(invoke_dispatch(env_, counting, sync, [&](shell::CallResult r) { result = std::move(r); }));
  // The count stays at 1: a synchronous command runs directly on the calling thread and never
  // reaches the spawn function.
  EXPECT_EQ(spawned, 1);
}

TEST_F(DispatcherTest, MediaPermissionRequestsAnswerTrueForEveryKind) {
  struct Case {
    const char* window;
    Json args;
    bool ok;
    Json value;
    const char* error;
  };
  // The text of the kind is not examined, so even an empty string answers true; a missing key or a
  // value that is not a string is an error. Failed rows expect nullptr because a failure leaves
  // the outcome's value null.
  const std::vector<Case> cases = {
      {"main", {{"kind", "audio"}}, true, true, ""},
      {"main", {{"kind", "video"}}, true, true, ""},
      {"main", {{"kind", "screen"}}, true, true, ""},
      {"main", {{"kind", ""}}, true, true, ""},
      {"main", Json::object(), false, nullptr,
       "invalid args `kind` for command `request_media_permission`: command request_media_permission missing required "
       "key kind"},
      {"main",
       {{"kind", true}},
       false,
       nullptr,
       "invalid args `kind` for command `request_media_permission`: invalid type: boolean `true`, expected a string"},
      {"overlay", {{"kind", "audio"}}, false, nullptr, "Command request_media_permission not allowed by ACL"},
  };
  for (const auto& c : cases) {
    Outcome out = call(c.window, "request_media_permission", c.args);
    EXPECT_EQ(out.ok, c.ok) << c.args.dump();
    EXPECT_EQ(out.value, c.value) << c.args.dump();
    EXPECT_EQ(out.error, c.error) << c.args.dump();
  }
  EXPECT_EQ(find_command("request_media_permission")->where, kAsync);
}

TEST_F(DispatcherTest, OnlyTheWorkspaceWindowMayUseTheSpeechRecogniser) {
  const shell::Context context = generated_context();
  for (const char* fw : {"plugin:speech|start", "plugin:speech|stop", "plugin:speech|abort"}) {
    EXPECT_FALSE(shell::check_call(context, "main", fw).has_value()) << fw;
    // value_or turns a permitted call into an empty text, so a wrong grant fails the comparison
    // instead of reading an empty optional.
    EXPECT_EQ(shell::check_call(context, "overlay", fw).value_or(""),
              "Command " + std::string(fw) + " not allowed by ACL");
  }
  // The speech plugin has no command of this name, so even the window with speech grants gets "not
  // found" and not the permission text.
  EXPECT_EQ(shell::check_call(context, "main", "plugin:speech|listen").value_or(""),
            "Command plugin:speech|listen not found");
}

// A new command is one row: the configuration lists it, `main` may call it, `overlay` may not, and
// the dispatcher runs it on the thread and with the answer its row names.
CommandResult cmd_test_echo(CommandEnv&, const Call& call) { return Reply::of(call.args); }
// Answers with bytes, which goes with the kRawReply in its row below.
CommandResult cmd_test_frame(CommandEnv&, const Call&) { return Reply::bytes(Bytes{1, 2, 3}); }

TEST_F(DispatcherTest, ANewRowIsDispatchedGrantedAndListedWithNoOtherEdit) {
  // The rows are copied, so the program's own table stays as it is for the other tests.
  std::vector<CommandSpec> rows(command_table().begin(), command_table().end());
  rows.push_back({"zz_test_echo", kAsync, kJsonReply, cmd_test_echo});
  rows.push_back({"zz_test_frame", kSync, kRawReply, cmd_test_frame});
  const CommandTable table(rows);
  const shell::Context context = generated_context(table);

  EXPECT_NE(std::find(context.own_commands.begin(), context.own_commands.end(), "zz_test_echo"),
            context.own_commands.end());
  // The list follows the order of the table, so the added raw row comes after the existing one.
  EXPECT_EQ(context.raw_reply_commands, (std::vector<std::string>{"lensferry_frame", "zz_test_frame"}));
  EXPECT_FALSE(shell::check_call(context, "main", "zz_test_echo").has_value());
  EXPECT_EQ(shell::check_call(context, "overlay", "zz_test_echo").value_or(""),
            "Command zz_test_echo not allowed by ACL");
  // A context built from the standard table does not know the added name, which shows that the
  // grant above came from the extended table alone.
  EXPECT_EQ(shell::check_call(generated_context(), "main", "zz_test_echo").value_or(""),
            "Command zz_test_echo not found");

  int spawned = 0;
  Spawn counting = [&](std::function<void()> task) {
    ++spawned;
    task();
  };
  std::optional<shell::CallResult> answer;
  // The hook needs the same table as the context: with another one, a call could pass the
  // permission check and then not be found.
  auto hook = dispatch_hook(env_, counting, table);
  hook(Call{"zz_test_echo", "main", {{"x", 1}}, std::nullopt}, [&](shell::CallResult r) { answer = std::move(r); });
  ASSERT_TRUE(answer.has_value() && answer->ok());
  EXPECT_EQ(answer->value().json, (Json{{"x", 1}}));
  // The echo row is asynchronous and raises the count to 1. The frame row is synchronous, so the
  // count is still 1 after it.
  EXPECT_EQ(spawned, 1);
  hook(Call{"zz_test_frame", "main", Json::object(), std::nullopt},
       [&](shell::CallResult r) { answer = std::move(r); });
  ASSERT_TRUE(answer.has_value() && answer->ok());
  EXPECT_EQ(answer->value().raw, (Bytes{1, 2, 3}));
  EXPECT_EQ(spawned, 1);
  // Where invoke_dispatch returns false for an unknown name, the hook answers the call itself, so
  // a page is not left waiting.
  hook(Call{"zz_unknown", "main", Json::object(), std::nullopt}, [&](shell::CallResult r) { answer = std::move(r); });
  EXPECT_EQ(answer->error(), "Command zz_unknown not found");
}

}  // namespace
}  // namespace sv
