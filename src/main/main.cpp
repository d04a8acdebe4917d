// The program's entry point: builds the shared state, the services and the application context,
// then hands the main thread to the event loop for good.
#include <malloc.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <QThreadPool>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "framework/app.h"
#include "framework/desktop_services.h"
#include "framework/scheme.h"
#include "framework/speech/pocketsphinx_decoder.h"
#include "main/account/credential_store.h"
#include "main/app_paths.h"
#include "main/app_state.h"
#include "main/big_stack_thread.h"
#include "main/camera/bundled_lensferry.h"
#include "main/close/close_gate.h"
#include "main/config/app_config.h"
#include "main/dispatcher.h"
#include "main/keep_awake/dbus_keep_awake.h"
#include "main/keep_awake/keep_awake_command.h"
#include "main/navigation.h"
#include "main/overlay_window.h"
#include "main/setup.h"
#include "main/text.h"
#include "main/updates/updater.h"
#include "main/web_engine_flags.h"
#include "main/web_service/api_base.h"
#include "main/web_service/bundled_service.h"

namespace {

[[noreturn]] void fail_startup(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::_Exit(101);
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

// Termination signals (SIGTERM, SIGINT, SIGHUP) close the workspace window the normal way, so that
// the pages go before their profile and page storage reaches the disk. A signal handler may only
// write to a descriptor: it wakes the event loop through a socket pair, and the loop does the rest.
int close_signal_fd = -1;  // set once before the handlers are installed, read only by them

extern "C" void on_close_signal(int sig) {
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(sig);
  [[maybe_unused]] auto n = write(close_signal_fd, &byte, 1);
  errno = saved;
}

class CloseOnSignal {
 public:
  explicit CloseOnSignal(std::function<void()> close) : close_(std::move(close)) {
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds_) != 0) return;
    close_signal_fd = fds_[1];
    notifier_ = std::make_unique<QSocketNotifier>(fds_[0], QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] {
      unsigned char drain[16];
      while (read(fds_[0], drain, sizeof drain) > 0) {
      }
      close_();
    });
    struct sigaction action {};
    action.sa_handler = on_close_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int sig : kSignals) sigaction(sig, &action, nullptr);
  }
  ~CloseOnSignal() {
    if (fds_[0] < 0) return;
    for (int sig : kSignals) std::signal(sig, SIG_DFL);
    notifier_.reset();
    close_signal_fd = -1;
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  CloseOnSignal(const CloseOnSignal&) = delete;
  CloseOnSignal& operator=(const CloseOnSignal&) = delete;

 private:
  static constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
  std::function<void()> close_;
  int fds_[2] = {-1, -1};
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace

int main(int argc, char** argv) {
  // Recordings cross the byte channel a megabyte a second: keep large buffers in their own mappings,
  // returned to the system when freed, instead of letting the allocator raise its threshold and keep
  // every freed chunk in the heap.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  sv::prepare_web_engine_environment();

  // 1. The one shared HTTP client.
  auto client = sv::HttpClient::create(std::string("Scrollvane-Desktop/") + sv::kVersion);
  if (!client) fail_startup("failed to build http client: " + client.error());

  // 2-3. Managed state and services, in their order.
  sv::BundledLensferry lensferry;  // stops the camera runtime, at the latest when main returns
  shell::DesktopDialogs dialogs;
  shell::DesktopOpener opener;
  shell::ExternalLinkGate external_links;  // one rule for links and open_external
  auto data_dir = sv::app_data_dir();

  // 4-7. The start-up hook, the shared state and the dispatcher.
  sv::AppState state(client.value());
  sv::CloseGate close_gate;
  sv::CommandEnv env;
  env.state = &state;
  env.close_gate = &close_gate;
  env.launch_args = launch_args(argc, argv);
  env.dialogs = &dialogs;
  env.opener = &opener;
  env.external_links = &external_links;
  env.lensferry = &lensferry;
  auto credentials = sv::make_secret_service_store();
  env.credentials = credentials.get();
  env.print_line = [out_mutex = std::make_shared<std::mutex>()](const std::string& line) {
    std::lock_guard<std::mutex> lock(*out_mutex);
    std::cout << line << '\n' << std::flush;
  };
  // The program's own web service, when no outside one is configured: started now on a thread of
  // its own, so that it is usually ready before the first page asks; a page that asks sooner waits
  // for it. Stopped at the end of the event loop, at the latest when main returns.
  sv::BundledService web_service(sv::default_service_config(env.print_line));
  if (sv::uses_own_service()) {
    env.web_service = &web_service;
    web_service.start();
  }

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

  // The updater's feed, key and staging folder, for the start-up task and the menu's check.
  const sv::UpdateConfig updates = sv::update_config(context->update_endpoint, context->update_public_key,
                                                     data_dir ? data_dir.value() : std::filesystem::path());
  env.updates = &updates;

  // 9. The application.
  if (!display_available()) fail_startup("error while building Scrollvane: no display to open windows on");
  shell::register_asset_scheme(sv::kAssetScheme);
  int qt_argc = 1;
  char* qt_argv[] = {argv[0], nullptr};  // launch arguments are the pages' business, not the web view's
  QApplication qt(qt_argc, qt_argv);
  QApplication::setApplicationName(sv::kProductName);
  QApplication::setApplicationVersion(sv::kVersion);
  // A steady text caret: a blinking one draws the page again twice a second for as long as a field
  // has the focus, also while the program is left alone.
  QApplication::setCursorFlashTime(0);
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
  // The camera commands have workers of their own: a camera start that takes its 15 s holds up
  // no other command.
  QThreadPool camera_pool;
  camera_pool.setMaxThreadCount(8);
  sv::Spawners spawn{
      [](std::function<void()> task) { QThreadPool::globalInstance()->start(std::move(task)); },
      [&camera_pool](std::function<void()> task) { camera_pool.start(std::move(task)); },
  };
  hooks.dispatch = sv::dispatch_hook(env, spawn);
  hooks.on_exit = [&lensferry, &state, &web_service] {
    sv::release_keep_awake(state);  // while the buses are still there
    sv::stop_builtin_camera(lensferry);
    web_service.stop();
  };
  if (data_dir) {
    hooks.storage_dir = data_dir.value() / "webview";
    hooks.window_state_file = data_dir.value() / ".window-state.json";
  }
  hooks.window_state_deny = {sv::kOverlayWindow};
  hooks.opener = &opener;
  hooks.external_links = &external_links;
  hooks.speech_model = shell::speech::kDebianSpeechModel;
  hooks.dialogs = &dialogs;
  // A page's write is answered once it is in the system's cache (it survives the program being
  // killed); the sync to the disk follows on a thread of its own instead of holding up the page.
  hooks.journal_options.sync_behind = true;
  // Test-only switches of the storage journal: a fault point that kills the process in the middle of
  // the first append to a key, a disk that is full once a file holds that many bytes, and running
  // without it to measure its cost.
  if (const char* tear = std::getenv("SCROLLVANE_TEST_JOURNAL_TEAR"); tear && *tear)
    hooks.journal_options.tear_key = std::string(tear);
  if (const char* full = std::getenv("SCROLLVANE_TEST_STORAGE_CAPACITY"); full && *full)
    hooks.journal_options.capacity = std::strtoull(full, nullptr, 10);
  if (const char* off = std::getenv("SCROLLVANE_TEST_NO_JOURNAL"); off && std::string(off) == "1")
    hooks.storage_journal = false;

  // 10. The event loop owns the main thread from here on.
  int code = 0;
  {
    shell::Application app(*context, std::move(hooks));
    CloseOnSignal on_signal([&app] {
      if (auto* main_window = app.window(sv::kMainWindow))
        main_window->close();
      else
        app.exit(0);
    });
    code = app.run();
  }
  // A task still running after the grace period uses the state and services above: end the process
  // here rather than destroy them under it (and rather than wait for it in the pool's destructor).
  const auto grace_end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  const bool tasks_done =
      QThreadPool::globalInstance()->waitForDone(5000) &&
      camera_pool.waitForDone(static_cast<int>(std::max<std::int64_t>(
          0, std::chrono::duration_cast<std::chrono::milliseconds>(grace_end - std::chrono::steady_clock::now())
                 .count())));
  std::fflush(stdout);
  if (!tasks_done) std::_Exit(code);
  return code;
}
