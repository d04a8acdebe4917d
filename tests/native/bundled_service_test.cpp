// Supervision of the program's own web service against the stand-in that keeps to the service's
// command line (tests/fake-service/standin-service.mjs; its faults set by SV_STANDIN_FAULT): the
// readiness line, the bound on a start, one restart, the end at exit and when the owner is killed.
#include "main/web_service/bundled_service.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "framework/ipc.h"
#include "main/process/child_process.h"
#include "main/web_service/api_base.h"

namespace sv {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using shell::Json;

// Bounds for what never happens when the service keeps to its contract (a Node start, an exit at the
// end of input): reaching one is a failure, never a wait.
constexpr auto kNever = 30s;

// The log lines, with a wait for one.
class Log {
 public:
  // The returned function keeps a raw pointer to this Log, so the Log must outlive whatever holds
  // the sink. The lock lets lines arrive from a thread other than the one running the test.
  std::function<void(const std::string&)> sink() {
    return [this](const std::string& line) {
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.push_back(line);
      changed_.notify_all();
    };
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
  }
  // Lines logged before the call count too, because the predicate is checked before the first
  // sleep. A wait therefore can't miss a line that came early, and lines of an earlier case have
  // to be cleared first.
  bool wait_for(const std::string& part) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kNever, [&] { return find(part) >= 0; });
  }
  int count(const std::string& part) {
    std::lock_guard<std::mutex> lock(mutex_);
    int n = 0;
    // Counts lines, not occurrences: a line that holds the part twice adds one.
    for (const auto& l : lines_) n += l.find(part) != std::string::npos;
    return n;
  }
  // The pids of the children started, from the "starting" lines.
  std::vector<pid_t> started() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<pid_t> out;
    // A "starting" line is recognised by its prefix. The number begins five characters after the
    // start of the last "(pid ", and stoi stops at the first character that is not a digit.
    for (const auto& l : lines_)
      if (l.rfind("[service] starting on ", 0) == 0) out.push_back(std::stoi(l.substr(l.rfind("(pid ") + 5)));
    return out;
  }
  std::string text() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string out;
    for (const auto& l : lines_) out += l + "\n";
    return out;
  }

 private:
  // Takes no lock itself: the caller must hold mutex_, as the predicate in wait_for does. Gives
  // the index of the first match, or -1.
  int find(const std::string& part) const {
    for (std::size_t i = 0; i < lines_.size(); ++i)
      if (lines_[i].find(part) != std::string::npos) return static_cast<int>(i);
    return -1;
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
};

// The failure of a result, or a text that says it was none.
std::string failure(const shell::Result<std::string>& r) { return r ? "(no failure: " + r.value() + ")" : r.error(); }

// Waits until the process is gone (or a zombie nobody reaps); false after the bound.
bool ends(pid_t pid) {
  // A pidfd becomes readable when its process ends, whether or not anyone reaps it. It also works
  // for a process that is not a child of the caller, where waitpid would fail.
  const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return true;  // already gone
  pollfd p{fd, POLLIN, 0};
  const int n = poll(&p, 1, static_cast<int>(std::chrono::milliseconds(kNever).count()));
  close(fd);
  return n == 1;
}

class BundledServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pid and the test name keep tests that run at the same time out of each other's
    // directory. The removal below clears what an earlier process with the same pid may have left.
    root_ = fs::temp_directory_path() / ("sv-service-" + std::to_string(getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
  }
  void TearDown() override {
    // The service goes first, so that its directory is not removed while the object still exists.
    service_.reset();
    fs::remove_all(root_);
  }

  fs::path data() const { return root_ / "data" / "service"; }
  // Replaces the service of an earlier call, so a reference returned before is dangling after the
  // next call or after service_.reset(). The waits default to kNever so that a slow machine does
  // not turn into a failure; only a test about the start's bound passes a shorter one.
  BundledService& service(const std::string& fault = "", std::chrono::milliseconds ready = kNever) {
    ServiceConfig c;
    c.program = fs::path(SV_TEST_STANDIN_SERVICE);
    c.data_dir = data();
    c.ready_wait = ready;
    c.stop_wait = kNever;
    // Drops a fault inherited from the test's own environment, so that a service asked for without
    // a fault really runs without one.
    c.environment = environment_without({"SV_STANDIN_FAULT"});
    if (!fault.empty()) c.environment.push_back("SV_STANDIN_FAULT=" + fault);
    c.log = log_.sink();
    service_ = std::make_unique<BundledService>(c);
    return *service_;
  }
  // What the stand-in wrote about itself, in order.
  std::vector<Json> events() const {
    std::vector<Json> out;
    // A file that does not exist yet gives an empty list, since the first getline fails. That way
    // a count of zero events needs no special case.
    std::ifstream in(data() / "standin-events.jsonl");
    for (std::string line; std::getline(in, line);) out.push_back(Json::parse(line));
    return out;
  }
  std::vector<Json> events(const std::string& kind) const {
    std::vector<Json> out;
    for (auto& e : events())
      if (e.at("event") == kind) out.push_back(e);
    return out;
  }

  // The order matters: members are destroyed in reverse, so service_ goes before log_, which its
  // sink points into.
  fs::path root_;
  Log log_;
  std::unique_ptr<BundledService> service_;
};

TEST(ReadyBase, OnlyTheExactLineForTheHostAskedFor) {
  EXPECT_EQ(ready_base("listening http://127.0.0.1:4321", "127.0.0.1"), "http://127.0.0.1:4321");
  EXPECT_EQ(ready_base("listening http://127.0.0.1:65535", "127.0.0.1"), "http://127.0.0.1:65535");
  for (const char* line :
       {"listening http://127.0.0.1:0", "listening http://127.0.0.1:65536", "listening http://127.0.0.1:08",
        "listening http://127.0.0.1:", "listening http://127.0.0.1", "listening http://127.0.0.1:80 ",
        "listening http://127.0.0.1:80/x", "listening http://0.0.0.0:80", "listening http://127.0.0.10:80",
        "listening https://127.0.0.1:80", "Listening http://127.0.0.1:80", "listening on port 80", "",
        " listening http://127.0.0.1:80"})
    EXPECT_EQ(ready_base(line, "127.0.0.1"), std::nullopt) << line;
}

// The order of precedence shown here is KV_API_BASE, then the configured address, then the
// program's own service. The variable is process-wide, so it is unset at the start and again
// before the end to keep it from other tests.
TEST(ApiBase, AnOutsideServiceWinsOverTheOwnOne) {
  unsetenv("KV_API_BASE");
  BundledService idle(ServiceConfig{});
  EXPECT_EQ(resolve_api_base("https://svc.example", &idle).value(), "https://svc.example");
  EXPECT_FALSE(uses_own_service("https://svc.example"));
  EXPECT_TRUE(uses_own_service(""));
  EXPECT_EQ(failure(resolve_api_base("", nullptr)), kNoWebService);
  EXPECT_EQ(failure(resolve_api_base("", &idle)), kServiceNotStarted);  // never started
  setenv("KV_API_BASE", "http://127.0.0.1:8123/x", 1);
  EXPECT_FALSE(uses_own_service(""));
  EXPECT_EQ(resolve_api_base("", &idle).value(), "http://127.0.0.1:8123/x");
  EXPECT_EQ(resolve_api_base("https://svc.example", nullptr).value(), "http://127.0.0.1:8123/x");
  setenv("KV_API_BASE", "", 1);  // set but empty: taken as it is
  EXPECT_EQ(resolve_api_base("", &idle).value(), "");
  unsetenv("KV_API_BASE");
  EXPECT_EQ(ServiceConfig{}.ready_wait, 5s);
}

TEST_F(BundledServiceTest, StartsOnAFreePortAnswersAndEndsAtItsEndOfInput) {
  BundledService& s = service("ignore-term");  // so only the end of its input can end it cleanly
  s.start();
  auto base = s.base();
  ASSERT_TRUE(base) << base.error() << "\n" << log_.text();
  ASSERT_EQ(base.value().rfind("http://127.0.0.1:", 0), 0u) << base.value();
  const auto launch = events("launch");
  ASSERT_EQ(launch.size(), 1u);
  EXPECT_EQ(log_.started(), std::vector<pid_t>{launch[0].at("pid").get<pid_t>()});
  // Port 0 lets the system choose a free port. The real number is known only from the ready event,
  // which the next check compares with the base.
  EXPECT_EQ(launch[0].at("argv"),
            Json::array({"--listen", "127.0.0.1:0", "--data", data().string(), "--exit-with-stdin"}));
  EXPECT_EQ(base.value(), "http://127.0.0.1:" + std::to_string(events("ready").at(0).at("port").get<int>()));
  EXPECT_EQ(s.state().pid, launch[0].at("pid").get<pid_t>());
  // The mask leaves the nine permission bits, which must be 0700: the owner alone may enter the
  // data directory.
  EXPECT_EQ(fs::status(data()).permissions() & fs::perms::all, fs::perms::owner_all);

  httplib::Client client(base.value());
  auto me = client.Get("/api/auth/me");
  ASSERT_TRUE(me);
  EXPECT_EQ(me->status, 200);

  s.stop();
  EXPECT_EQ(s.state().phase, ServicePhase::kStopped);
  EXPECT_EQ(events("eof").size(), 1u);
  EXPECT_EQ(log_.count("[service] stopped (exit code 0)"), 1) << log_.text();
  // After a stop the old address is no longer handed out; the caller gets the closing sentence
  // instead.
  EXPECT_EQ(failure(s.base()), kServiceClosing);
}

TEST_F(BundledServiceTest, AStartWithoutItsLineFailsWithTheSentenceAndIsNotRepeated) {
  struct Case {
    std::string fault;
    std::chrono::milliseconds ready;
    std::string logged;
  };
  // Only the first case has to run its bound out, so it gets 300 ms. The others keep kNever, which
  // shows that a wrong line or an early exit fails the start by itself and not through the
  // timeout.
  const std::vector<Case> cases = {
      {"never-ready", 300ms, "did not start: it did not announce its address within 300 ms"},
      {"wrong-line", kNever, "did not start: it announced \"listening on port "},
      {"exit-early", kNever, "did not start: it ended before it was ready (exit code 1)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    // The cases share one directory and one log. Both are emptied so that the pids and lines
    // checked below belong to this case alone.
    fs::remove_all(root_);
    log_.clear();
    BundledService& s = service(c.fault, c.ready);
    s.start();
    EXPECT_EQ(failure(s.base()), kServiceNotStarted);
    EXPECT_EQ(s.state().phase, ServicePhase::kFailed);
    // Waiting for the line keeps the test independent of whether it is logged before or after
    // base() fails.
    EXPECT_TRUE(log_.wait_for(c.logged)) << log_.text();
    const auto started = log_.started();
    ASSERT_EQ(started.size(), 1u) << log_.text();
    EXPECT_TRUE(ends(started[0]));
    // The service is destroyed before the log is compared again, so a late second start would
    // still show up as an extra pid.
    service_.reset();
    EXPECT_EQ(log_.started(), started) << "not started again";
  }
}

TEST_F(BundledServiceTest, AMissingProgramSaysSo) {
  ServiceConfig c;
  c.program = root_ / "nowhere" / kServiceProgram;
  c.data_dir = data();
  c.log = log_.sink();
  BundledService s(c);
  s.start();
  EXPECT_EQ(failure(s.base()), kServiceMissing);
  EXPECT_EQ(failure(s.base_now()), kServiceMissing);
}

TEST_F(BundledServiceTest, AChildThatDiesIsRestartedOnceOnItsPort) {
  BundledService& s = service("die-once");
  s.start();
  // Wait for the restart first: a base() asked for earlier could describe the child that is about
  // to die.
  ASSERT_TRUE(log_.wait_for("[service] restarted at ")) << log_.text();
  auto base = s.base();
  ASSERT_TRUE(base) << base.error();
  const auto launch = events("launch");
  ASSERT_EQ(launch.size(), 2u);
  // The first ready event belongs to the child that died. The second launch must name that port in
  // place of 0, so an address handed out before the death stays valid.
  const int port = events("ready").at(0).at("port").get<int>();
  EXPECT_EQ(launch[1].at("argv").at(1), "127.0.0.1:" + std::to_string(port));
  EXPECT_EQ(base.value(), "http://127.0.0.1:" + std::to_string(port));
  EXPECT_EQ(log_.count("ended unexpectedly (exit code 3); restarting"), 1) << log_.text();
  EXPECT_EQ(s.state().restarts, 1);
  httplib::Client client(base.value());
  auto me = client.Get("/api/auth/me");
  ASSERT_TRUE(me);
  EXPECT_EQ(me->status, 200);
}

TEST_F(BundledServiceTest, ASecondDeathIsFinal) {
  BundledService& s = service("die-always");
  s.start();
  ASSERT_TRUE(log_.wait_for("ended again (exit code 3); not restarted")) << log_.text();
  EXPECT_EQ(failure(s.base()), kServiceGone);
  EXPECT_EQ(log_.started().size(), 2u);
  EXPECT_EQ(events("launch").size(), 2u);
  // The final line says "not restarted", which does not contain "restarting", so this counts the
  // one real restart.
  EXPECT_EQ(log_.count("restarting"), 1);
}

// The owner killed: the child sees the end of its input and leaves on its own.
TEST_F(BundledServiceTest, NoOrphanWhenTheOwnerIsKilled) {
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  // SetUp ran before the fork, so both processes have the same root_ and the parent can read the
  // events of a service started by the other.
  const pid_t owner = fork();
  ASSERT_GE(owner, 0);
  if (owner == 0) {
    close(report[0]);
    BundledService& s = service();
    s.start();
    // A failed start reports pid 0, which the parent's ASSERT_GT turns into a failure.
    pid_t child = s.base() ? s.state().pid.value_or(0) : 0;
    [[maybe_unused]] auto n = write(report[1], &child, sizeof child);
    // The owner never returns from here, so no destructor stops the service in an orderly way;
    // only the kill ends it.
    for (;;) pause();
  }
  // With the parent's write end closed, an owner that dies before reporting makes the read return
  // 0 instead of blocking.
  close(report[1]);
  // Covers the early returns of the ASSERT lines too. A second SIGKILL after the one below does no
  // harm, since the owner stays unreaped, and its pid taken, until this waitpid.
  struct Reap {
    pid_t pid;
    ~Reap() {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  } reap{owner};
  pid_t child = 0;
  ASSERT_EQ(read(report[0], &child, sizeof child), static_cast<ssize_t>(sizeof child));
  close(report[0]);
  ASSERT_GT(child, 0);
  // Opened while the owner still lives, so that the descriptor refers to this very child even if
  // its pid is used again later.
  const int watch = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
  ASSERT_GE(watch, 0);
  kill(owner, SIGKILL);
  pollfd p{watch, POLLIN, 0};
  const bool ended = poll(&p, 1, static_cast<int>(std::chrono::milliseconds(kNever).count())) == 1;
  EXPECT_TRUE(ended) << "the child outlived its owner";
  if (!ended) kill(child, SIGKILL);  // so that it cannot hold the test's output open
  close(watch);
  EXPECT_EQ(events("eof").size(), 1u);
}

// A child gets its standard input, output and error and nothing else of ours.
TEST(ChildProcessFds, OnlyTheStandardThree) {
  const int leaked = dup(STDERR_FILENO);  // a descriptor without close-on-exec, as the web view leaves
  ASSERT_GE(leaked, 3);
  ChildSpec spec;
  spec.program = "/bin/sh";
  spec.args = {"-c", "ls /proc/$$/fd"};
  spec.environment = environment_without({});
  auto child = ChildProcess::spawn(spec);
  ASSERT_TRUE(child);
  UniqueFd out = child.value().take_output();
  std::string text;
  char buf[256];
  // Reads until the last writer closes the pipe, so the listing is complete before the child is
  // reaped.
  for (ssize_t n; (n = read(out.get(), buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  child.value().terminate_and_reap();
  close(leaked);
  EXPECT_EQ(text, "0\n1\n2\n");
}

}  // namespace
}  // namespace sv
