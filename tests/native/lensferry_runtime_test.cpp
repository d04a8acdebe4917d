// Supervision of the built-in camera runtime against a stand-in (tests/fixtures/fake-runtime.mjs,
// its behaviour set in its data folder), with short limits: starting, the readiness line, reuse,
// restarts, the token lookup, and stopping.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fake_camera.h"
#include "main/camera/bundled_lensferry.h"

namespace sv {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using shell::Json;

// The one message for a start that ends without a usable record, whether the runtime printed a bad
// one or simply exited.
constexpr const char* kNotReady =
    "The bundled camera service did not become ready. Your existing camera settings were preserved.";
const Json kRecord = {{"address", "http://127.0.0.1:4321"}, {"token", "t0ken"}};

// A process that is gone or only a zombie waiting for its parent.
bool gone(pid_t pid) {
  // The file holds the pid, the name in brackets and then the state, as in "12 (node) Z 1". It
  // disappears once the parent has collected the process, so a failed read counts as gone.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return true;
  // The name may itself hold spaces and brackets, so the last bracket is the one that closes it.
  // In "12 (node) Z 1" it is at index 8 and the state letter at index 10; the size check keeps a
  // cut-off line from being read past its end.
  const auto close = text.rfind(')');
  return close != std::string::npos && text.size() > close + 2 && text[close + 2] == 'Z';
}

// How long a test waits for what must happen (a Node start, a process's end): a bound for a fault
// only, long enough for a loaded machine. A wait that must end early is shown to end well before a
// limit this long, never measured against a short one.
constexpr auto kMustHappen = 60s;

// Polls every 10 ms. The condition is tested before the clock, so it is tried at least once even
// with a limit of zero, and a true result wins over a limit that has just passed.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = kMustHappen) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

class LensferryRuntimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep tests that run side by side out of each other's
    // folders.
    root_ = fs::temp_directory_path() / ("sv-camera-" + std::to_string(getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    install_fake_runtime(root_ / "app");
    // An output file stream creates no folders, so this one must exist before behave() writes into
    // it.
    fs::create_directories(runtime_data());
  }
  void TearDown() override {
    // The runtime goes before its folders do, since it works in them and the config callbacks read
    // root_.
    camera_.reset();
    fs::remove_all(root_);
  }

  fs::path runtime_data() const { return root_ / "data" / "lensferry"; }
  // The temporary stream is closed at the end of the statement, so the file is complete before a
  // later ensure() starts a process that reads it.
  void behave(const Json& behaviour) { std::ofstream(runtime_data() / "behaviour.json") << behaviour.dump(); }
  // Each call makes a new supervisor and destroys the one before it, so references from earlier
  // calls become invalid. The new one is built before the old one goes; the loops below therefore
  // reset camera_ themselves at the end of each case.
  BundledLensferry& camera(std::chrono::milliseconds ready = kMustHappen, std::chrono::milliseconds stop = 1s) {
    CameraRuntimeConfig c;
    c.resource_dir = [this]() -> shell::Result<fs::path> { return root_ / "app"; };
    c.data_dir = [this]() -> shell::Result<fs::path> { return root_ / "data"; };
    c.ready_wait = ready;
    c.stop_wait = stop;
    camera_ = std::make_unique<BundledLensferry>(c);
    return *camera_;
  }
  // What the stand-in wrote about itself, in order.
  std::vector<Json> events() const {
    // The file is read afresh on each call, so a test can poll it while the runtime is still
    // writing. If there is no file yet, the list is empty.
    std::vector<Json> out;
    std::ifstream in(runtime_data() / "events.jsonl");
    for (std::string line; std::getline(in, line);) out.push_back(Json::parse(line));
    return out;
  }
  std::vector<Json> events(const std::string& kind) const {
    std::vector<Json> out;
    for (auto& e : events())
      if (e["event"] == kind) out.push_back(e);
    return out;
  }
  bool has_event(const std::string& kind) const { return !events(kind).empty(); }

  fs::path root_;
  std::unique_ptr<BundledLensferry> camera_;
};

TEST_F(LensferryRuntimeTest, TheReadinessLineIsFoundAmongOtherOutput) {
  struct Case {
    const char* name;
    Json behaviour;
  };
  const Json record_with_extra = {{"address", "http://127.0.0.1:4321"}, {"token", "t0ken"}, {"sony", {{"x", 1}}}};
  // The last case sits on the length limit. The record with an empty token takes 46 bytes, so a
  // token of 8192 - 46 = 8146 characters makes the line exactly 8192 bytes; the carriage return
  // that follows must not count towards it. The earlier cases put noise first, including valid
  // JSON that is no usable record.
  const std::vector<Case> cases = {
      {"other lines first, CR LF",
       {{"before", {"starting", "{\"address\":1}", "[]"}}, {"record", kRecord}, {"crlf", true}}},
      {"a line of 9000 characters first", {{"before", {std::string(9000, 'a')}}, {"record", kRecord}}},
      {"a line that is not UTF-8 first", {{"before", {{{"b64", "gP/+"}}}}, {"record", kRecord}}},
      {"1 MiB without a line feed first", {{"bigLine", 1 << 20}, {"record", kRecord}}},
      {"a record of exactly 8192 bytes",
       {{"record",
         {{"address", "http://127.0.0.1:4321"},
          {"token", std::string(8192 - std::string(R"({"address":"http://127.0.0.1:4321","token":""})").size(), 't')}}},
        {"crlf", true}}},
  };
  for (const auto& c : cases) {
    behave(c.behaviour);
    auto ready = camera().ensure();
    ASSERT_TRUE(ready) << c.name << ": " << ready.error();
    EXPECT_EQ(ready.value(), c.behaviour["record"]) << c.name;
    // Ends this runtime before the next behaviour is written, so that the next case starts a
    // process of its own.
    camera_.reset();
  }
  // A key beyond address and token must come through unchanged, because ensure() hands back the
  // whole record.
  behave({{"record", record_with_extra}});
  auto ready = camera().ensure();
  ASSERT_TRUE(ready) << ready.error();
  EXPECT_EQ(ready.value(), record_with_extra);
}

TEST_F(LensferryRuntimeTest, NoUsableRecordMeansNotReadyAndNoProcessLeft) {
  // Each runtime prints no usable record and then exits on its own: the start is not ready, and it
  // ends with the runtime, long before its ready wait. (A usable record after an unusable line is
  // still found: the readiness test above.)
  struct Case {
    const char* name;
    Json behaviour;
    bool prints;  // prints a line that looks like a record first
  };
  // The long record is one byte over the limit: 8193 - 46 gives a token of 8147 characters. The
  // runtimes that print something stay for another second, so the refusal is of the line itself
  // and not of a process that died before writing it.
  const std::vector<Case> cases = {
      {"token a number", {{"record", {{"address", "http://127.0.0.1:1"}, {"token", 5}}}, {"exitAfterMs", 1000}}, true},
      {"a record line of 8193 bytes",
       {{"record",
         {{"address", "http://127.0.0.1:4321"},
          {"token", std::string(8193 - std::string(R"({"address":"http://127.0.0.1:4321","token":""})").size(), 't')}}},
        {"exitAfterMs", 1000}},
       true},
      {"exits at once", {{"record", nullptr}, {"exitAfterMs", 0}}, false},
  };
  for (const auto& c : cases) {
    // Clears the launches of the case before, so that the count below is this case's own.
    fs::remove(runtime_data() / "events.jsonl");
    behave(c.behaviour);
    const auto start = std::chrono::steady_clock::now();
    auto ready = camera(kMustHappen).ensure();
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(ready) << c.name;
    EXPECT_EQ(ready.error(), kNotReady) << c.name;
    // Half the ready wait is 30 s. Ending below that shows that the start gave up when the runtime
    // exited and did not sit out its limit.
    EXPECT_LT(took, kMustHappen / 2) << c.name;
    if (c.prints) EXPECT_TRUE(has_event("drained")) << c.name << ": the line was printed before the exit";
    auto launches = events("launch");
    ASSERT_EQ(launches.size(), 1u) << c.name;
    // Checked once and without polling: the process has to be gone by the time ensure() returns.
    EXPECT_TRUE(gone(launches[0]["pid"].get<pid_t>())) << c.name;
    camera_.reset();
  }
}

TEST_F(LensferryRuntimeTest, TheRuntimeStartsWithItsArgumentsAndWithoutTheFiveVariables) {
  for (const char* name :
       {"NODE_OPTIONS", "NODE_PATH", "LENSFERRY_GPHOTO2", "LENSFERRY_GPHOTO_HELPER", "LFSD_AUTH_TOKEN"})
    setenv(name, "from-the-program", 1);
  // Replaces the value set in the loop with one that makes Node fail at its start, so a leak of
  // this variable would also break the launch itself.
  setenv("NODE_OPTIONS", "--require=/nonexistent.js", 1);
  // Shows that the rest of the environment is still passed on and that the child does not simply
  // get an empty one.
  setenv("FAKE_RUNTIME_MARKER", "kept", 1);
  behave({{"record", kRecord}});
  auto ready = camera().ensure();
  // The variables are removed before the first assertion, because a failed ASSERT leaves the test
  // at once and would let them reach later tests in this process.
  for (const char* name : {"NODE_OPTIONS", "NODE_PATH", "LENSFERRY_GPHOTO2", "LENSFERRY_GPHOTO_HELPER",
                           "LFSD_AUTH_TOKEN", "FAKE_RUNTIME_MARKER"})
    unsetenv(name);
  ASSERT_TRUE(ready) << ready.error();
  auto launch = events("launch").at(0);
  EXPECT_EQ(launch["env"], Json::object());
  EXPECT_EQ(launch["marker"], "kept");
  EXPECT_EQ(launch["argv"],
            Json::array({(root_ / "app" / "lensferry" / "launcher.mjs").string(), runtime_data().string()}));
  // Both sides are resolved first, since the temporary folder may be reached through a symbolic
  // link while the child reports the real path.
  EXPECT_EQ(fs::canonical(launch["cwd"].get<std::string>()), fs::canonical(root_ / "app" / "lensferry"));
}

TEST_F(LensferryRuntimeTest, ARunningRuntimeIsReusedAndOneThatExitedIsReplaced) {
  behave({{"record", kRecord}});
  auto& c = camera();
  auto first = c.ensure();
  ASSERT_TRUE(first);
  // Kept to tell reuse from replacement: the same pid and a single launch mean reuse, while a new
  // pid and a second launch mean a restart.
  const pid_t pid = *c.pid();
  EXPECT_EQ(c.ensure().value(), kRecord);
  EXPECT_EQ(*c.pid(), pid);
  EXPECT_EQ(events("launch").size(), 1u);

  // The placeholder is exchanged for the real token only if the address equals the record's
  // exactly; a trailing slash is already a different address. A caller's own token comes back as
  // it is, whatever the address and whether or not a runtime is up.
  auto token = c.service_token("http://127.0.0.1:4321", kBuiltinTokenPlaceholder);
  ASSERT_TRUE(token);
  EXPECT_EQ(token.value(), "t0ken");
  EXPECT_EQ(c.service_token("http://127.0.0.1:4321/", kBuiltinTokenPlaceholder).error(),
            "The built-in camera service moved. Reconnect camera controls.");
  EXPECT_EQ(c.service_token("http://elsewhere", "own token").value(), "own token");

  // SIGKILL leaves the runtime no chance to say goodbye. The supervisor notices the exit in its
  // own time, hence the polling until the lookup fails.
  kill(pid, SIGKILL);
  ASSERT_TRUE(eventually([&] { return !c.service_token("http://127.0.0.1:4321", kBuiltinTokenPlaceholder); }));
  EXPECT_EQ(c.service_token("http://127.0.0.1:4321", kBuiltinTokenPlaceholder).error(),
            "The built-in camera service is not running. Reopen camera settings.");
  EXPECT_EQ(c.service_token("http://127.0.0.1:4321", "own token").value(), "own token");

  // The replacement reports another address, so a caller that still holds the old one is told that
  // the service moved, not that it is down.
  const Json moved = {{"address", "http://127.0.0.1:5555"}, {"token", "other"}};
  behave({{"record", moved}});
  EXPECT_EQ(c.ensure().value(), moved);
  EXPECT_NE(*c.pid(), pid);
  EXPECT_EQ(events("launch").size(), 2u);
  EXPECT_EQ(c.service_token("http://127.0.0.1:4321", kBuiltinTokenPlaceholder).error(),
            "The built-in camera service moved. Reconnect camera controls.");
  // What is handed out carries the placeholder in place of the real token "other", and a null sony
  // entry when the record has none.
  EXPECT_EQ(builtin_service_info(c).value(),
            (Json{{"address", "http://127.0.0.1:5555"}, {"token", kBuiltinTokenPlaceholder}, {"sony", nullptr}}));
}

TEST_F(LensferryRuntimeTest, CallersAtOnceShareOneLaunchAndItsOutcome) {
  struct Case {
    const char* name;
    Json behaviour;
    bool ok;
  };
  // The 300 ms hold the start open long enough for the other callers to arrive while it is still
  // undecided.
  const std::vector<Case> cases = {
      {"a start that succeeds", {{"record", kRecord}, {"delayMs", 300}}, true},
      {"a start that fails", {{"record", nullptr}, {"exitAfterMs", 300}}, false},
  };
  for (const auto& c : cases) {
    fs::remove(runtime_data() / "events.jsonl");
    behave(c.behaviour);
    auto& camera_now = camera();
    std::vector<std::future<shell::Result<Json>>> callers;
    // The async policy gives each caller a thread of its own. Without it the calls could be
    // deferred and run one after another inside get(), and nothing would be shared.
    for (int i = 0; i < 4; ++i) callers.push_back(std::async(std::launch::async, [&] { return camera_now.ensure(); }));
    for (auto& f : callers) {
      auto r = f.get();
      EXPECT_EQ(r.ok(), c.ok) << c.name;
      if (r)
        EXPECT_EQ(r.value(), kRecord) << c.name;
      else
        EXPECT_EQ(r.error(), kNotReady) << c.name;
    }
    // This holds for the failed start too: callers that waited take over its error and do not each
    // launch a runtime again.
    EXPECT_EQ(events("launch").size(), 1u) << c.name;
    camera_.reset();
  }
}

TEST_F(LensferryRuntimeTest, ThePlaceholderWaitsForAStartInProgress) {
  behave({{"record", kRecord}, {"delayMs", 400}});
  auto& c = camera();
  auto starting = std::async(std::launch::async, [&] { return c.ensure(); });
  // From the launch event there are about 400 ms until the record is printed. The lookup made in
  // that gap must wait for the outcome and not report that the service is not running.
  ASSERT_TRUE(eventually([&] { return has_event("launch"); }));
  auto token = c.service_token("http://127.0.0.1:4321", kBuiltinTokenPlaceholder);
  ASSERT_TRUE(token) << token.error();
  EXPECT_EQ(token.value(), "t0ken");
  EXPECT_TRUE(starting.get());
}

TEST_F(LensferryRuntimeTest, OutputAfterTheRecordIsDrainedWhateverItHolds) {
  // Two MiB are far more than a pipe holds. If reading stopped after the record, the runtime would
  // block on its output and its drained event would not come.
  behave(
      {{"record", kRecord}, {"after", {{{"b64", "gP/+"}}, std::string(20000, 'z'), "more"}}, {"afterBytes", 2 << 20}});
  auto& c = camera();
  ASSERT_TRUE(c.ensure());
  ASSERT_TRUE(eventually([&] { return has_event("drained"); }));
  EXPECT_EQ(c.pid().has_value(), true);
  // Neither the undecodable line nor the long one may end the runtime or lose the record, so the
  // token lookup has to work as before.
  EXPECT_FALSE(gone(*c.pid()));
  EXPECT_TRUE(c.service_token("http://127.0.0.1:4321", kBuiltinTokenPlaceholder));
}

TEST_F(LensferryRuntimeTest, StopEndsTheRuntimeAndWhatItStarted) {
  struct Case {
    const char* name;
    bool ignores_eof;
  };
  for (const Case& k : {Case{"ends at end of input", false}, Case{"ignores end of input", true}}) {
    fs::remove(runtime_data() / "events.jsonl");
    behave({{"record", kRecord}, {"grandchild", true}, {"ignoreEof", k.ignores_eof}});
    // A runtime that ends at the end of its input is not waited for: its stop wait is long, and the
    // stop ends well before it. One that ignores it is killed once a short stop wait is over.
    const auto stop_wait = k.ignores_eof ? std::chrono::milliseconds(1s) : kMustHappen;
    auto& c = camera(kMustHappen, stop_wait);
    ASSERT_TRUE(c.ensure()) << k.name;
    // ensure() returns on the record, which may come before the grandchild is up, so its event is
    // waited for separately.
    ASSERT_TRUE(eventually([&] { return has_event("grandchild"); })) << k.name;
    // Both pids are taken before the stop, since afterwards pid() is empty.
    const pid_t pid = *c.pid();
    const pid_t grandchild = events("grandchild").at(0)["child"].get<pid_t>();
    const auto start = std::chrono::steady_clock::now();
    stop_builtin_camera(c);
    const auto took = std::chrono::steady_clock::now() - start;
    // The stop closes the runtime's input first, in both cases; killing comes only after the stop
    // wait.
    EXPECT_TRUE(has_event("eof")) << k.name;
    if (k.ignores_eof) {
      // With the 1 s wait the stop takes at least that second, which shows that the runtime was
      // given its time. The one that ends by itself must be done within 30 of its 60 s.
      EXPECT_GE(took, stop_wait) << k.name;
      EXPECT_LT(took, kMustHappen / 2) << k.name;
    } else {
      EXPECT_LT(took, stop_wait / 2) << k.name;
    }
    EXPECT_TRUE(gone(pid)) << k.name;
    EXPECT_TRUE(eventually([&] { return gone(grandchild); })) << k.name;
    EXPECT_FALSE(c.pid().has_value());
    // Nothing starts after the stop.
    EXPECT_EQ(c.ensure().error(), "Camera startup interrupted") << k.name;
    EXPECT_EQ(events("launch").size(), 1u) << k.name;
    camera_.reset();
  }
}

TEST_F(LensferryRuntimeTest, StopEndsAStartInProgressAtOnce) {
  // With no record and no exit, the start would last its whole ready wait if the stop did not
  // break it off.
  behave({{"record", nullptr}, {"grandchild", true}});
  auto& c = camera(kMustHappen, 1s);
  auto starting = std::async(std::launch::async, [&] { return c.ensure(); });
  // The pause lets the first caller begin the launch, so that this one joins a start already in
  // progress.
  auto queued = std::async(std::launch::async, [&] {
    std::this_thread::sleep_for(100ms);
    return c.ensure();
  });
  ASSERT_TRUE(eventually([&] { return has_event("grandchild"); }));
  std::this_thread::sleep_for(150ms);  // the queued caller is waiting too
  const pid_t pid = events("launch").at(0)["pid"].get<pid_t>();
  const auto start = std::chrono::steady_clock::now();
  stop_builtin_camera(c);
  // At once: long before the start's ready wait would have ended.
  EXPECT_LT(std::chrono::steady_clock::now() - start, kMustHappen / 2);
  EXPECT_EQ(starting.get().error(), "Camera startup interrupted");
  EXPECT_EQ(queued.get().error(), "Camera startup interrupted");
  EXPECT_TRUE(gone(pid));
  const pid_t grandchild = events("grandchild").at(0)["child"].get<pid_t>();
  EXPECT_TRUE(eventually([&] { return gone(grandchild); }));
  // The queued caller must not take the broken-off start as a reason to launch one itself.
  EXPECT_EQ(events("launch").size(), 1u);
}

TEST_F(LensferryRuntimeTest, AMissingRuntimeOrDataFolderIsSaid) {
  fs::remove(root_ / "app" / "lensferry" / "launcher.mjs");
  EXPECT_EQ(camera().ensure().error(),
            "The installed app is missing its bundled camera runtime. Reinstall the complete Scrollvane package.");
  // Puts the launcher back, so that the checks below get past the missing-runtime error and reach
  // the folders.
  fs::create_symlink(SV_TEST_FIXTURES "/fake-runtime.mjs", root_ / "app" / "lensferry" / "launcher.mjs");
  CameraRuntimeConfig no_data;
  no_data.resource_dir = [this]() -> shell::Result<fs::path> { return root_ / "app"; };
  no_data.data_dir = []() -> shell::Result<fs::path> { return shell::Error{"Missing application data directory"}; };
  // Built by hand because camera() sets both callbacks to folders that exist. The data folder's
  // own error is passed on word for word.
  BundledLensferry without_data(no_data);
  EXPECT_EQ(without_data.ensure().error(), "Missing application data directory");
  // A copy of the config above, so both folders now fail. The answer shows that resources are
  // asked for first and that their own error "x" is replaced by a fixed message.
  CameraRuntimeConfig no_resources = no_data;
  no_resources.resource_dir = []() -> shell::Result<fs::path> { return shell::Error{"x"}; };
  BundledLensferry without_resources(no_resources);
  EXPECT_EQ(without_resources.ensure().error(), "Missing application resources");
}

}  // namespace
}  // namespace sv
