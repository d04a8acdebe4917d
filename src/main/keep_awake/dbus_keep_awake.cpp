/*
 * Keeps the machine awake by asking two D-Bus services at the same time, the screen saver on the
 * session bus and login1 on the system bus. inhibit sends both calls, waits for them under one
 * shared deadline and turns the answers into Inhibition objects whose destructors release the
 * grant; one grant is enough for success. A call that misses the deadline gets a watcher owned by
 * late_, which takes a late grant and drops it at once.
 */
#include "main/keep_awake/dbus_keep_awake.h"

#include <fcntl.h>
#include <unistd.h>

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusUnixFileDescriptor>
#include <array>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace sv {
namespace {

using Grant = shell::Result<std::unique_ptr<Inhibition>>;

const QString kScreenSaverService = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kScreenSaverPath = QStringLiteral("/org/freedesktop/ScreenSaver");
const QString kScreenSaverInterface = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kLoginService = QStringLiteral("org.freedesktop.login1");
const QString kLoginPath = QStringLiteral("/org/freedesktop/login1");
const QString kLoginInterface = QStringLiteral("org.freedesktop.login1.Manager");

// Gives "error name: message", the form that the text for a missed deadline in inhibit follows as
// well.
std::string error_text(const QDBusMessage& reply) {
  return reply.errorName().toStdString() + ": " + reply.errorMessage().toStdString();
}

// The screen saver's cookie; handing it back does not wait for an answer, so a service that hangs
// cannot hold up the release.
class ScreenSaverCookie : public Inhibition {
 public:
  // Keeps its own QDBusConnection, a handle to the same underlying connection, so that the release
  // goes out on the connection that obtained the cookie.
  ScreenSaverCookie(QDBusConnection bus, uint cookie) : bus_(std::move(bus)), cookie_(cookie) {}
  ~ScreenSaverCookie() override {
    QDBusMessage call = QDBusMessage::createMethodCall(kScreenSaverService, kScreenSaverPath, kScreenSaverInterface,
                                                       QStringLiteral("UnInhibit"));
    call << cookie_;
    bus_.send(call);
  }

 private:
  QDBusConnection bus_;
  uint cookie_;
};

// login1's inhibitor: held while the descriptor is open.
class LoginInhibitor : public Inhibition {
 public:
  // Takes ownership of a valid descriptor. Copying is deleted because two owners would close the
  // same number twice, possibly after it had been reused.
  explicit LoginInhibitor(int fd) : fd_(fd) {}
  ~LoginInhibitor() override { ::close(fd_); }
  LoginInhibitor(const LoginInhibitor&) = delete;
  LoginInhibitor& operator=(const LoginInhibitor&) = delete;

 private:
  int fd_;
};

// Both grants at once.
class InhibitionPair : public Inhibition {
 public:
  // Members are destroyed in reverse order, so the second grant is released before the first.
  InhibitionPair(std::unique_ptr<Inhibition> a, std::unique_ptr<Inhibition> b) : a_(std::move(a)), b_(std::move(b)) {}

 private:
  std::unique_ptr<Inhibition> a_;
  std::unique_ptr<Inhibition> b_;
};

Grant screen_saver_grant(const QDBusConnection& bus, const QDBusMessage& reply) {
  if (reply.type() == QDBusMessage::ErrorMessage) return shell::Error{error_text(reply)};
  const QVariantList args = reply.arguments();
  // The type is checked exactly, since toUInt would turn an unsuitable value into 0 and the
  // release would then name a cookie that was not given.
  if (args.size() != 1 || args[0].metaType().id() != QMetaType::UInt)
    return shell::Error{"org.freedesktop.ScreenSaver: Inhibit answered without a cookie"};
  return std::unique_ptr<Inhibition>(std::make_unique<ScreenSaverCookie>(bus, args[0].toUInt()));
}

// The connection goes unused because closing the descriptor is the whole release; the parameter is
// there so that both functions fit Request::grant.
Grant login_grant(const QDBusConnection&, const QDBusMessage& reply) {
  if (reply.type() == QDBusMessage::ErrorMessage) return shell::Error{error_text(reply)};
  const QVariantList args = reply.arguments();
  QDBusUnixFileDescriptor descriptor;
  // A missing argument or one of another type leaves the descriptor invalid, so one check below
  // covers both.
  if (args.size() == 1) descriptor = args[0].value<QDBusUnixFileDescriptor>();
  if (!descriptor.isValid()) return shell::Error{"org.freedesktop.login1: Inhibit answered without a descriptor"};
  // Our own copy: the message's copy closes with the message.
  int fd = ::fcntl(descriptor.fileDescriptor(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return shell::Error{"org.freedesktop.login1: the inhibitor's descriptor could not be kept"};
  return std::unique_ptr<Inhibition>(std::make_unique<LoginInhibitor>(fd));
}

// One outstanding call with the function that turns its answer into a grant, so that inhibit and
// give_back_when_answered treat both services alike.
struct Request {
  const char* service;
  QDBusConnection bus;
  QDBusPendingCall call;
  Grant (*grant)(const QDBusConnection&, const QDBusMessage&);
};

// Waits until every call has its answer or the deadline passes. The answers are taken in by the
// bus's own thread, so nothing here needs the event loop.
void wait_for_answers(const std::array<Request, 2>& requests, std::chrono::steady_clock::time_point deadline) {
  // Blocks the calling thread, checking about every millisecond, and returns as soon as both calls
  // are finished. A refusal counts as finished too. With a limit of 0 it does not sleep at all.
  auto all_done = [&] {
    for (const Request& r : requests)
      if (!r.call.isFinished()) return false;
    return true;
  };
  while (!all_done() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// A call that gave up may still be granted: the grant is taken and dropped, which hands it back.
void give_back_when_answered(QObject* owner, const Request& r) {
  auto* watcher = new QDBusPendingCallWatcher(r.call, owner);
  // The bus and the function are captured by value because the Request is gone once inhibit
  // returns. The signal needs a running event loop in the watcher's thread, unlike the wait above.
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                   [bus = r.bus, grant = r.grant](QDBusPendingCallWatcher* w) {
                     // The returned Grant is a temporary, so its destructor runs right here and
                     // sends UnInhibit or closes the descriptor. An error answer leaves nothing to
                     // release.
                     grant(bus, w->reply());
                     // Deletion is deferred because the watcher is still emitting its signal.
                     w->deleteLater();
                   });
}

}  // namespace

DbusKeepAwake::DbusKeepAwake(QDBusConnection session, QDBusConnection system, std::chrono::milliseconds limit)
    : session_(std::move(session)), system_(std::move(system)), limit_(limit), late_(std::make_unique<QObject>()) {}

DbusKeepAwake::~DbusKeepAwake() = default;

shell::Result<std::unique_ptr<Inhibition>> DbusKeepAwake::inhibit(const KeepAwakeRequest& request) {
  const QString app = QString::fromStdString(request.app_name);
  const QString reason = QString::fromStdString(request.request_reason);
  QDBusMessage screen_saver = QDBusMessage::createMethodCall(kScreenSaverService, kScreenSaverPath,
                                                             kScreenSaverInterface, QStringLiteral("Inhibit"));
  screen_saver << app << reason;
  QDBusMessage login =
      QDBusMessage::createMethodCall(kLoginService, kLoginPath, kLoginInterface, QStringLiteral("Inhibit"));
  // login1 expects these four strings in this order: what to inhibit, who asks, why, and the mode.
  login << QStringLiteral("idle") << app << reason << QStringLiteral("block");

  // Taken before the calls are sent and shared by both, so two silent services together cost one
  // limit, not two.
  const auto deadline = std::chrono::steady_clock::now() + limit_;
  std::array<Request, 2> requests{{
      {"org.freedesktop.ScreenSaver", session_, session_.asyncCall(screen_saver), screen_saver_grant},
      {"org.freedesktop.login1", system_, system_.asyncCall(login), login_grant},
  }};
  wait_for_answers(requests, deadline);

  std::vector<std::unique_ptr<Inhibition>> held;
  std::string refusals;
  for (const Request& r : requests) {
    Grant grant = shell::Error{};
    // Asked again after the wait, so an answer that arrives just after the deadline but before
    // this check still counts.
    if (r.call.isFinished()) {
      grant = r.grant(r.bus, r.call.reply());
    } else {
      give_back_when_answered(late_.get(), r);
      grant = shell::Error{std::string("org.freedesktop.DBus.Error.NoReply: ") + r.service + " did not answer within " +
                           std::to_string(limit_.count()) + " ms"};
    }
    // Refusals are collected for both services but reported only when nothing was granted, joined
    // as "first; second". With one grant held, the other service's error is dropped.
    if (grant)
      held.push_back(std::move(grant.value()));
    else
      refusals += (refusals.empty() ? "" : "; ") + grant.error();
  }
  if (held.empty()) return shell::Error{refusals};
  if (held.size() == 1) return std::move(held[0]);
  return std::unique_ptr<Inhibition>(std::make_unique<InhibitionPair>(std::move(held[0]), std::move(held[1])));
}

}  // namespace sv
