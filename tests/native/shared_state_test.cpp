// The shared HTTP client, the state slots and their poisoning, and the bridge's byte frames.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "framework/bridge.h"
#include "framework/byte_channel.h"
#include "main/app_paths.h"
#include "main/app_state.h"
#include "main/big_stack_thread.h"

namespace sv {
namespace {

// A one-thread HTTP server on 127.0.0.1 that answers `count` requests and records them.
class TinyServer {
 public:
  // The kernel picks the port, as sin_port is zero. The thread ends after exactly `count`
  // connections and accept has no time limit, so a test must send that many requests or finish()
  // will wait without end.
  explicit TinyServer(int count) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(fd_, 4);
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this, count] {
      for (int i = 0; i < count; ++i) serve_one(i);
    });
  }
  ~TinyServer() { finish(); }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  // Waits for the server to answer all its requests; returns what it received.
  std::vector<std::string> finish() {
    // The joinable and descriptor checks allow a second call, which happens when a test calls
    // finish() and the destructor then does too. After the join no other thread touches requests_,
    // so it needs no lock.
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    return requests_;
  }

 private:
  // Serves one request per connection; "Connection: close" makes the client open a new one for the
  // next request, which the next accept then takes.
  void serve_one(int i) {
    int c = accept(fd_, nullptr, nullptr);
    std::string req;
    char buf[4096];
    // Reading stops at the blank line after the headers, so a record may lack the body. Tests
    // should rely only on the request line and headers.
    while (req.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = read(c, buf, sizeof buf);
      if (n <= 0) break;
      req.append(buf, n);
    }
    requests_.push_back(req);
    std::string body = "answer " + std::to_string(i);
    // Only the first answer sets the cookie, so a Cookie header in the second request can come
    // only from what the client itself kept.
    std::string resp = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nX-Extra: yes\r\n" +
                       std::string(i == 0 ? "Set-Cookie: session=abc; Path=/\r\n" : "") +
                       "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    (void)!write(c, resp.data(), resp.size());
    close(c);
  }
  std::vector<std::string> requests_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// Both requests go through the same client object, since the point is the state it keeps between
// them: the first must carry no cookie and the second must send back the one it was given.
TEST(HttpClient, OneClientCarriesAgentAndCookiesAcrossRequests) {
  auto client = HttpClient::create("Scrollvane-Desktop/1.5.15");
  ASSERT_TRUE(client.ok()) << client.error();
  TinyServer server(2);
  auto first = client.value()->send({"GET", server.url("/one"), {}, "", std::nullopt});
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(first.value().status, 200);
  EXPECT_EQ(first.value().body, "answer 0");
  bool extra = false;
  // The server sends "X-Extra", so this also checks that the client hands header names over in
  // lower case.
  for (auto& [k, v] : first.value().headers) extra |= (k == "x-extra" && v == "yes");
  EXPECT_TRUE(extra);
  auto second = client.value()->send({"POST", server.url("/two"), {{"content-type", "application/json"}}, "{}", {}});
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_EQ(second.value().body, "answer 1");

  // Joins the server thread first, so both records are complete before they are examined.
  std::vector<std::string> seen = server.finish();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_NE(seen[0].find("User-Agent: Scrollvane-Desktop/1.5.15"), std::string::npos);
  EXPECT_EQ(seen[0].find("Cookie:"), std::string::npos);
  EXPECT_NE(seen[1].find("Cookie: session=abc"), std::string::npos);
  EXPECT_NE(seen[1].find("POST /two"), std::string::npos);
}

TEST(HttpClient, UnreachableServerIsAnErrorText) {
  auto client = HttpClient::create("Scrollvane-Desktop/1.5.15");
  ASSERT_TRUE(client.ok());
  // Nothing normally listens on port 1, so the connection is refused locally. The failure must
  // come back as a result with a text, not as an exception.
  auto r = client.value()->send({"GET", "http://127.0.0.1:1/", {}, "", std::chrono::milliseconds(2000)});
  ASSERT_FALSE(r.ok());
  EXPECT_FALSE(r.error().empty());
}

TEST(Slots, AFailureInsideALockPoisonsOnlyThatSlot) {
  AppState state(nullptr);
  // Stores a key in the slot and returns the lock's own result, so the same call shows both a
  // usable slot and a poisoned one.
  auto set_key = [&](std::string key) {
    return state.device_key.with([&](std::optional<std::string>& slot) -> shell::Result<bool> {
      slot = key;
      return true;
    });
  };
  ASSERT_TRUE(set_key("k1").ok());
  // The exception does not leave with(): its text becomes the error, and the slot is marked, since
  // a task that broke off may have left the value half changed.
  auto failed = state.device_key.with(
      [](std::optional<std::string>&) -> shell::Result<bool> { throw std::runtime_error("disk on fire"); });
  EXPECT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "disk on fire");
  auto after = set_key("k2");
  ASSERT_FALSE(after.ok());
  EXPECT_EQ(after.error(), "poisoned lock: another task failed inside");
  // A command that merely returns an error does not poison.
  auto refused = state.stream_save.with([](auto&) -> shell::Result<bool> { return shell::Error{"no save open"}; });
  EXPECT_EQ(refused.error(), "no save open");
  EXPECT_TRUE(state.stream_save.with([](auto&) -> shell::Result<bool> { return true; }).ok());
  // Another slot of the same state still works, so the mark belongs to one slot and not to the
  // whole state.
  EXPECT_TRUE(state.keep_awake.with([](auto&) -> shell::Result<bool> { return true; }).ok());
}

TEST(ByteFrames, RoundTripAndRejectTruncatedHeaders) {
  // The zero and the 255 show that the body is carried as plain bytes, neither ended by a zero nor
  // treated as text.
  shell::Bytes body{1, 2, 3, 0, 255};
  QByteArray frame = shell::pack_frame({{"id", 7}, {"cmd", "save_stream_chunk"}}, body);
  shell::Json header;
  shell::Bytes out;
  ASSERT_TRUE(shell::unpack_frame(frame, header, out));
  EXPECT_EQ(header["id"], 7);
  EXPECT_EQ(out, body);
  // Three bytes are too few for the start of a frame; this must be refused without reading past
  // the end.
  EXPECT_FALSE(shell::unpack_frame(frame.left(3), header, out));
  QByteArray lying = frame;
  lying[0] = char(0xff);  // header longer than the frame
  EXPECT_FALSE(shell::unpack_frame(lying, header, out));
  // An array is valid JSON, but a frame's header has to be an object, so unpacking refuses it.
  QByteArray not_json = shell::pack_frame(shell::Json::array(), {});
  EXPECT_FALSE(shell::unpack_frame(not_json, header, out));
}

// The last letter of the input is written \x65 because a plain "e" after \xe9 would be read as
// part of the hex escape; the expected text is split in two for the same reason. Only the invalid
// byte is replaced, and valid text passes unchanged.
TEST(Answers, TextThatIsNotUtf8StillReachesThePage) {
  // A system message in a legacy locale: the rejection is still one JSON string, with U+FFFD.
  EXPECT_EQ(shell::command_result_response("Permission non accord\xe9\x65"),
            "\"Permission non accord\xEF\xBF\xBD"
            "e\"");
  EXPECT_EQ(shell::command_result_response("path must be root-relative"), "\"path must be root-relative\"");
  // The same rule for an error inside a frame: packing has to replace the byte, so that the page
  // still gets its answer.
  shell::Json header{{"id", 1}, {"ok", false}, {"error", "bad \xff byte"}};
  shell::Json back;
  shell::Bytes out;
  ASSERT_TRUE(shell::unpack_frame(shell::pack_frame(header, {}), back, out));
  EXPECT_EQ(back["error"], "bad \xEF\xBF\xBD byte");
}

TEST(Startup, ContextThreadHasTheAskedStackAndReportsFailure) {
  std::size_t seen = 0;
  // The lambda writes to a local variable, which is read right after the call, so run_with_stack
  // must wait for the thread to end before it returns.
  auto outcome = run_with_stack(8u << 20, [&] {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &seen);
    pthread_attr_destroy(&attr);
  });
  EXPECT_EQ(outcome, ThreadOutcome::kDone);
  // The system may give more than was asked, so the check is for at least 8 MiB, which is
  // 8,388,608 bytes.
  EXPECT_GE(seen, 8u << 20);
  // An exception that escaped a thread would end the process; here it must come back as an
  // outcome.
  EXPECT_EQ(run_with_stack(8u << 20, [] { throw std::runtime_error("bad"); }), ThreadOutcome::kFailed);
}

TEST(Startup, AppDataDirFollowsXdgAndNeedNotExist) {
  const char* old_xdg = std::getenv("XDG_DATA_HOME");
  std::string saved = old_xdg ? old_xdg : "";
  // The folder does not exist, and the call must still succeed: it works out a path and does not
  // require the folder to be there.
  setenv("XDG_DATA_HOME", "/nonexistent/data", 1);
  auto dir = app_data_dir();
  ASSERT_TRUE(dir.ok());
  EXPECT_EQ(dir.value(), std::filesystem::path("/nonexistent/data/net.glassorchard.desktop"));
  const char* old_home = std::getenv("HOME");
  std::string saved_home = old_home ? old_home : "";
  unsetenv("XDG_DATA_HOME");
  // HOME has to go as well, because it is the fallback when XDG_DATA_HOME is unset; only without
  // both is there no answer.
  unsetenv("HOME");
  auto missing = app_data_dir();
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "Missing application data directory");
  if (old_home) setenv("HOME", saved_home.c_str(), 1);
  if (old_xdg) setenv("XDG_DATA_HOME", saved.c_str(), 1);
}

}  // namespace
}  // namespace sv
