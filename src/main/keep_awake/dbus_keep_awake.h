// Keep-awake through D-Bus, for Linux desktops: the session bus's screen saver
// (org.freedesktop.ScreenSaver Inhibit, whose cookie goes back with UnInhibit) keeps the display on,
// and login1 on the system bus (Inhibit "idle" in block mode, held as a file descriptor until it is
// closed) keeps the system from idling into sleep. A deliberate suspend is left to the user.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <chrono>
#include <memory>

#include "main/keep_awake/keep_awake.h"

namespace sv {

// The longest the main thread waits for one service's answer.
inline constexpr std::chrono::milliseconds kKeepAwakeCallLimit{300};

// The request is held while either service grants it; both refusing is a refusal with both reasons.
// Both services are asked at once and each answer is awaited for at most `limit`: a hung service
// must not freeze the program. A grant that arrives after its call gave up is handed back at once
// (on the creating thread's event loop).
class DbusKeepAwake : public KeepAwakeSystem {
 public:
  DbusKeepAwake(QDBusConnection session, QDBusConnection system, std::chrono::milliseconds limit = kKeepAwakeCallLimit);
  ~DbusKeepAwake() override;
  DbusKeepAwake(const DbusKeepAwake&) = delete;
  DbusKeepAwake& operator=(const DbusKeepAwake&) = delete;

  shell::Result<std::unique_ptr<Inhibition>> inhibit(const KeepAwakeRequest& request) override;

 private:
  QDBusConnection session_;
  QDBusConnection system_;
  std::chrono::milliseconds limit_;
  // Owns the watchers of calls that gave up; they hand back late grants.
  std::unique_ptr<QObject> late_;
};

}  // namespace sv
