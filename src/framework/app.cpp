// The application object: start-up, the page calls' permission check and routing, events, exit.
// Its windows (app_windows.cpp), the framework's own commands (app_commands.cpp) and the window-state
// file (app_window_state.cpp) are in files of their own.
#include "framework/app.h"

#include <QApplication>
#include <QTimer>
#include <QWebEngineProfile>
#include <cstdio>

#include "framework/bridge.h"
#include "framework/byte_channel.h"
#include "framework/random.h"
#include "framework/speech/speech_service.h"

namespace shell {

// ---- Application

Application::Application(const Context& context, Hooks hooks)
    : context_(context), hooks_(std::move(hooks)), invoke_key_(random_hex(32)) {
  assets_ = std::make_unique<AssetStore>(*context_.assets);
}

// Pages go before their profile, so the profile can flush page storage to disk as it closes.
Application::~Application() {
  // The recogniser's thread ends first: nothing is delivered to pages that are going.
  delete speech_;
  speech_ = nullptr;
  for (auto& [label, w] : windows_) delete w.data();
  windows_.clear();
  delete profile_;
  close_journal();
}

std::string Application::policy_for(const std::string& page_key) const {
  std::vector<std::string> connect;
  if (bytes_ && bytes_->port()) connect.push_back(bytes_->origin());
  return render_policy(context_.policy, assets_->script_digests_for(page_key), connect);
}

ShellWindow* Application::window(const std::string& label) const {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.data();
}

bool Application::is_shell_event(const std::string& event) const {
  return event == fwevent::kDownloadFailed || context_.shell_events.count(event) > 0;
}

void Application::deliver(const std::optional<std::string>& target, const std::string& event, const Json& payload,
                          bool from_shell) {
  for (auto& [label, w] : windows_)
    if (w && (!target || *target == label) && w->listens(event)) w->bridge()->deliver(event, payload, from_shell);
}

// A name the shell sends must be reserved, or a page could send it too.
void Application::emit_all(const std::string& event, const Json& payload) {
  if (!is_shell_event(event)) {
    std::fprintf(stderr, "The event %s is not reserved to the shell; not sent.\n", event.c_str());
    return;
  }
  deliver(std::nullopt, event, payload, true);
}

void Application::emit_to(const std::string& label, const std::string& event, const Json& payload) {
  if (!is_shell_event(event)) {
    std::fprintf(stderr, "The event %s is not reserved to the shell; not sent.\n", event.c_str());
    return;
  }
  deliver(label, event, payload, true);
}

void Application::open_outside(const QUrl& url, bool user_initiated) {
  if (hooks_.opener && links().admit(url, user_initiated))
    hooks_.opener->open_url(url.toString(QUrl::FullyEncoded).toStdString());
}

void Application::exit(int code) {
  if (exiting_) return;
  exiting_ = true;
  QCoreApplication::exit(code);
}

void Application::handle_call(Call call, Responder respond) {
  if (auto refused = check_call(context_, call.window, call.name)) {
    respond(Error{*refused});
    return;
  }
  if (is_framework_command(call.name)) {
    respond(framework_command(call));
    return;
  }
  if (!call.user_action) call.user_action = links().acted_recently(call.window);
  hooks_.dispatch(std::move(call), std::move(respond));
}

int Application::run() {
  QApplication::setQuitOnLastWindowClosed(false);
  create_windows();
  connect(qApp, &QCoreApplication::aboutToQuit, this, [this] {
    save_states();
    if (hooks_.on_exit) hooks_.on_exit();
  });
  if (hooks_.setup) {
    Status status = hooks_.setup(*this);
    if (!status) {
      fprintf(stderr, "Failed to setup app: %s\n", status.error().c_str());
      return 1;
    }
  }
  return QApplication::exec();
}

}  // namespace shell
