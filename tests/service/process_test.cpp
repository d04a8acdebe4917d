// The executable as the program and a user start it: its one output line, its exit codes, its ends
// (a signal, the end of its standard input), https, and answered saves surviving a SIGKILL.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support.h"

// Passed to the child so that it runs with the test's own environment.
extern char** environ;

namespace sv::service::test {
namespace {

// The service as a child with pipes on its standard input and output.
class Child {
 public:
  // Returns as soon as the process is started, not when it is ready; reading first_line() is how a
  // caller waits for that.
  explicit Child(std::vector<std::string> args) {
    int in[2], out[2], err[2];
    // Close-on-exec keeps the test's pipe ends out of the child. If it inherited the writing end
    // of its own input, it would never see that input end. The copies made by dup2 below do not
    // carry the flag and stay open.
    EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(err, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    args.insert(args.begin(), SV_SERVICE_BIN);
    // Points into the strings of args, so it is filled only after the program name was inserted,
    // which may move them.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    EXPECT_EQ(posix_spawn(&pid_, SV_SERVICE_BIN, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // The child has its own copies now. Keeping the writing ends open here would leave reads of
    // its output waiting after it exited.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    stdin_ = in[1];
    stdout_ = out[0];
    stderr_ = err[0];
  }
  ~Child() {
    // A test that stops early must not leave a service running, and waiting after the kill also
    // clears the dead process.
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      wait();
    }
    for (int fd : {stdin_, stdout_, stderr_}) {
      if (fd >= 0) close(fd);
    }
  }

  // The first line of standard output ("" when it ends without one).
  std::string first_line() {
    // Reads one byte at a time so that nothing after the line is taken, and blocks until a line or
    // the end of output comes.
    std::string line;
    char c;
    while (read(stdout_, &c, 1) == 1 && c != '\n') line += c;
    return line;
  }
  // Reads to the end, so it returns once the child's error output is closed; call it for a child
  // that is about to exit.
  std::string error_output() {
    std::string text;
    char buf[512];
    ssize_t n;
    while ((n = read(stderr_, buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
    return text;
  }
  void close_stdin() {
    close(stdin_);
    // Keeps the destructor from closing the same number again, which could by then belong to
    // another file.
    stdin_ = -1;
  }
  void signal(int sig) { kill(pid_, sig); }
  // The exit status as waitpid gives it.
  int wait() {
    int status = 0;
    waitpid(pid_, &status, 0);
    // Tells the destructor that the process is gone and its id may be reused, so it must not be
    // signalled.
    exited_ = true;
    return status;
  }

 private:
  pid_t pid_ = -1;
  bool exited_ = false;
  int stdin_ = -1, stdout_ = -1, stderr_ = -1;
};

// The whole line has to fit, so extra text gives -1, as does the empty line of a service that
// failed to start.
int port_of(const std::string& line) {
  std::smatch m;
  const std::regex form(R"(^listening https?://127\.0\.0\.1:(\d+)$)");
  return std::regex_match(line, m, form) ? std::stoi(m[1]) : -1;
}

// -1 when a signal ended the process, which no real exit code can be.
int exit_code(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

struct Running {
  // Declared before port because members are initialised in this order, and port is read from the
  // child's first line. Once that line is there, clients can connect.
  Child child;
  int port;
  explicit Running(const std::filesystem::path& data, std::vector<std::string> more = {})
      : child([&] {
          std::vector<std::string> a = {"--listen", "127.0.0.1:0", "--data", data.string()};
          a.insert(a.end(), more.begin(), more.end());
          return a;
        }()),
        port(port_of(child.first_line())) {}
  httplib::Client client() const { return httplib::Client("127.0.0.1", port); }
};

TEST(ServiceProcess, ExitCodesForABadCommandLineAPortInUseAndAFolderThatCannotBeMade) {
  TempDir dir;
  Child bad({"--listen", "nowhere", "--data", dir.path().string()});
  // Empty means that output ended without a line, so a refused start never claims to be listening.
  EXPECT_EQ(bad.first_line(), "");
  EXPECT_NE(bad.error_output().find("ADDR:PORT"), std::string::npos);
  // 2 is for a bad command line; the two failures below, met while starting, give 1.
  EXPECT_EQ(exit_code(bad.wait()), 2);

  Running first(dir.path() / "a");
  ASSERT_GT(first.port, 0);
  // Has a data folder of its own, so the port held by the first service is the only conflict.
  Child second({"--listen", "127.0.0.1:" + std::to_string(first.port), "--data", (dir.path() / "b").string()});
  EXPECT_EQ(second.first_line(), "");
  EXPECT_NE(second.error_output().find("cannot listen"), std::string::npos);
  EXPECT_EQ(exit_code(second.wait()), 1);

  // A plain file in the path makes creating a folder beneath it fail.
  std::ofstream(dir.path() / "file") << "x";
  Child nowhere({"--listen", "127.0.0.1:0", "--data", (dir.path() / "file" / "sub").string()});
  EXPECT_NE(nowhere.error_output().find("cannot create the data folder"), std::string::npos);
  EXPECT_EQ(exit_code(nowhere.wait()), 1);
}

TEST(ServiceProcess, SignalsAndTheEndOfStandardInputEndItCleanly) {
  TempDir dir;
  for (const char* how : {"SIGTERM", "SIGINT", "stdin"}) {
    const bool by_stdin = std::string(how) == "stdin";
    // All three rounds use the same folder, so the later ones also start on the store that an
    // earlier end left behind.
    Running svc(dir.path() / "data",
                by_stdin ? std::vector<std::string>{"--exit-with-stdin"} : std::vector<std::string>{});
    ASSERT_GT(svc.port, 0) << how;
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "data" / kStoreFile)) << how;
    // A kept-alive connection is open when the end comes.
    httplib::Client c = svc.client();
    c.set_keep_alive(true);
    // 401 is the expected answer without a login; it shows that the connection is really in use.
    EXPECT_EQ(c.Get("/api/auth/me")->status, 401) << how;
    if (by_stdin) {
      svc.child.close_stdin();
    } else {
      svc.child.signal(std::string(how) == "SIGTERM" ? SIGTERM : SIGINT);
    }
    const int status = svc.child.wait();
    // Code 0 means the service handled the signal and left by itself; dying from it would give -1.
    EXPECT_EQ(exit_code(status), 0) << how;
  }
}

TEST(ServiceProcess, AnsweredSavesSurviveASigkill) {
  TempDir dir;
  std::string key;
  std::vector<std::string> answered;
  {
    Running svc(dir.path());
    ASSERT_GT(svc.port, 0);
    auto c = svc.client();
    ASSERT_EQ(
        c.Post("/api/auth/signup", R"({"email":"k@example.test","password":"long enough password","consent":true})",
               "application/json")
            ->status,
        201);
    auto in = c.Post("/api/auth/device-login", R"({"email":"k@example.test","password":"long enough password"})",
                     "application/json");
    key = Json::parse(in->body)["key"];
    // Saves from four clients at once; the kill comes right after the 40th answer, with others in flight.
    std::mutex mutex;
    std::vector<std::thread> clients;
    // Shared by the four clients. Together they could send 120 saves, well past the 40 that
    // trigger the kill.
    std::atomic<int> count = 0;
    for (int t = 0; t < 4; ++t) {
      clients.emplace_back([&, t] {
        auto mine = svc.client();
        for (int i = 0; i < 30; ++i) {
          const std::string id = "kill-" + std::to_string(t) + "-" + std::to_string(1000 + i);
          Json body{{"id", id}, {"name", id}, {"body", "{}"}, {"base_revision", 0}};
          auto r = mine.Post("/api/scripts", {{"Authorization", "Bearer " + key}}, body.dump(), "application/json");
          // After the kill requests fail and the client stops. A save without an answer was not
          // promised, so it is not recorded.
          if (!r || r->status != 200) return;
          {
            std::lock_guard lock(mutex);
            answered.push_back(id);
          }
          // Counted after the id is recorded, so at 40 at least 40 ids are in the list. Exactly
          // one client sees the value 40, so the signal is sent once.
          if (++count == 40) svc.child.signal(SIGKILL);
        }
      });
    }
    for (auto& t : clients) t.join();
    // Confirms that the signal ended it, not an orderly exit that could have saved things on the
    // way out.
    EXPECT_TRUE(WIFSIGNALED(svc.child.wait()));
  }
  ASSERT_GE(answered.size(), 40u);
  Running again(dir.path());
  ASSERT_GT(again.port, 0);
  std::set<std::string> stored;
  std::int64_t since = 0;
  // Reads page by page, each starting from the cursor of the one before, until the service says
  // there are no more.
  for (;;) {
    auto r = again.client().Get("/api/scripts?since=" + std::to_string(since), {{"Authorization", "Bearer " + key}});
    ASSERT_TRUE(r);
    Json page = Json::parse(r->body);
    for (const auto& row : page["scripts"]) stored.insert(row["id"].get<std::string>());
    since = page["cursor"];
    if (!page["has_more"]) break;
  }
  // Checked in one direction only: saves cut off before their answer may or may not be stored.
  for (const auto& id : answered) EXPECT_TRUE(stored.count(id)) << id << " was answered and is gone";
}

TEST(ServiceProcess, ServesHttpsWithACertificate) {
  TempDir dir;
  const std::string fixtures = SV_TEST_FIXTURES "/service/";
  Running svc(dir.path(), {"--tls-cert", fixtures + "cert.pem", "--tls-key", fixtures + "key.pem"});
  ASSERT_GT(svc.port, 0);
  httplib::SSLClient c("127.0.0.1", svc.port);
  // The test certificate is its own authority here, so verification can stay switched on.
  c.set_ca_cert_path((fixtures + "cert.pem").c_str());
  c.enable_server_certificate_verification(true);
  auto r = c.Get("/api/auth/me");
  ASSERT_TRUE(r) << httplib::to_string(r.error());
  EXPECT_EQ(r->status, 401);
  // Plain http to the same port gets no answer.
  EXPECT_FALSE(svc.client().Get("/api/auth/me"));

  // Names an existing file that is not a certificate, so the failure lies in its content and not
  // in a missing path.
  Child broken({"--listen", "127.0.0.1:0", "--data", dir.path().string(), "--tls-cert", fixtures + "make.sh",
                "--tls-key", fixtures + "key.pem"});
  EXPECT_NE(broken.error_output().find("TLS certificate"), std::string::npos);
  EXPECT_EQ(exit_code(broken.wait()), 1);
}

}  // namespace
}  // namespace sv::service::test
