// The synchronous path of the page bridge: a tiny HTTP endpoint on the loopback interface that the
// bridge script calls with a synchronous XMLHttpRequest. Local storage answers a page's write at
// once, and the page tells the user "saved" on that answer; a write made durable must be on disk by
// then, so the page's thread waits here for the storage journal (see storage_journal.h). Nothing
// else travels this way: JSON calls use the channel and raw bytes the byte channel.
//
// A request: POST /journal from the app's own origin, Content-Type text/plain (no pre-flight), body
//   {"token": <the window's token>, "op": "set"|"remove", "key": <key>} "\n" <value as UTF-8>
// The answer: 200 with "ok", else 200 with the error text (403 for an unknown token or origin).
// The token is issued to one window in its bridge's boot record; it names the calling window.
#pragma once

#include <QObject>
#include <QTcpServer>
#include <functional>
#include <map>
#include <string>

#include "framework/ipc.h"

class QTcpSocket;

namespace shell {

class JournalEndpoint : public QObject {
  Q_OBJECT
 public:
  static constexpr std::size_t kHeadLimit = 16 << 10;
  static constexpr std::size_t kBodyLimit = std::size_t{64} << 20;  // above local storage's quota

  // `on_call` answers synchronously (framework commands do).
  using CallHandler = std::function<CallResult(Call)>;
  JournalEndpoint(std::string allowed_origin, std::string command, CallHandler on_call, QObject* parent = nullptr);
  // Drops every connection before the members their handlers use are gone.
  ~JournalEndpoint() override;
  bool listen();
  std::string url() const;     // http://127.0.0.1:<port>/journal
  std::string origin() const;  // http://127.0.0.1:<port>, for the pages' connect-src
  // The token of one window; the same for the window's whole life.
  std::string token_for(const std::string& window);

 private:
  void on_connection();
  void on_ready(QTcpSocket* socket);
  // One complete request in the socket's buffer: answered and removed. False when more is needed.
  bool take_request(QTcpSocket* socket, std::string& buffer);
  std::string answer(const std::string& origin, const std::string& body, int& status);

  QTcpServer server_;
  std::string allowed_origin_;
  std::string command_;
  CallHandler on_call_;
  std::map<std::string, std::string> windows_;  // token -> window
  std::map<QTcpSocket*, std::string> buffers_;
};

}  // namespace shell
