// Keep-awake: the command over a stand-in system service, and the D-Bus backend against mock
// services (python-dbusmock) on private buses: a screen saver on one, login1 on another.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QProcess>
#include <QProcessEnvironment>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "main/app_state.h"
#include "main/keep_awake/dbus_keep_awake.h"
#include "main/keep_awake/keep_awake_command.h"

namespace sv {
namespace {

using namespace std::chrono_literals;

// ---- the command over a stand-in service

struct FakeSystem : KeepAwakeSystem {
  int requests = 0;
  int released = 0;
  std::optional<std::string> refusal;
  bool throws = false;
  KeepAwakeRequest last;

  struct Held : Inhibition {
    explicit Held(int& count) : count_(count) {}
    ~Held() override { ++count_; }
    int& count_;
  };

  shell::Result<std::unique_ptr<Inhibition>> inhibit(const KeepAwakeRequest& request) override {
    ++requests;
    last = request;
    if (throws) throw std::runtime_error("service crashed");
    if (refusal) return shell::Error{*refusal};
    return std::unique_ptr<Inhibition>(std::make_unique<Held>(released));
  }
};

struct Answer {
  bool ok;
  Json value;
  std::string error;
};

Answer set_keep_awake(CommandEnv& env, Json args) {
  shell::CallResult r = cmd_set_keep_awake(env, Call{"set_keep_awake", "main", std::move(args), std::nullopt});
  if (r.ok()) return {true, r.value().json, ""};
  return {false, Json(), r.error()};
}

TEST(KeepAwakeCommand, HoldsOneRequestAndReleasesItOnce) {
  struct Step {
    Json args;
    bool ok;
    Json value;
    std::string error;
    int requests;  // system requests made so far
    int released;  // requests handed back so far
  };
  struct Case {
    const char* name;
    std::optional<std::string> refusal;
    std::vector<Step> steps;
  };
  const std::vector<Case> cases = {
      {"on twice makes one request",
       std::nullopt,
       {{{{"on", true}}, true, true, "", 1, 0}, {{{"on", true}}, true, true, "", 1, 0}}},
      {"off with nothing held makes no call", std::nullopt, {{{{"on", false}}, true, false, "", 0, 0}}},
      {"on, off, off releases once",
       std::nullopt,
       {{{{"on", true}}, true, true, "", 1, 0},
        {{{"on", false}}, true, false, "", 1, 1},
        {{{"on", false}}, true, false, "", 1, 1}}},
      {"a refusal leaves the slot empty, so the next on asks again",
       std::string("org.freedesktop.DBus.Error.ServiceUnknown: nobody there"),
       {{{{"on", true}}, false, nullptr, "system: org.freedesktop.DBus.Error.ServiceUnknown: nobody there", 1, 0},
        {{{"on", true}}, false, nullptr, "system: org.freedesktop.DBus.Error.ServiceUnknown: nobody there", 2, 0},
        {{{"on", false}}, true, false, "", 2, 0}}},
      {"a missing or wrong argument is refused before anything happens",
       std::nullopt,
       {{Json::object(), false, nullptr,
         "invalid args `on` for command `set_keep_awake`: command set_keep_awake missing required key on", 0, 0},
        {{{"on", "yes"}},
         false,
         nullptr,
         "invalid args `on` for command `set_keep_awake`: invalid type: string \"yes\", expected a boolean",
         0,
         0}}},
  };
  for (const Case& c : cases) {
    AppState state(nullptr);
    FakeSystem system;
    system.refusal = c.refusal;
    CommandEnv env;
    env.state = &state;
    env.keep_awake = &system;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      Answer a = set_keep_awake(env, s.args);
      const std::string at = std::string(c.name) + ", step " + std::to_string(i + 1);
      EXPECT_EQ(a.ok, s.ok) << at;
      if (s.ok) EXPECT_EQ(a.value, s.value) << at;
      EXPECT_EQ(a.error, s.error) << at;
      EXPECT_EQ(system.requests, s.requests) << at;
      EXPECT_EQ(system.released, s.released) << at;
    }
  }
}

TEST(KeepAwakeCommand, TheRequestCarriesTheProgramsTextsAndSwitches) {
  AppState state(nullptr);
  FakeSystem system;
  CommandEnv env;
  env.state = &state;
  env.keep_awake = &system;
  ASSERT_TRUE(set_keep_awake(env, {{"on", true}}).ok);
  EXPECT_EQ(system.last.request_reason, "Scrollvane session in progress");
  EXPECT_EQ(system.last.app_name, "Scrollvane");
  EXPECT_EQ(system.last.app_id, "net.glassorchard.desktop");
  EXPECT_TRUE(system.last.keep_display_on);
  EXPECT_TRUE(system.last.keep_system_from_idle);
  EXPECT_FALSE(system.last.away_mode);
  // The release at exit and at a new workspace page.
  release_keep_awake(state);
  EXPECT_EQ(system.released, 1);
  release_keep_awake(state);
  EXPECT_EQ(system.released, 1);
}

TEST(KeepAwakeCommand, AFailureInsideTheLockPoisonsTheSlot) {
  AppState state(nullptr);
  FakeSystem system;
  system.throws = true;
  CommandEnv env;
  env.state = &state;
  env.keep_awake = &system;
  EXPECT_EQ(set_keep_awake(env, {{"on", true}}).error, "service crashed");
  system.throws = false;
  EXPECT_EQ(set_keep_awake(env, {{"on", true}}).error, "poisoned lock: another task failed inside");
  EXPECT_EQ(set_keep_awake(env, {{"on", false}}).error, "poisoned lock: another task failed inside");
  EXPECT_EQ(system.requests, 1);
}

// ---- the D-Bus backend against mock services

// Runs the event loop until `done` holds or the time is up; true when it holds.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 60s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// A private message bus of its own (dbus-daemon), with a connection of this test to it.
class PrivateBus {
 public:
  explicit PrivateBus(const QString& name) : name_(name + QString::number(++count_)) {
    daemon_.start(QStringLiteral("dbus-daemon"),
                  {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    if (!daemon_.waitForStarted(5000) || !daemon_.waitForReadyRead(5000))
      throw std::runtime_error("dbus-daemon did not start (Debian package dbus-daemon)");
    address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
  }
  ~PrivateBus() {
    for (const QString& n : connections_) QDBusConnection::disconnectFromBus(n);
    daemon_.kill();
    daemon_.waitForFinished(5000);
  }
  const QString& address() const { return address_; }
  // A connection of its own for each user: the backend's and the test's calls never share one.
  QDBusConnection connect(const QString& who) {
    const QString name = name_ + QStringLiteral("-") + who;
    connections_.push_back(name);
    return QDBusConnection::connectToBus(address_, name);
  }

 private:
  static inline int count_ = 0;
  QString name_;
  std::vector<QString> connections_;
  QProcess daemon_;
  QString address_;
};

// A python-dbusmock service on a private bus; gone with this object.
class MockService {
 public:
  MockService(PrivateBus& bus, const QString& template_name, const QString& service, bool system_bus)
      : probe_(bus.connect(QStringLiteral("probe-") + service)) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(system_bus ? QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS") : QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
               bus.address());
    process_.setProcessEnvironment(env);
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start(QStringLiteral("/usr/bin/python3"),
                   {QStringLiteral("-m"), QStringLiteral("dbusmock"),
                    system_bus ? QStringLiteral("--system") : QStringLiteral("--session"), QStringLiteral("--template"),
                    template_name});
    if (!process_.waitForStarted(5000)) throw std::runtime_error("python3 did not start (Debian package python3)");
    bool up = wait_until([&] { return probe_.interface()->isServiceRegistered(service).value(); }, 60s);
    if (!up) throw std::runtime_error("the mock did not come up (Debian package python3-dbusmock)");
  }
  ~MockService() {
    process_.kill();
    process_.waitForFinished(5000);
  }
  QDBusConnection& probe() { return probe_; }

 private:
  QDBusConnection probe_;
  QProcess process_;
};

const QString kScreenSaverTemplate = QStringLiteral(SV_TEST_FIXTURES "/dbus/screensaver.py");

QDBusMessage call(QDBusConnection& bus, const QString& service, const QString& path, const QString& iface,
                  const QString& method, const QVariantList& args = {}) {
  QDBusMessage m = QDBusMessage::createMethodCall(service, path, iface, method);
  m.setArguments(args);
  return bus.call(m, QDBus::Block, 5000);
}

struct ScreenSaverMock : MockService {
  explicit ScreenSaverMock(PrivateBus& bus)
      : MockService(bus, kScreenSaverTemplate, QStringLiteral("org.freedesktop.ScreenSaver"), false) {}
  QDBusMessage mock(const QString& method, const QVariantList& args = {}) {
    return call(probe(), QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("/org/freedesktop/ScreenSaver"),
                QStringLiteral("org.freedesktop.DBus.Mock"), method, args);
  }
  uint held() { return mock(QStringLiteral("Held")).arguments().value(0).toUInt(); }
  // The cookies given back with UnInhibit, in order.
  std::vector<uint> given_back() {
    std::vector<uint> out;
    const QDBusArgument calls = mock(QStringLiteral("GetCalls")).arguments().value(0).value<QDBusArgument>();
    calls.beginArray();
    while (!calls.atEnd()) {
      quint64 time = 0;
      QString method;
      QVariantList args;
      calls.beginStructure();
      calls >> time >> method >> args;
      calls.endStructure();
      if (method == QStringLiteral("UnInhibit") && !args.isEmpty()) out.push_back(args[0].toUInt());
    }
    calls.endArray();
    return out;
  }
};

struct Inhibitor {
  QString what, who, why, mode;
};

struct LogindMock : MockService {
  explicit LogindMock(PrivateBus& bus)
      : MockService(bus, QStringLiteral("logind"), QStringLiteral("org.freedesktop.login1"), true) {}
  std::vector<Inhibitor> inhibitors() {
    std::vector<Inhibitor> out;
    QDBusMessage r = call(probe(), QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                          QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("ListInhibitors"));
    const QDBusArgument list = r.arguments().value(0).value<QDBusArgument>();
    list.beginArray();
    while (!list.atEnd()) {
      Inhibitor i;
      uint uid = 0, pid = 0;
      list.beginStructure();
      list >> i.what >> i.who >> i.why >> i.mode >> uid >> pid;
      list.endStructure();
      out.push_back(i);
    }
    list.endArray();
    return out;
  }
};

class DbusKeepAwakeTest : public ::testing::Test {
 protected:
  // Session and system bus each with its service, and a bus where nobody answers.
  PrivateBus session_{QStringLiteral("ka-session")};
  PrivateBus system_{QStringLiteral("ka-system")};
  PrivateBus empty_{QStringLiteral("ka-empty")};
  ScreenSaverMock screen_saver_{session_};
  LogindMock logind_{system_};
};

using Clock = std::chrono::steady_clock;

TEST_F(DbusKeepAwakeTest, HeldWhileEitherServiceGrantsAndReleasedWithTheGuard) {
  struct Case {
    const char* name;
    bool screen_saver;
    bool logind;
  };
  for (const Case& c :
       {Case{"both", true, true}, Case{"screen saver only", true, false}, Case{"login1 only", false, true}}) {
    DbusKeepAwake backend(
        c.screen_saver ? session_.connect(QStringLiteral("app")) : empty_.connect(QStringLiteral("app")),
        c.logind ? system_.connect(QStringLiteral("app")) : empty_.connect(QStringLiteral("app")));
    {
      auto held = backend.inhibit(KeepAwakeRequest{});
      ASSERT_TRUE(held.ok()) << c.name << ": " << held.error();
      EXPECT_EQ(screen_saver_.held(), c.screen_saver ? 1u : 0u) << c.name;
      auto inhibitors = logind_.inhibitors();
      ASSERT_EQ(inhibitors.size(), c.logind ? 1u : 0u) << c.name;
      if (c.logind) {
        EXPECT_EQ(inhibitors[0].what, QStringLiteral("idle"));
        EXPECT_EQ(inhibitors[0].who, QStringLiteral("Scrollvane"));
        EXPECT_EQ(inhibitors[0].why, QStringLiteral("Scrollvane session in progress"));
        EXPECT_EQ(inhibitors[0].mode, QStringLiteral("block"));
      }
    }
    // The guard is gone: the cookie is given back and the descriptor closed.
    EXPECT_TRUE(wait_until([&] { return screen_saver_.held() == 0 && logind_.inhibitors().empty(); })) << c.name;
  }
}

TEST_F(DbusKeepAwakeTest, BothRefusingIsARefusalWithBothReasons) {
  screen_saver_.mock(QStringLiteral("SetRefusal"), {QStringLiteral("org.freedesktop.DBus.Error.AccessDenied")});
  DbusKeepAwake backend(session_.connect(QStringLiteral("app")), empty_.connect(QStringLiteral("app")));
  auto held = backend.inhibit(KeepAwakeRequest{});
  ASSERT_FALSE(held.ok());
  EXPECT_EQ(held.error().rfind("org.freedesktop.DBus.Error.AccessDenied: inhibiting is refused; "
                               "org.freedesktop.DBus.Error.ServiceUnknown: ",
                               0),
            0u)
      << held.error();
  EXPECT_EQ(screen_saver_.held(), 0u);
}

TEST_F(DbusKeepAwakeTest, AHungServiceGivesUpInTimeAndItsLateGrantIsGivenBack) {
  // The screen saver answers after 3 s, ten times the backend's 300 ms limit: a call that returns
  // well before that gave up at its limit.
  screen_saver_.mock(QStringLiteral("SetHang"), {uint(3000)});
  for (bool logind : {false, true}) {
    const std::size_t released_before = screen_saver_.given_back().size();
    DbusKeepAwake backend(session_.connect(QStringLiteral("app")),
                          logind ? system_.connect(QStringLiteral("app")) : empty_.connect(QStringLiteral("app")));
    const auto start = Clock::now();
    auto held = backend.inhibit(KeepAwakeRequest{});
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    EXPECT_LT(took.count(), 2000) << "logind " << logind;
    if (logind) {
      ASSERT_TRUE(held.ok()) << held.error();
      EXPECT_EQ(logind_.inhibitors().size(), 1u);
    } else {
      ASSERT_FALSE(held.ok());
      EXPECT_EQ(held.error().rfind("org.freedesktop.DBus.Error.NoReply: org.freedesktop.ScreenSaver did not answer "
                                   "within 300 ms; ",
                                   0),
                0u)
          << held.error();
    }
    // The screen saver grants later; the backend (still connected) hands the cookie straight back.
    EXPECT_TRUE(wait_until([&] { return screen_saver_.given_back().size() == released_before + 1; }, 60s))
        << "logind " << logind;
    EXPECT_EQ(screen_saver_.held(), 0u);
    if (logind) EXPECT_EQ(logind_.inhibitors().size(), 1u) << "the login1 grant is still held";
  }
}

}  // namespace
}  // namespace sv
