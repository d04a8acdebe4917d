/*
 * Answers small HTTP POST requests from the app's own pages and turns each accepted one into a
 * command call. A new connection gets an empty buffer, arriving bytes are appended to it, and
 * take_request cuts complete requests off its front until more data is needed. answer then checks
 * the origin and the token, and runs the handler before the reply is written. listen must succeed
 * before origin and url carry a usable port, and a window's requests are refused until token_for
 * has issued its token.
 */
#include "framework/journal_endpoint.h"

#include <QTcpSocket>
#include <algorithm>
#include <cctype>
#include <string_view>

#include "framework/outside_json.h"
#include "framework/random.h"

namespace shell {
namespace {

// The lambda takes unsigned char because tolower is undefined for negative values, which a plain
// char may hold.
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

std::string trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

struct Head {
  std::string method;
  std::string target;
  std::map<std::string, std::string> headers;  // names in lower case
};

// Expects the head without its closing blank line. For "POST /journal HTTP/1.1" the spaces are at
// 4 and 13, so the target is the 8 characters from 5. The version is not examined, and a repeated
// header keeps its last value.
bool parse_head(const std::string& text, Head& head) {
  std::size_t at = text.find("\r\n");
  const std::string line = text.substr(0, at);
  const auto sp1 = line.find(' ');
  const auto sp2 = line.find(' ', sp1 == std::string::npos ? 0 : sp1 + 1);
  if (sp1 == std::string::npos || sp2 == std::string::npos) return false;
  head.method = line.substr(0, sp1);
  head.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  while (at != std::string::npos && at + 2 < text.size()) {
    const std::size_t next = text.find("\r\n", at + 2);
    const std::string field = text.substr(at + 2, next == std::string::npos ? std::string::npos : next - at - 2);
    const auto colon = field.find(':');
    if (colon == std::string::npos || colon == 0) return false;
    head.headers[lower(field.substr(0, colon))] = trim(field.substr(colon + 1));
    at = next;
  }
  return true;
}

}  // namespace

JournalEndpoint::JournalEndpoint(std::string allowed_origin, std::string command, CallHandler on_call, QObject* parent)
    : QObject(parent),
      allowed_origin_(std::move(allowed_origin)),
      command_(std::move(command)),
      on_call_(std::move(on_call)) {
  connect(&server_, &QTcpServer::newConnection, this, &JournalEndpoint::on_connection);
}

JournalEndpoint::~JournalEndpoint() {
  server_.close();
  for (auto& [socket, buffer] : buffers_) {
    // Disconnecting comes first: abort would otherwise emit disconnected, whose handler erases
    // from the map this loop is walking.
    QObject::disconnect(socket, nullptr, this, nullptr);
    socket->abort();
  }
  buffers_.clear();
}

// Port 0 lets the system pick a free port, which serverPort reports afterwards.
bool JournalEndpoint::listen() { return server_.listen(QHostAddress::LocalHost, 0); }

std::string JournalEndpoint::origin() const { return "http://127.0.0.1:" + std::to_string(server_.serverPort()); }

std::string JournalEndpoint::url() const { return origin() + "/journal"; }

std::string JournalEndpoint::token_for(const std::string& window) {
  for (const auto& [token, w] : windows_)
    if (w == window) return token;
  std::string token = random_hex(32);
  windows_[token] = window;
  return token;
}

void JournalEndpoint::on_connection() {
  while (QTcpSocket* socket = server_.nextPendingConnection()) {
    buffers_[socket];
    // Small replies go out without waiting to be merged with later data, since the page's thread
    // is blocked until they arrive.
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { on_ready(socket); });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
      buffers_.erase(socket);
      // Deletion is deferred because the socket is still emitting this signal.
      socket->deleteLater();
    });
  }
}

void JournalEndpoint::on_ready(QTcpSocket* socket) {
  auto it = buffers_.find(socket);
  if (it == buffers_.end()) return;
  const QByteArray data = socket->readAll();
  it->second.append(data.constData(), static_cast<std::size_t>(data.size()));
  while (take_request(socket, it->second)) {
  }
}

bool JournalEndpoint::take_request(QTcpSocket* socket, std::string& buffer) {
  // The head is searched for in its first bytes only: a large body arrives in many pieces.
  const auto end = std::string_view(buffer).substr(0, kHeadLimit + 4).find("\r\n\r\n");
  if (end == std::string::npos) {
    // Without this bound, a head that never ends would grow the buffer for as long as the peer
    // keeps sending.
    if (buffer.size() > kHeadLimit) socket->abort();
    return false;
  }
  Head head;
  std::size_t length = 0;
  bool good = end <= kHeadLimit && parse_head(buffer.substr(0, end), head);
  if (good && head.headers.count("content-length")) {
    const std::string& text = head.headers["content-length"];
    // At most 11 digits reach stoull, so it cannot overflow; the real size limit is applied after
    // the conversion. Without this header the length stays 0.
    good = !text.empty() && text.size() < 12 && std::all_of(text.begin(), text.end(), ::isdigit);
    if (good) length = std::stoull(text);
    good = good && length <= kBodyLimit;
  }
  if (!good || head.headers.count("transfer-encoding")) {
    // Aborting can run the disconnected handler at once, which erases the entry that buffer refers
    // to. Return without touching buffer again; false also ends the loop in on_ready.
    socket->abort();
    return false;
  }
  // Nothing has been removed yet, so the head is simply parsed again when more of the body
  // arrives.
  if (buffer.size() < end + 4 + length) return false;
  const std::string body = buffer.substr(end + 4, length);
  // Exactly one request is removed: with end 100 and length 20, the body starts at 104 and 124
  // bytes go. Anything after it belongs to the next request.
  buffer.erase(0, end + 4 + length);

  int status = 200;
  std::string text;
  const std::string origin = head.headers.count("origin") ? head.headers["origin"] : std::string();
  if (head.method != "POST" || head.target != "/journal") {
    status = 404;
    text = "not found";
  } else {
    text = answer(origin, body, status);
  }
  std::string reply = "HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : " Refused") +
                      "\r\nContent-Type: text/plain; charset=utf-8\r\nCache-Control: no-store\r\nContent-Length: " +
                      std::to_string(text.size()) + "\r\n";
  // Browsers let a cross-origin script read the reply only when this header names its origin.
  if (origin == allowed_origin_) reply += "Access-Control-Allow-Origin: " + allowed_origin_ + "\r\n";
  reply += "\r\n" + text;
  socket->write(reply.data(), static_cast<qint64>(reply.size()));
  return true;
}

std::string JournalEndpoint::answer(const std::string& origin, const std::string& body, int& status) {
  const auto newline = body.find('\n');
  auto head = parse_outside_json(std::string_view(body).substr(0, newline));
  const Json* token =
      head && head.value().is_object() && head.value().contains("token") ? &head.value()["token"] : nullptr;
  // A window is found only if the JSON parsed to an object with a string token, so head.value() is
  // valid past the check below.
  auto window = token && token->is_string() ? windows_.find(token->get<std::string>()) : windows_.end();
  if (origin != allowed_origin_ || window == windows_.end()) {
    status = 403;
    return "refused";
  }
  Call call;
  call.name = command_;
  call.window = window->second;
  call.args = head.value();
  // The handler learns the caller from call.window and does not receive the token.
  call.args.erase("token");
  RawBody raw;
  // Only the first newline separates; later ones stay part of the value. With no newline, the raw
  // bytes stay empty.
  if (newline != std::string::npos)
    raw.bytes.assign(body.begin() + static_cast<std::ptrdiff_t>(newline) + 1, body.end());
  call.raw = std::move(raw);
  CallResult result = on_call_(std::move(call));
  return result ? "ok" : result.error();
}

}  // namespace shell
