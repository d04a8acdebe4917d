/*
 * Carries page calls and their answers as binary frames over a local WebSocket, so raw bytes need
 * not be turned into JSON. A page first obtains a ticket, connects, and sends the ticket as its
 * first text message; that ties the socket to a window in windows_. Each later binary message is
 * split, read as a call and passed to the handler, and the answer goes back with the same id.
 * Sockets and maps are touched on the channel's own thread, so answers are queued to the
 * application's thread.
 */
#include "framework/byte_channel.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QMetaObject>
#include <QPointer>
#include <QTimer>
#include <QWebSocket>
#include <cstring>
#include <string_view>

#include "framework/random.h"

namespace shell {
namespace {

// Limits both the age of an unused ticket and the time a new connection has to present one.
constexpr auto kTicketLifetime = std::chrono::seconds(30);

}  // namespace

// A frame is a four-byte little-endian header length, the JSON header, then the body. A 300-byte
// header gives the length bytes 2c 01 00 00, and the body starts at offset 304.
QByteArray pack_frame(const Json& header, const Bytes& body) {
  std::string head = json_text(header);
  QByteArray out;
  out.reserve(4 + static_cast<qsizetype>(head.size() + body.size()));
  quint32 len = static_cast<quint32>(head.size());
  char le[4] = {char(len & 0xff), char((len >> 8) & 0xff), char((len >> 16) & 0xff), char((len >> 24) & 0xff)};
  out.append(le, 4);
  out.append(head.data(), static_cast<qsizetype>(head.size()));
  if (!body.empty()) out.append(reinterpret_cast<const char*>(body.data()), static_cast<qsizetype>(body.size()));
  return out;
}

namespace {

// The header text and the body of a frame; nothing when the frame is shorter than it says.
struct FrameParts {
  // Header and body point into the frame's own buffer, so they are valid only while that frame
  // lives unchanged.
  std::string_view header;
  const unsigned char* body;
  std::size_t body_size;
};

std::optional<FrameParts> split_frame(const QByteArray& frame) {
  if (frame.size() < 4) return std::nullopt;
  auto b = reinterpret_cast<const unsigned char*>(frame.constData());
  // The top byte is made unsigned before the shift, because a value of 128 or more moved up by 24
  // would not fit a signed int.
  quint32 len = b[0] | (b[1] << 8) | (b[2] << 16) | (quint32(b[3]) << 24);
  // Comparing with the bytes left avoids adding 4 to an untrusted length, which could wrap. A
  // 10-byte frame allows a header of up to 6 bytes, and exactly 6 leaves an empty body.
  if (len > static_cast<quint32>(frame.size() - 4)) return std::nullopt;
  return FrameParts{std::string_view(frame.constData() + 4, len), b + 4 + len, std::size_t(frame.size()) - 4 - len};
}

}  // namespace

// On failure neither output is changed.
bool unpack_frame(const QByteArray& frame, Json& header, Bytes& body) {
  auto parts = split_frame(frame);
  if (!parts) return false;
  auto parsed = parse_outside_json(parts->header);
  if (!parsed || !parsed.value().is_object()) return false;
  header = std::move(parsed.value());
  body.assign(parts->body, parts->body + parts->body_size);
  return true;
}

// Has three outcomes: no id, when nothing can be answered and on_binary closes the socket; an id
// with an error, which is sent back as a reply; or an id with a call to run.
FrameCall read_frame_call(const QByteArray& frame, const std::string& window) {
  FrameCall out;
  auto parts = split_frame(frame);
  if (!parts) return out;
  BoundedJson header = parse_json_bounded(parts->header);
  const Json& h = header.value;
  if (!h.is_object() || !h.contains("id") || !h["id"].is_number()) return out;
  // The id is taken before the remaining checks, so a header that is too deep or lacks a command
  // still gets an answer the page can match.
  out.id = h["id"].get<double>();
  if (header.too_deep) {
    out.call = Error{"invalid arguments: nested deeper than " + std::to_string(kMaxJsonDepth) + " levels"};
    return out;
  }
  if (!h.contains("cmd") || !h["cmd"].is_string()) {
    out.call = Error{"invalid frame: `cmd` must be a string"};
    return out;
  }
  Call call;
  call.name = h["cmd"].get<std::string>();
  call.window = window;
  // With "args" in the header the call is plain JSON and the body is not used. Without it the body
  // becomes the raw payload, header values that are not strings are dropped, and the arguments are
  // an empty object.
  if (h.contains("args")) {
    call.args = h["args"];
  } else {
    RawBody raw;
    raw.bytes.assign(parts->body, parts->body + parts->body_size);
    if (h.contains("headers") && h["headers"].is_object()) {
      for (auto& [k, v] : h["headers"].items())
        if (v.is_string()) raw.headers[k] = v.get<std::string>();
    }
    call.raw = std::move(raw);
    call.args = Json::object();
  }
  out.call = std::move(call);
  return out;
}

ByteChannel::ByteChannel(std::string allowed_origin, CallHandler on_call, QObject* parent)
    : QObject(parent),
      server_(QStringLiteral("shell"), QWebSocketServer::NonSecureMode),
      allowed_origin_(std::move(allowed_origin)),
      on_call_(std::move(on_call)) {
  connect(&server_, &QWebSocketServer::newConnection, this, &ByteChannel::on_connection);
}

ByteChannel::~ByteChannel() {
  // The sockets are deleted here while windows_ still exists; left to the QObject base they would
  // outlive the members their handlers use. Disconnecting first keeps abort() from running the
  // disconnected handler on a socket about to be deleted.
  for (QWebSocket* socket : findChildren<QWebSocket*>(Qt::FindDirectChildrenOnly)) {
    socket->disconnect(this);
    socket->abort();
    delete socket;
  }
  windows_.clear();
  server_.close();
}

// Port 0 lets the system pick a free port, so port() and origin() are useful only after this
// succeeds.
bool ByteChannel::listen() { return server_.listen(QHostAddress::LocalHost, 0); }
quint16 ByteChannel::port() const { return server_.serverPort(); }
std::string ByteChannel::origin() const { return "ws://127.0.0.1:" + std::to_string(port()); }

std::string ByteChannel::issue_ticket(const std::string& window) {
  auto now = std::chrono::steady_clock::now();
  // Expired tickets are cleared whenever a new one is issued, so unused ones do not pile up.
  std::erase_if(tickets_, [&](const auto& t) { return now - t.second.issued > kTicketLifetime; });
  std::string ticket = random_hex(24);
  tickets_[ticket] = Ticket{window, now};
  return Json{{"url", origin() + "/"}, {"ticket", ticket}}.dump();
}

void ByteChannel::on_connection() {
  // One signal may stand for several waiting connections, so the queue is emptied.
  while (QWebSocket* socket = server_.nextPendingConnection()) {
    // Ownership moves from the server to the channel, whose destructor looks for sockets among its
    // direct children.
    socket->setParent(this);
    if (socket->origin().toStdString() != allowed_origin_) {
      socket->abort();
      socket->deleteLater();
      continue;
    }
    // These limits hold until on_text accepts a ticket and sets the ones for calls.
    socket->setMaxAllowedIncomingFrameSize(kTicketMessageLimit);
    socket->setMaxAllowedIncomingMessageSize(kTicketMessageLimit);
    connect(socket, &QWebSocket::textMessageReceived, this, [this, socket](const QString& m) { on_text(socket, m); });
    connect(socket, &QWebSocket::binaryMessageReceived, this,
            [this, socket](const QByteArray& m) { on_binary(socket, m); });
    connect(socket, &QWebSocket::disconnected, this, [this, socket] {
      windows_.erase(socket);
      socket->deleteLater();
    });
    // A connection that never presents a ticket is not kept open.
    QTimer::singleShot(kTicketLifetime, socket, [this, socket] {
      // The timer is bound to the socket, so it does not fire for one already destroyed.
      if (!windows_.count(socket)) socket->abort();
    });
  }
}

void ByteChannel::on_text(QWebSocket* socket, const QString& message) {
  if (windows_.count(socket)) return;  // only the first message may be a ticket
  auto it = tickets_.find(message.toStdString());
  // The age is checked again because an expired ticket stays in the map until the next one is
  // issued. At exactly 30 seconds it is still accepted.
  bool fresh = it != tickets_.end() && std::chrono::steady_clock::now() - it->second.issued <= kTicketLifetime;
  if (!fresh) {
    socket->close(QWebSocketProtocol::CloseCodePolicyViolated);
    return;
  }
  windows_[socket] = it->second.window;
  // Erasing makes the ticket good for one connection. It comes after the window is copied out, as
  // it invalidates the iterator.
  tickets_.erase(it);
  socket->setMaxAllowedIncomingFrameSize(kMessageLimit);
  socket->setMaxAllowedIncomingMessageSize(kMessageLimit);
}

void ByteChannel::on_binary(QWebSocket* socket, const QByteArray& message) {
  auto owner = windows_.find(socket);
  if (owner == windows_.end()) {
    socket->close(QWebSocketProtocol::CloseCodePolicyViolated);
    return;
  }
  // The window comes from the ticket, so a frame cannot claim to be from another one.
  FrameCall frame = read_frame_call(message, owner->second);
  if (!frame.id) {
    socket->close(QWebSocketProtocol::CloseCodeProtocolError, QStringLiteral("malformed frame"));
    return;
  }
  const double id = *frame.id;
  if (!frame.call) {
    reply(socket, id, Error{frame.call.error()});
    return;
  }
  // Either the socket or the channel may be gone when the command finishes; the answer is then
  // dropped.
  QPointer<QWebSocket> target(socket);
  QPointer<ByteChannel> self(this);
  on_call_(std::move(frame.call.value()), [self, target, id](CallResult result) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self, target, id, result = std::move(result)]() {
          if (self && target) self->reply(target, id, result);
        },
        Qt::QueuedConnection);
  });
}

// The header carries exactly one of "error", "raw" or "value". Raw bytes follow the header as the
// frame's body, which is empty in the other two cases.
void ByteChannel::reply(QWebSocket* socket, double id, const CallResult& result) {
  Json header{{"id", id}, {"ok", result.ok()}};
  Bytes body;
  if (!result.ok()) {
    header["error"] = result.error();
  } else if (result.value().raw) {
    header["raw"] = true;
    body = *result.value().raw;
  } else {
    header["value"] = result.value().json;
  }
  socket->sendBinaryMessage(pack_frame(header, body));
}

}  // namespace shell
