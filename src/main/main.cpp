// The program's entry point: builds the shared state, the services and the application context,
// then hands the main thread to the event loop for good.
#include <QApplication>
#include <QThreadPool>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "framework/app.h"
#include "framework/desktop_services.h"
#include "framework/scheme.h"
#include "lensferry_process/bundled_lensferry.h"
#include "main/app_paths.h"
#include "main/app_state.h"
#include "main/big_stack_thread.h"
#include "main/config/app_config.h"
#include "main/dispatcher.h"
#include "main/keep_awake/dbus_keep_awake.h"
#include "main/keep_awake/keep_awake_command.h"
#include "main/navigation.h"
#include "main/overlay_window.h"
#include "main/setup.h"
#include "main/text.h"

namespace {

[[noreturn]] void fail_startup(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::_Exit(101);
}

// The web view's remote-debugging port is opened only for test runs, switched by our own
// variable; whatever Qt's variables or flags ask for in a normal start is removed.
void prepare_web_engine_environment() {
  unsetenv("QTWEBENGINE_REMOTE_DEBUGGING");
  if (const char* flags = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS")) {
    std::string kept;
    std::string all(flags);
    std::size_t pos = 0;
    while (pos < all.size()) {
      auto end = all.find(' ', pos);
      std::string flag = all.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
      if (!flag.empty() && flag.rfind("--remote-debugging", 0) != 0 && flag.rfind("--remote-allow-origins", 0) != 0)
        kept += (kept.empty() ? "" : " ") + flag;
      if (end == std::string::npos) break;
      pos = end + 1;
    }
    setenv("QTWEBENGINE_CHROMIUM_FLAGS", kept.c_str(), 1);
  }
  if (const char* port = std::getenv("SCROLLVANE_TEST_DEBUG_PORT"); port && *port) {
    setenv("QTWEBENGINE_REMOTE_DEBUGGING", (std::string("127.0.0.1:") + port).c_str(), 1);
  }
}

bool display_available() {
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  if (platform && *platform) return true;
  auto set = [](const char* name) {
    const char* v = std::getenv(name);
    return v && *v;
  };
  return set("DISPLAY") || set("WAYLAND_DISPLAY");
}

std::vector<std::string> launch_args(int argc, char** argv) {
  std::vector<std::string> out;
  for (int i = 1; i < argc; ++i) out.push_back(sv::to_valid_utf8(argv[i]));
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  prepare_web_engine_environment();

  // 1. The one shared HTTP client.
  auto client = sv::HttpClient::create(std::string("Scrollvane-Desktop/") + sv::kVersion);
  if (!client) fail_startup("failed to build http client: " + client.error());

  // 2-3. Managed state and services, in their order.
  sv::BundledLensferry lensferry;
  shell::DesktopDialogs dialogs;
  shell::DesktopOpener opener;
  auto data_dir = sv::app_data_dir();

  // 4-7. The start-up hook, the shared state and the dispatcher.
  sv::AppState state(client.value());
  sv::CommandEnv env;
  env.state = &state;
  env.launch_args = launch_args(argc, argv);
  env.dialogs = &dialogs;
  env.opener = &opener;
  env.print_line = [out_mutex = std::make_shared<std::mutex>()](const std::string& line) {
    std::lock_guard<std::mutex> lock(*out_mutex);
    std::cout << line << '\n' << std::flush;
  };

  // 8. The generated context, on its own thread with an 8 MiB stack.
  std::optional<shell::Context> context;
  switch (sv::run_with_stack(8u << 20, [&] { context = sv::generated_context(); })) {
    case sv::ThreadOutcome::kNoThread:
      fail_startup("unable to create thread with 8MiB stack");
    case sv::ThreadOutcome::kFailed:
      fail_startup("the generated context panicked during creation");
    case sv::ThreadOutcome::kDone:
      break;
  }

  // 9. The application.
  if (!display_available()) fail_startup("error while building Scrollvane: no display to open windows on");
  shell::register_asset_scheme(sv::kAssetScheme);
  int qt_argc = 1;
  char* qt_argv[] = {argv[0], nullptr};  // launch arguments are the pages' business, not the web view's
  QApplication qt(qt_argc, qt_argv);
  QApplication::setApplicationName(sv::kProductName);
  QApplication::setApplicationVersion(sv::kVersion);
  sv::DbusKeepAwake keep_awake(QDBusConnection::sessionBus(), QDBusConnection::systemBus());
  env.keep_awake = &keep_awake;

  shell::Hooks hooks;
  hooks.allow_navigation = sv::is_allowed_navigation;
  std::unique_ptr<sv::OverlayWindow> overlay;
  hooks.setup = [&env, &overlay](shell::Application& app) {
    overlay = sv::make_overlay_window(app);
    env.overlay = overlay.get();
    return sv::app_setup(app, env);
  };
  sv::Spawn spawn = [](std::function<void()> task) { QThreadPool::globalInstance()->start(std::move(task)); };
  hooks.dispatch = [&env, spawn](shell::Call call, shell::Responder respond) {
    std::string name = call.name;
    if (!sv::invoke_dispatch(env, spawn, std::move(call), respond))
      respond(shell::Error{"Command " + name + " not found"});
  };
  hooks.on_exit = [&lensferry, &state] {
    sv::release_keep_awake(state);  // while the buses are still there
    lensferry.stop();
  };
  if (data_dir) {
    hooks.storage_dir = data_dir.value() / "webview";
    hooks.window_state_file = data_dir.value() / ".window-state.json";
  }
  hooks.window_state_deny = {sv::kOverlayWindow};
  hooks.opener = &opener;

  // 10. The event loop owns the main thread from here on.
  int code = 0;
  {
    shell::Application app(*context, std::move(hooks));
    code = app.run();
  }
  // A task still running after the grace period uses the state and services above: end the process
  // here rather than destroy them under it (and rather than wait for it in the pool's destructor).
  const bool tasks_done = QThreadPool::globalInstance()->waitForDone(5000);
  std::fflush(stdout);
  if (!tasks_done) std::_Exit(code);
  return code;
}
