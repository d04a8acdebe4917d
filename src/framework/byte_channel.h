// The binary path of the page bridge: a WebSocket server on the loopback interface for calls
// whose body or answer is raw bytes (recordings, camera frames). JSON over the in-process channel
// would cost the page's main thread a base64 encoding of every byte.
//
// A page gets a single-use ticket through its own window's channel; the first message on a new
// connection must be that ticket, and the connection must come from the app's own origin. From
// then on the connection belongs to that window.
//
// Messages both ways: [u32 little-endian header length][header JSON][raw bytes].
//   page -> native header: {"id", "cmd", "headers", "args"?}; the bytes are the body.
//   native -> page header: {"id", "ok", "value"? , "error"?, "raw"}; the bytes are a raw answer.
// A frame that cannot be a call gets an error answer when it carries a numeric id; without one
// nobody can be answered and the connection is closed.
//
// Until its ticket arrives a connection may send only a message the size of a ticket; after it, a
// message as large as the largest take a page holds in memory. Larger frames are refused from their
// length field, before their bytes are read.
#pragma once

#include <QObject>
#include <QWebSocketServer>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "framework/ipc.h"
#include "framework/outside_json.h"

class QWebSocket;

namespace shell {

class ByteChannel : public QObject {
  Q_OBJECT
 public:
  using CallHandler = std::function<void(Call, Responder)>;

  static constexpr std::uint64_t kTicketMessageLimit = 256;
  static constexpr std::uint64_t kMessageLimit = std::uint64_t{1536} << 20;  // above a page's 1400 MiB take

  ByteChannel(std::string allowed_origin, CallHandler on_call, QObject* parent = nullptr);
  // Closes every connection before the members their handlers use are gone.
  ~ByteChannel() override;
  bool listen();
  quint16 port() const;
  std::string origin() const;  // ws://127.0.0.1:<port>, for the pages' connect-src
  // A JSON record {url, ticket} for one connection from this window.
  std::string issue_ticket(const std::string& window);

 private:
  void on_connection();
  void on_text(QWebSocket* socket, const QString& message);
  void on_binary(QWebSocket* socket, const QByteArray& message);
  void reply(QWebSocket* socket, double id, const CallResult& result);

  struct Ticket {
    std::string window;
    std::chrono::steady_clock::time_point issued;
  };
  QWebSocketServer server_;
  std::string allowed_origin_;
  CallHandler on_call_;
  std::map<std::string, Ticket> tickets_;
  std::map<QWebSocket*, std::string> windows_;  // authenticated connections
};

// Frame helpers, shared with tests.
QByteArray pack_frame(const Json& header, const Bytes& body);
bool unpack_frame(const QByteArray& frame, Json& header, Bytes& body);

// One page frame read as a call from `window`: the call, or the error text to answer with. `id` is
// the number to answer to; without it the frame cannot be answered.
struct FrameCall {
  std::optional<double> id;
  Result<Call> call = Error{"invalid frame"};
};
FrameCall read_frame_call(const QByteArray& frame, const std::string& window);

}  // namespace shell
