#include "framework/app.h"

#include <QApplication>
#include <QCloseEvent>
#include <QTimer>
#include <QWebChannel>
#include <QWebEngineNewWindowRequest>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <algorithm>
#include <cctype>

#include "framework/bridge.h"
#include "framework/byte_channel.h"
#include "framework/download.h"
#include "framework/random.h"
#include "framework/scheme.h"
#include "framework/speech/speech_service.h"

namespace shell {
namespace {

bool valid_event_name(const std::string& name) {
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(),
                     [](unsigned char c) { return std::isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_'; });
}

}  // namespace

// ---- ShellPage

ShellPage::ShellPage(Application& app, QWebEngineProfile* profile, QObject* parent)
    : QWebEnginePage(profile, parent), app_(app) {
  connect(this, &QWebEnginePage::featurePermissionRequested, this, [this](const QUrl& origin, Feature feature) {
    bool ours = origin.scheme() == QString::fromStdString(app_.context().asset_scheme) &&
                origin.host() == QLatin1String("localhost");
    bool media = feature == MediaAudioCapture || feature == MediaVideoCapture || feature == MediaAudioVideoCapture;
    setFeaturePermission(origin, feature, ours && media ? PermissionGrantedByUser : PermissionDeniedByUser);
  });
  connect(this, &QWebEnginePage::newWindowRequested, this, [this](QWebEngineNewWindowRequest& request) {
    app_.open_outside(request.requestedUrl(), request.isUserInitiated());
  });
  // window.open without the user's click or key answers null at once and asks for nothing.
  settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
}

bool ShellPage::acceptNavigationRequest(const QUrl& url, NavigationType, bool is_main_frame) {
  return app_.allow_navigation(url, is_main_frame);
}

// The request was answered by newWindowRequested: no page, hidden or not, is ever made for it.
QWebEnginePage* ShellPage::createWindow(WebWindowType) { return nullptr; }

void ShellPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString&, int, const QString&) {
  // The page forwards what matters through the bridge; the console stays in the page.
}

// ---- ShellWindow

ShellWindow::ShellWindow(Application& app, const WindowConfig& config, QWebEngineProfile* profile)
    : app_(app), config_(config) {
  setWindowTitle(QString::fromStdString(config.title));
  setMinimumSize(config.min_width, config.min_height);
  resize(config.width, config.height);
  if (!config.focused) setAttribute(Qt::WA_ShowWithoutActivating);
  view_ = new QWebEngineView(this);
  page_ = new ShellPage(app, profile, view_);
  view_->setPage(page_);
  setCentralWidget(view_);
}

void ShellWindow::set_listening(const std::string& event, bool on) {
  if (on)
    listening_.insert(event);
  else
    listening_.erase(event);
}

void ShellWindow::closeEvent(QCloseEvent* event) {
  if (on_close_ && !on_close_(*this)) {
    event->ignore();
    return;
  }
  if (isVisible()) app_.remember_state(*this);
  QMainWindow::closeEvent(event);
}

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

void Application::emit_all(const std::string& event, const Json& payload) {
  for (auto& [label, w] : windows_)
    if (w && w->listens(event)) w->bridge()->deliver(event, payload);
}

void Application::emit_to(const std::string& label, const std::string& event, const Json& payload) {
  if (auto* w = window(label); w && w->listens(event)) w->bridge()->deliver(event, payload);
}

void Application::open_outside(const QUrl& url, bool user_initiated) {
  if (hooks_.opener && external_links_.admit(url, user_initiated, ExternalLinkGate::Clock::now()))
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
  hooks_.dispatch(std::move(call), std::move(respond));
}

CallResult Application::framework_command(const Call& call) {
  auto text = [&](const char* key) -> Result<std::string> {
    if (!call.args.is_object() || !call.args.contains(key))
      return Error{"invalid args `" + std::string(key) + "` for command `" + call.name + "`: command " + call.name +
                   " missing required key " + key};
    if (!call.args[key].is_string())
      return Error{"invalid args `" + std::string(key) + "` for command `" + call.name + "`: expected a string"};
    return call.args[key].get<std::string>();
  };
  auto payload = [&]() {
    return call.args.is_object() && call.args.contains("payload") ? call.args["payload"] : Json();
  };
  auto event = [&]() -> Result<std::string> {
    auto name = text("event");
    if (!name) return name;
    if (!valid_event_name(name.value()))
      return Error{"Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`."};
    return name;
  };

  if (call.name == fwcmd::kEmit || call.name == fwcmd::kEmitTo) {
    auto name = event();
    if (!name) return Error{name.error()};
    if (call.name == fwcmd::kEmit) {
      emit_all(name.value(), payload());
    } else {
      auto target = text("target");
      if (!target) return Error{target.error()};
      emit_to(target.value(), name.value(), payload());
    }
    return Reply::null();
  }
  if (call.name == fwcmd::kListen || call.name == fwcmd::kUnlisten) {
    auto name = event();
    if (!name) return Error{name.error()};
    if (auto* w = window(call.window)) w->set_listening(name.value(), call.name == fwcmd::kListen);
    return Reply::null();
  }
  if (call.name == fwcmd::kSpeechStart || call.name == fwcmd::kSpeechStop || call.name == fwcmd::kSpeechAbort) {
    if (!speech_) return Error{"speech recognition is not available"};
    return speech_->handle(call);
  }
  if (call.name == fwcmd::kWindowClose) {
    QPointer<ShellWindow> w = window(call.window);
    QTimer::singleShot(0, this, [w] {
      if (w) w->close();
    });
    return Reply::null();
  }
  return Error{"Command " + call.name + " not allowed by ACL"};
}

const WindowState* Application::remembered_state(const std::string& label) const {
  if (hooks_.window_state_deny.count(label)) return nullptr;
  auto it = saved_states_.find(label);
  return it == saved_states_.end() ? nullptr : &it->second;
}

void Application::restore_state(ShellWindow& w) {
  const WindowState* s = remembered_state(w.label());
  if (!s) return;
  w.resize(s->width, s->height);
  w.move(s->x, s->y);
  if (!s->decorated) w.setWindowFlag(Qt::FramelessWindowHint, true);
}

void Application::save_states() {
  if (!hooks_.window_state_file) return;
  for (auto& [label, w] : windows_)
    if (w && w->isVisible()) remember_state(*w);
  save_window_states(*hooks_.window_state_file, saved_states_);
}

void Application::remember_state(ShellWindow& w) {
  if (hooks_.window_state_deny.count(w.label())) return;
  WindowState s;
  QRect normal = w.isMaximized() || w.isFullScreen() ? w.normalGeometry() : QRect(w.pos(), w.size());
  s.x = normal.x();
  s.y = normal.y();
  s.width = normal.width();
  s.height = normal.height();
  s.maximized = w.isMaximized();
  s.fullscreen = w.isFullScreen();
  s.visible = true;
  s.decorated = !(w.windowFlags() & Qt::FramelessWindowHint);
  saved_states_[w.label()] = s;
}

bool Application::speech_for(const std::string& label) const {
  if (!speech_ || !speech_->available()) return false;
  auto grant = context_.grants.find(label);
  return grant != context_.grants.end() && grant->second.count(fwcmd::kSpeechStart) > 0;
}

void Application::create_windows() {
  if (hooks_.storage_dir) {
    profile_ = new QWebEngineProfile(QStringLiteral("scrollvane"), this);
    profile_->setPersistentStoragePath(QString::fromStdString((*hooks_.storage_dir / "storage").string()));
    profile_->setCachePath(QString::fromStdString((*hooks_.storage_dir / "cache").string()));
  } else {
    profile_ = new QWebEngineProfile(this);
  }
  profile_->installUrlSchemeHandler(QByteArray::fromStdString(context_.asset_scheme),
                                    new AssetSchemeHandler(
                                        *assets_, [this](const std::string& key) { return policy_for(key); }, this));

  new DownloadHandler(
      profile_, hooks_.dialogs, QString::fromStdString(origin()),
      [this](const QWebEnginePage* page) {
        for (auto& [label, w] : windows_)
          if (w && w->page() == page) return label;
        return std::string();
      },
      [this](const std::string& label, const std::string& name, const std::string& reason) {
        emit_to(label, "kv:download-failed", Json{{"name", name}, {"reason", reason}});
      },
      this);

  bytes_ = new ByteChannel(
      origin(), [this](Call c, Responder r) { handle_call(std::move(c), std::move(r)); }, this);
  bytes_->listen();

  if (hooks_.speech_model) {
    speech_ = new speech::SpeechService(
        speech::SpeechModel{*hooks_.speech_model},
        [this](const std::string& label, const Json& payload) {
          if (auto* w = window(label)) w->bridge()->deliver(speech::kSpeechEvent, payload);
        },
        this);
  }

  if (hooks_.window_state_file) saved_states_ = load_window_states(*hooks_.window_state_file);

  for (const WindowConfig& config : context_.windows) {
    auto* w = new ShellWindow(*this, config, profile_);
    w->setAttribute(Qt::WA_DeleteOnClose, false);
    auto* bridge = new Bridge(
        config.label, invoke_key_, [this](Call c, Responder r) { handle_call(std::move(c), std::move(r)); },
        [this](const std::string& label) { return bytes_->issue_ticket(label); }, w);
    w->set_bridge(bridge);
    auto* channel = new QWebChannel(w->page());
    channel->registerObject(QStringLiteral("shell"), bridge);
    w->page()->setWebChannel(channel, QWebEngineScript::MainWorld);
    QWebEngineScript script;
    script.setName(QStringLiteral("shell-bridge"));
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    script.setSourceCode(
        bridge_script(config.label, invoke_key_, context_.raw_reply_commands, speech_for(config.label)));
    w->page()->scripts().insert(script);
    if (speech_) {
      // A page that goes away (reload, navigation) leaves no recognition running behind it.
      connect(w->page(), &QWebEnginePage::loadStarted, speech_,
              [this, label = config.label] { speech_->drop_window(label); });
    }
    windows_[config.label] = w;
    restore_state(*w);
    const QUrl home(QString::fromStdString(origin() + "/" + config.page));
    // The engine commits some navigations without asking (about:blank): a window's page that left
    // the app anyway gets its own page back.
    connect(w->page(), &QWebEnginePage::urlChanged, w, [this, w, home](const QUrl& url) {
      if (!url.isEmpty() && !allow_navigation(url, true)) w->page()->load(home);
    });
    w->page()->load(home);
    if (config.visible) {
      const WindowState* remembered = remembered_state(config.label);
      if (remembered && remembered->fullscreen)
        w->showFullScreen();
      else if (remembered && remembered->maximized)
        w->showMaximized();
      else
        w->show();
      if (config.focused) {
        w->raise();
        w->activateWindow();
      }
    }
  }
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
