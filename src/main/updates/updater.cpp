/*
 * Builds the updater's settings and runs the check in two ways: as a start-up task on a pool
 * thread, and as a command that answers its caller. At start the hand-off of a staged package
 * comes before the check, so a package staged by that same check waits for the next start. Both
 * routes take their settings from the command environment, and without any they never ask the
 * feed.
 */
#include "main/updates/updater.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThreadPool>
#include <QUrl>
#include <cstdlib>

#include "framework/opener.h"
#include "main/config/app_config.h"

namespace sv {
namespace {

// A variable that is set but empty counts as unset.
std::string env_or(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::string(v) : fallback;
}

}  // namespace

UpdateConfig update_config(const std::string& endpoint, const std::string& public_key,
                           const std::filesystem::path& data_dir) {
  UpdateConfig c;
  c.endpoint = endpoint;
  c.public_key = public_key;
  if (is_test_start()) {
    c.endpoint = env_or("SCROLLVANE_TEST_UPDATE_ENDPOINT", c.endpoint);
    c.public_key = env_or("SCROLLVANE_TEST_UPDATE_PUBKEY", c.public_key);
  }
  c.running_version = kVersion;
  // An empty folder stays empty: joined with "updates" it would turn into a relative path under
  // the working directory.
  c.updates_dir = data_dir.empty() ? std::filesystem::path() : data_dir / "updates";
  c.user_agent = std::string("scrollvane-updater/") + kVersion;
  return c;
}

std::string update_outcome_line(const shell::Result<std::optional<std::string>>& outcome) {
  if (!outcome) return "[updater] skipped: " + outcome.error();
  if (!outcome.value()) return "[updater] up to date";
  return "[updater] " + *outcome.value() + " staged; applies on next launch";
}

void startup_update_task(shell::Application& app, const CommandEnv& env) {
  // Without a data folder the check still runs: it says that a newer version cannot be kept.
  if (!env.updates) return;
  // The task gets its own copies because it can run after this function has returned; app is held
  // by reference and must outlive it.
  UpdateConfig config = *env.updates;
  shell::Opener* opener = env.opener;
  auto print = env.print_line;
  QThreadPool::globalInstance()->start([&app, config, opener, print] {
    auto say = [&print](const std::string& line) {
      if (print) print(line);
    };
    hand_off_staged_update(
        config,
        [opener](const std::filesystem::path& p) {
          return opener && bool(opener->open_url(QUrl::fromLocalFile(QString::fromStdString(p.string()))
                                                     .toString(QUrl::FullyEncoded)
                                                     .toStdString()));
        },
        say);
    auto outcome = run_update_check(config);
    say(update_outcome_line(outcome));
    if (outcome && outcome.value()) {
      std::string version = *outcome.value();
      // The queued call runs later in the application object's thread, so the version is captured
      // by value.
      QMetaObject::invokeMethod(
          QCoreApplication::instance(), [&app, version] { app.emit_all(kUpdateReadyEvent, Json(version)); },
          Qt::QueuedConnection);
    }
  });
}

CommandResult cmd_check_for_updates(CommandEnv& env, const Call&) {
  if (!env.updates) return shell::Error{"no update feed is configured"};
  auto outcome = run_update_check(*env.updates);
  if (!outcome) return shell::Error{outcome.error()};
  if (!outcome.value()) return Reply::null();
  return Reply::of(*outcome.value());
}

}  // namespace sv
