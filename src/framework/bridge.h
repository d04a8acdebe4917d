// The native end of one window's page bridge, published to that window's page over QWebChannel.
// Every call it receives is attributed to its own window; the page cannot say otherwise.
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <string>

#include "framework/ipc.h"

namespace shell {

class Bridge : public QObject {
  Q_OBJECT
 public:
  using CallHandler = std::function<void(Call, Responder)>;
  using TicketIssuer = std::function<std::string(const std::string& window)>;

  Bridge(std::string window, std::string invoke_key, CallHandler on_call, TicketIssuer issue_ticket,
         QObject* parent = nullptr);

  const std::string& window() const { return window_; }
  // An event to the page; `from_shell`: the native side sent it, not a page.
  void deliver(const std::string& event, const Json& payload, bool from_shell);

  // Called by the page. `user_active`: the page had the user's activation as it made the call.
  Q_INVOKABLE void invoke(const QString& key, int id, const QString& command, const QString& args_json,
                          bool user_active);
  Q_INVOKABLE QString ticket(const QString& key);

 signals:
  void replied(int id, bool ok, const QString& json);
  void delivered(const QString& event, const QString& payload_json, bool from_shell);

 private:
  bool key_ok(const QString& key) const;
  std::string window_;
  std::string invoke_key_;
  CallHandler on_call_;
  TicketIssuer issue_ticket_;
};

// The JSON a page's promise is rejected with: the error text as a JSON string.
std::string command_result_response(const std::string& error);

// The page-side bridge script for one window: the boot record, then bridge.js and, for a window
// that may use the local speech recogniser, its page side (speech.js). `journal` is the storage
// journal's endpoint {url, token} for a window that writes through it, else null.
QString bridge_script(const std::string& window, const std::string& invoke_key,
                      const std::vector<std::string>& raw_reply_commands, bool with_speech = false,
                      const Json& journal = nullptr);

}  // namespace shell
