// The byte channel over real loopback connections: what a malformed or oversized frame gets, what
// a connection without a ticket may send, and closing the channel under open connections.
#include "framework/byte_channel.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>
#include <atomic>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace shell {
namespace {

constexpr const char* kOrigin = "scrollvane://localhost";

// Runs the event loop until `done` or the time is up.
bool wait_until(const std::function<bool()>& done, int ms = 60000) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > ms) return false;
    // The sockets and the channel live on this thread, so a plain sleep would stall them. The loop
    // runs in slices of 5 ms, and `done` is asked again between slices.
    QEventLoop loop;
    QTimer::singleShot(5, &loop, &QEventLoop::quit);
    loop.exec();
  }
  return true;
}

// A channel whose commands answer with the arguments they were given.
struct Channel {
  // The handler captures this and writes to calls, so a Channel must not be copied or moved, and
  // calls is declared first to outlive the channel.
  std::vector<Call> calls;
  std::unique_ptr<ByteChannel> channel = std::make_unique<ByteChannel>(kOrigin, [this](Call c, Responder r) {
    calls.push_back(c);
    r(Reply::of(c.args));
  });
  // EXPECT rather than ASSERT, because ASSERT returns from the function and a constructor does not
  // allow that.
  Channel() { EXPECT_TRUE(channel->listen()); }
  std::string ticket() { return Json::parse(channel->issue_ticket("main"))["ticket"]; }
};

// A page's connection, with or without its ticket.
struct Client {
  QWebSocket socket{QString::fromLatin1(kOrigin)};
  std::vector<Json> replies;
  bool closed = false;

  Client(Channel& ch, bool with_ticket) {
    // The handlers capture this, so a Client must stay where it was built. A message that does not
    // unpack is dropped and would show up as a missing reply.
    QObject::connect(&socket, &QWebSocket::binaryMessageReceived, [this](const QByteArray& m) {
      Json header;
      Bytes body;
      if (unpack_frame(m, header, body)) replies.push_back(header);
    });
    QObject::connect(&socket, &QWebSocket::disconnected, [this] { closed = true; });
    socket.open(QUrl(QString::fromStdString(ch.channel->origin() + "/")));
    EXPECT_TRUE(wait_until([&] { return socket.state() == QAbstractSocket::ConnectedState; }));
    // The ticket goes as a text message ahead of the binary frames that carry commands.
    if (with_ticket) socket.sendTextMessage(QString::fromStdString(ch.ticket()));
  }
  // Sends one frame; true when it was answered, false when the connection was closed instead.
  bool send(const QByteArray& frame) {
    socket.sendBinaryMessage(frame);
    // A reply left from an earlier send satisfies this at once, so a test that sends twice must
    // clear `replies` in between.
    EXPECT_TRUE(wait_until([&] { return !replies.empty() || closed; }));
    return !replies.empty();
  }
};

// Writes the length as given, lowest byte first, whatever the size of `rest`; that is how a frame
// can lie about its header. For example, 0x0102 becomes 02 01 00 00.
QByteArray with_length(quint32 len, const std::string& rest) {
  QByteArray out;
  for (int i = 0; i < 4; ++i) out.append(char((len >> (8 * i)) & 0xff));
  out.append(rest.data(), qsizetype(rest.size()));
  return out;
}
QByteArray header_frame(const std::string& header) { return with_length(quint32(header.size()), header); }

// A depth of 2 gives "[[1]]". The header object around the args adds one more level, so 127 here
// makes 128 in the whole header.
std::string nested_args(std::size_t depth) { return std::string(depth, '[') + "1" + std::string(depth, ']'); }

TEST(ByteChannel, MalformedFramesAreAnsweredWhenTheyCarryAnIdElseClosed) {
  const std::string kBadCmd = "invalid frame: `cmd` must be a string";
  const std::string kTooDeep = "invalid arguments: nested deeper than 128 levels";
  struct Case {
    const char* name;
    QByteArray frame;
    std::string error;  // empty: the connection is closed
  };
  // What decides between an answer and a close is whether a numeric id can be read from the
  // header. The case with the id behind 300,000 brackets must still be answered under id 7, so the
  // depth must not stop the search for the id. With 128 brackets the header has 129 levels, one
  // too many.
  const std::vector<Case> cases = {
      {"length 0xFFFFFFFF", with_length(0xFFFFFFFFu, "{\"id\":1}"), ""},
      {"three bytes", QByteArray("\x02\x00\x00", 3), ""},
      {"empty", QByteArray(), ""},
      {"header not an object", header_frame("[1,2]"), ""},
      {"header not JSON", header_frame("{\"id\":1,"), ""},
      {"missing id", header_frame(R"({"cmd":"x"})"), ""},
      {"string id", header_frame(R"({"id":"1","cmd":"x"})"), ""},
      {"invalid UTF-8", header_frame("{\"id\":1,\"cmd\":\"\xff\"}"), ""},
      {"nested 300,000 deep before the id", header_frame("{\"args\":" + nested_args(300000) + ",\"id\":7}"), kTooDeep},
      {"numeric cmd", header_frame(R"({"id":7,"cmd":5})"), kBadCmd},
      {"missing cmd", header_frame(R"({"id":7})"), kBadCmd},
      {"args 129 levels", header_frame("{\"id\":7,\"cmd\":\"x\",\"args\":" + nested_args(128) + "}"), kTooDeep},
      {"args 300,000 deep", header_frame("{\"id\":7,\"cmd\":\"x\",\"args\":" + nested_args(300000) + "}"), kTooDeep},
  };
  for (const auto& c : cases) {
    // A fresh channel and connection for each case, since many of the frames end the connection
    // and `calls` must start empty.
    Channel ch;
    Client client(ch, true);
    const bool answered = client.send(c.frame);
    EXPECT_TRUE(ch.calls.empty()) << c.name;
    if (c.error.empty()) {
      EXPECT_FALSE(answered) << c.name;
      EXPECT_TRUE(client.closed) << c.name;
    } else {
      ASSERT_TRUE(answered) << c.name;
      EXPECT_EQ(client.replies[0], (Json{{"id", 7}, {"ok", false}, {"error", c.error}})) << c.name;
    }
  }
}

TEST(ByteChannel, FramesWithinTheLimitsReachTheCommand) {
  Channel ch;
  Client client(ch, true);
  // 127 brackets and the header object make exactly 128 levels, the deepest that is accepted. The
  // handler returns the args, so the reply shows that they arrived whole.
  ASSERT_TRUE(client.send(header_frame("{\"id\":3,\"cmd\":\"x\",\"args\":" + nested_args(127) + "}")));
  EXPECT_EQ(client.replies[0]["value"].dump(), nested_args(127));
  // Without this the next send would take the first reply for its own.
  client.replies.clear();
  ASSERT_TRUE(client.send(header_frame(R"({"id":4,"cmd":"save_recording","headers":{"x-filename":"a.webm"}})") +
                          QByteArray("\x01\x02", 2)));
  ASSERT_EQ(ch.calls.size(), 2u);
  // The bytes behind the header arrive as the raw body. Its presence is asserted before the checks
  // below dereference it.
  ASSERT_TRUE(ch.calls[1].raw);
  EXPECT_EQ(ch.calls[1].raw->bytes, (Bytes{1, 2}));
  EXPECT_EQ(ch.calls[1].raw->headers.at("x-filename"), "a.webm");
}

// ---- a raw WebSocket client, for frames no well-behaved client would send

class RawClient {
 public:
  // Connects and upgrades with blocking calls, so it must run on a thread other than the one
  // serving the channel, or neither side would get on. When the connection fails, upgraded_ stays
  // false.
  RawClient(quint16 port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // Ten seconds for a single read or send: a silent server then makes the call fail instead of
    // hanging the test.
    timeval tv{10, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return;
    std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                          "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: "
                          "dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\nOrigin: " +
                          kOrigin + "\r\n\r\n";
    write_all(request.data(), request.size());
    std::string response;
    // Read one byte at a time so that nothing after the blank line is swallowed; those bytes would
    // already belong to the first frame.
    char c;
    while (response.find("\r\n\r\n") == std::string::npos && ::read(fd_, &c, 1) == 1) response += c;
    upgraded_ = response.starts_with("HTTP/1.1 101");
  }
  ~RawClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool upgraded() const { return upgraded_; }

  // A masked frame header announcing `length` bytes, the length in its shortest form (mask key
  // zero: the bytes go as they are).
  bool send_header(unsigned char opcode, std::uint64_t length) {
    std::vector<unsigned char> h = {static_cast<unsigned char>(0x80 | opcode)};
    // Up to 125 the length fits in the second byte. For 64 MiB, 67,108,864, extra is 8, the second
    // byte becomes 0x80 | 127 = 0xFF, and eight bytes follow, highest first.
    const int extra = length < 126 ? 0 : length <= 0xFFFF ? 2 : 8;
    h.push_back(static_cast<unsigned char>(0x80 | (extra == 0 ? length : extra == 2 ? 126 : 127)));
    for (int i = extra - 1; i >= 0; --i) h.push_back(static_cast<unsigned char>(length >> (8 * i)));
    h.insert(h.end(), 4, 0);
    return write_all(reinterpret_cast<const char*>(h.data()), h.size());
  }
  bool write_all(const char* data, std::size_t size) {
    while (size > 0) {
      // MSG_NOSIGNAL turns a write to a connection the server has closed into an error; otherwise
      // SIGPIPE would end the test process. A send may take only part of the data, hence the loop.
      ssize_t n = ::send(fd_, data, size, MSG_NOSIGNAL);
      if (n <= 0) return false;
      data += n;
      size -= std::size_t(n);
    }
    return true;
  }
  // The opcode of the next frame from the server, -1 when the connection ended first.
  int next_opcode() {
    unsigned char h[2];
    if (!read_exact(h, 2)) return -1;
    std::uint64_t len = h[1] & 0x7f;
    int extra = len == 126 ? 2 : len == 127 ? 8 : 0;
    unsigned char ext[8];
    if (!read_exact(ext, extra)) return -1;
    // 126 and 127 only announce that a longer length follows, so they are cleared before it is put
    // together from `ext`.
    if (extra) len = 0;
    for (int i = 0; i < extra; ++i) len = len << 8 | ext[i];
    // The payload is read and thrown away, which leaves the stream at the start of the following
    // frame. Frames from a server are not masked, so there is no key to skip.
    std::vector<unsigned char> payload(len);
    if (!read_exact(payload.data(), len)) return -1;
    return h[0] & 0x0f;
  }

 private:
  bool read_exact(unsigned char* out, std::size_t n) {
    while (n > 0) {
      ssize_t got = ::read(fd_, out, n);
      // The end of the connection, an error and the ten-second timeout all count as a failed read.
      if (got <= 0) return false;
      out += got;
      n -= std::size_t(got);
    }
    return true;
  }
  int fd_ = -1;
  bool upgraded_ = false;
};

// Resident memory now, and the peak since the last reset, in bytes.
std::uint64_t status_kib(const std::string& field) {
  // The value is in KiB, as /proc gives it; stoull skips the blanks before the number and stops at
  // the unit. A field that is not found gives 0.
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with(field + ":")) return std::stoull(line.substr(field.size() + 1));
  return 0;
}
// Writing 5 sets the peak, VmHWM, back to the present resident size. The temporary stream is
// closed, and so flushed, at the end of the statement.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Runs `client` on its own thread while this thread serves the channel.
void serve_while(const std::function<void()>& client) {
  std::atomic<bool> done{false};
  std::thread t([&] {
    client();
    done = true;
  });
  // Running the event loop here is what lets the channel answer the blocking client. The join then
  // makes the variables that the client's thread wrote readable without a lock.
  wait_until([&] { return done.load(); }, 60000);
  t.join();
}

TEST(ByteChannel, ALargeFrameWithoutATicketIsRefusedBeforeItIsRead) {
  Channel ch;
  const quint16 port = ch.channel->port();
  const std::uint64_t before = status_kib("VmRSS");
  reset_peak();
  bool upgraded = false;
  std::size_t sent = 0;
  int answer = 0;
  serve_while([&] {
    RawClient raw(port);
    upgraded = raw.upgraded();
    if (!upgraded) return;
    const std::uint64_t size = std::uint64_t{64} << 20;
    raw.send_header(0x2, size);
    std::vector<char> chunk(1 << 20, 'x');
    while (sent < size && raw.write_all(chunk.data(), chunk.size())) sent += chunk.size();
    answer = raw.next_opcode();
  });
  ASSERT_TRUE(upgraded);
  const std::uint64_t peak = status_kib("VmHWM");
  // Both figures are in KiB, so the margin is 16 MiB. Holding the 64 MiB frame in memory would
  // exceed it four times over.
  EXPECT_LT(peak, before + 16 * 1024) << "KiB before " << before << ", peak " << peak << ", sent " << sent;
  EXPECT_TRUE(answer == 0x8 || answer == -1) << answer;  // a close frame, or the connection ended
  EXPECT_TRUE(ch.calls.empty());
}

TEST(ByteChannel, AFrameOverTheLimitIsRefusedFromItsLengthAfterTheTicket) {
  Channel ch;
  const quint16 port = ch.channel->port();
  // Issued here, before the client's thread starts, because the channel is used from this thread.
  const std::string ticket = ch.ticket();
  int answer = 0;
  serve_while([&] {
    RawClient raw(port);
    if (!raw.upgraded()) return;
    raw.send_header(0x1, ticket.size());
    raw.write_all(ticket.data(), ticket.size());
    // Announces one byte more than the limit and then sends only 4096. A server that waited for
    // the rest would let next_opcode time out with -1, so the close opcode proves that the length
    // alone was enough.
    raw.send_header(0x2, ByteChannel::kMessageLimit + 1);
    raw.write_all(std::string(4096, 'x').data(), 4096);
    answer = raw.next_opcode();
  });
  EXPECT_EQ(answer, 0x8);  // closed at once, not waiting for the announced bytes
  EXPECT_TRUE(ch.calls.empty());
}

TEST(ByteChannel, ClosingTheChannelClosesEveryConnection) {
  Channel ch;
  Client page(ch, true);
  Client stranger(ch, false);
  // The answered command shows that the page's ticket has been taken, so the close meets one
  // admitted connection and one that never sent a ticket.
  ASSERT_TRUE(page.send(header_frame(R"({"id":1,"cmd":"x"})") + QByteArray("\x01", 1)));
  ch.channel.reset();
  EXPECT_TRUE(wait_until([&] { return page.closed && stranger.closed; }));
}

}  // namespace
}  // namespace shell
