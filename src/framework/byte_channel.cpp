#include "framework/byte_channel.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QMetaObject>
#include <QPointer>
#include <QTimer>
#include <QWebSocket>
#include <cstring>

#include "framework/random.h"

namespace shell {
namespace {

constexpr auto kTicketLifetime = std::chrono::seconds(30);

}  // namespace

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

bool unpack_frame(const QByteArray& frame, Json& header, Bytes& body) {
  if (frame.size() < 4) return false;
  auto b = reinterpret_cast<const unsigned char*>(frame.constData());
  quint32 len = b[0] | (b[1] << 8) | (b[2] << 16) | (quint32(b[3]) << 24);
  if (len > static_cast<quint32>(frame.size() - 4)) return false;
  header = Json::parse(frame.constData() + 4, frame.constData() + 4 + len, nullptr, false);
  if (header.is_discarded() || !header.is_object()) return false;
  body.assign(b + 4 + len, b + frame.size());
  return true;
}

ByteChannel::ByteChannel(std::string allowed_origin, CallHandler on_call, QObject* parent)
    : QObject(parent),
      server_(QStringLiteral("shell"), QWebSocketServer::NonSecureMode),
      allowed_origin_(std::move(allowed_origin)),
      on_call_(std::move(on_call)) {
  connect(&server_, &QWebSocketServer::newConnection, this, &ByteChannel::on_connection);
}

bool ByteChannel::listen() { return server_.listen(QHostAddress::LocalHost, 0); }
quint16 ByteChannel::port() const { return server_.serverPort(); }
std::string ByteChannel::origin() const { return "ws://127.0.0.1:" + std::to_string(port()); }

std::string ByteChannel::issue_ticket(const std::string& window) {
  auto now = std::chrono::steady_clock::now();
  std::erase_if(tickets_, [&](const auto& t) { return now - t.second.issued > kTicketLifetime; });
  std::string ticket = random_hex(24);
  tickets_[ticket] = Ticket{window, now};
  return Json{{"url", origin() + "/"}, {"ticket", ticket}}.dump();
}

void ByteChannel::on_connection() {
  while (QWebSocket* socket = server_.nextPendingConnection()) {
    socket->setParent(this);
    if (socket->origin().toStdString() != allowed_origin_) {
      socket->abort();
      socket->deleteLater();
      continue;
    }
    connect(socket, &QWebSocket::textMessageReceived, this, [this, socket](const QString& m) { on_text(socket, m); });
    connect(socket, &QWebSocket::binaryMessageReceived, this,
            [this, socket](const QByteArray& m) { on_binary(socket, m); });
    connect(socket, &QWebSocket::disconnected, this, [this, socket] {
      windows_.erase(socket);
      socket->deleteLater();
    });
    // A connection that never presents a ticket is not kept open.
    QTimer::singleShot(kTicketLifetime, socket, [this, socket] {
      if (!windows_.count(socket)) socket->abort();
    });
  }
}

void ByteChannel::on_text(QWebSocket* socket, const QString& message) {
  if (windows_.count(socket)) return;  // only the first message may be a ticket
  auto it = tickets_.find(message.toStdString());
  bool fresh = it != tickets_.end() && std::chrono::steady_clock::now() - it->second.issued <= kTicketLifetime;
  if (!fresh) {
    socket->close(QWebSocketProtocol::CloseCodePolicyViolated);
    return;
  }
  windows_[socket] = it->second.window;
  tickets_.erase(it);
}

void ByteChannel::on_binary(QWebSocket* socket, const QByteArray& message) {
  auto owner = windows_.find(socket);
  if (owner == windows_.end()) {
    socket->close(QWebSocketProtocol::CloseCodePolicyViolated);
    return;
  }
  Json header;
  Bytes body;
  if (!unpack_frame(message, header, body) || !header.contains("id") || !header["id"].is_number() ||
      !header.contains("cmd") || !header["cmd"].is_string()) {
    return;
  }
  double id = header["id"].get<double>();
  Call call;
  call.name = header["cmd"].get<std::string>();
  call.window = owner->second;
  if (header.contains("args")) {
    call.args = header["args"];
  } else {
    RawBody raw;
    raw.bytes = std::move(body);
    if (header.contains("headers") && header["headers"].is_object()) {
      for (auto& [k, v] : header["headers"].items())
        if (v.is_string()) raw.headers[k] = v.get<std::string>();
    }
    call.raw = std::move(raw);
    call.args = Json::object();
  }
  QPointer<QWebSocket> target(socket);
  QPointer<ByteChannel> self(this);
  on_call_(std::move(call), [self, target, id](CallResult result) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self, target, id, result = std::move(result)]() {
          if (self && target) self->reply(target, id, result);
        },
        Qt::QueuedConnection);
  });
}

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
