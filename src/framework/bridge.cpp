/*
 * Takes calls from one window's page, checks their key, and hands them to the application's
 * handler; answers and events travel back as signals carrying JSON text. Each answer repeats the
 * id the page sent, which is how the page matches it to its call. The script built at the end
 * gives the page the key and window label it needs before any call can succeed.
 */
#include "framework/bridge.h"

#include <sodium.h>

#include <QCoreApplication>
#include <QFile>
#include <QMetaObject>
#include <QPointer>

#include "framework/outside_json.h"

// The bridge script lives in this library's resources; a static library must register them itself.
static void init_framework_resources() { Q_INIT_RESOURCE(framework); }

namespace shell {

// Goes through Json so that quotes and line breaks in the error are escaped and the page can parse
// the result.
std::string command_result_response(const std::string& error) { return json_text(Json(error)); }

Bridge::Bridge(std::string window, std::string invoke_key, CallHandler on_call, TicketIssuer issue_ticket,
               QObject* parent)
    : QObject(parent),
      window_(std::move(window)),
      invoke_key_(std::move(invoke_key)),
      on_call_(std::move(on_call)),
      issue_ticket_(std::move(issue_ticket)) {}

bool Bridge::key_ok(const QString& key) const {
  QByteArray given = key.toUtf8();
  // The lengths must match first, since sodium_memcmp reads the same number of bytes from both
  // sides. Its running time does not depend on where the bytes differ.
  return given.size() == static_cast<qsizetype>(invoke_key_.size()) &&
         sodium_memcmp(given.constData(), invoke_key_.data(), invoke_key_.size()) == 0;
}

// A wrong key or unreadable arguments are answered at once, inside this call. Other answers come
// later through the event loop, even when the handler responds immediately.
void Bridge::invoke(const QString& key, int id, const QString& command, const QString& args_json, bool user_active) {
  if (!key_ok(key)) {
    emit replied(id, false, QString::fromStdString(command_result_response("invalid invoke key")));
    return;
  }
  Call call;
  call.name = command.toStdString();
  call.window = window_;
  call.user_action = user_active;
  auto args = parse_outside_json(args_json.toStdString());
  if (!args) {
    emit replied(id, false, QString::fromStdString(command_result_response("invalid arguments: " + args.error())));
    return;
  }
  call.args = std::move(args.value());
  // The window may be gone by the time a slow command finishes; the guarded pointer lets the
  // answer be dropped then.
  QPointer<Bridge> self(this);
  Responder respond = [self, id](CallResult result) {
    // The answer may come from a worker thread: hand it to the window's thread.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self, id, result = std::move(result)]() {
          if (!self) return;
          if (result.ok())
            emit self->replied(id, true, QString::fromStdString(json_text(result.value().json)));
          else
            emit self->replied(id, false, QString::fromStdString(command_result_response(result.error())));
        },
        Qt::QueuedConnection);
  };
  on_call_(std::move(call), std::move(respond));
}

// An empty string tells the page it gets no ticket, either because the key is wrong or because no
// issuer was given.
QString Bridge::ticket(const QString& key) {
  if (!key_ok(key) || !issue_ticket_) return QString();
  return QString::fromStdString(issue_ticket_(window_));
}

void Bridge::deliver(const std::string& event, const Json& payload, bool from_shell) {
  emit delivered(QString::fromStdString(event), QString::fromStdString(json_text(payload)), from_shell);
}

QString bridge_script(const std::string& window, const std::string& invoke_key,
                      const std::vector<std::string>& raw_reply_commands, bool with_speech, const Json& journal) {
  // The static initialiser registers the resources once, on the first call. It must come before
  // the reads below, which would otherwise find no files and give empty source.
  static const bool resources = (init_framework_resources(), true);
  (void)resources;
  auto read = [](const char* path) {
    QFile f(QString::fromUtf8(path));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
  };
  const QString source = read(":/shell/bridge.js");
  // JSON text is also a valid JavaScript expression, so the record can be pasted in as a constant.
  // It is declared ahead of the source that follows it.
  Json boot = {{"key", invoke_key}, {"window", window}, {"rawReplies", raw_reply_commands}, {"journal", journal}};
  // The boot record and the shell's private hand-over stay inside this script's own scope.
  return "(function(){'use strict';\nconst __shellBoot = " + QString::fromStdString(json_text(boot)) +
         ";\nconst __shellPrivate = {};\n" + source + (with_speech ? "\n" + read(":/shell/speech.js") : QString()) +
         "\n})();";
}

}  // namespace shell
