// The application's windows: each one's page (navigation guard, new-window requests, console) and
// view, made from the configuration with the bridge and the shared profile.
#include <QCloseEvent>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QWebChannel>
#include <QWebEngineLoadingInfo>
#include <QWebEngineNewWindowRequest>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <memory>

#include "framework/app.h"
#include "framework/bridge.h"
#include "framework/byte_channel.h"
#include "framework/download.h"
#include "framework/random.h"
#include "framework/scheme.h"
#include "framework/speech/speech_service.h"

namespace shell {

// ---- ShellPage

ShellPage::ShellPage(Application& app, std::string label, QWebEngineProfile* profile, QObject* parent)
    : QWebEnginePage(profile, parent), app_(app), label_(std::move(label)) {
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
  // "Copy diagnostics" and the pairing link write the clipboard; without this every write is refused.
  settings()->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, true);
}

bool ShellPage::acceptNavigationRequest(const QUrl& url, NavigationType, bool is_main_frame) {
  return app_.allow_navigation(url, is_main_frame);
}

// The request was answered by newWindowRequested: no page, hidden or not, is ever made for it.
QWebEnginePage* ShellPage::createWindow(WebWindowType) { return nullptr; }

void ShellPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString&, int, const QString&) {
  // The page forwards what matters through the bridge; the console stays in the page.
}

// The dialog's parent: the page's view, so the dialog is modal to its window and centred on it.
static QWidget* dialog_parent(QWebEnginePage* page) {
  QWidget* view = QWebEngineView::forPage(page);
  return view ? view->window() : nullptr;
}

QStringList ShellPage::chooseFiles(FileSelectionMode mode, const QStringList&, const QStringList& accepted) {
  return app_.choose_files(dialog_parent(this), mode, accepted);
}

bool ShellPage::javaScriptConfirm(const QUrl&, const QString& message) {
  return QMessageBox::question(dialog_parent(this), QStringLiteral("Scrollvane"), message,
                               QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Ok) == QMessageBox::Ok;
}

bool ShellPage::javaScriptPrompt(const QUrl& origin, const QString& message, const QString& default_value,
                                 QString* result) {
  QString answer;
  if (app_.journal_prompt(label_, origin, message, default_value, answer)) {
    *result = answer;
    return true;
  }
  bool ok = false;
  QString text = QInputDialog::getText(dialog_parent(this), QStringLiteral("Scrollvane"), message, QLineEdit::Normal,
                                       default_value, &ok);
  if (ok && result) *result = text;
  return ok;
}

// ---- ShellWindow

ShellWindow::ShellWindow(Application& app, const WindowConfig& config, QWebEngineProfile* profile)
    : app_(app), config_(config) {
  setWindowTitle(QString::fromStdString(config.title));
  setMinimumSize(config.min_width, config.min_height);
  resize(config.width, config.height);
  if (!config.focused) setAttribute(Qt::WA_ShowWithoutActivating);
  view_ = new QWebEngineView(this);
  page_ = new ShellPage(app, config.label, profile, view_);
  view_->setPage(page_);
  setCentralWidget(view_);
}

void ShellWindow::set_listening(const std::string& event, bool on) {
  if (on)
    listening_.insert(event);
  else
    listening_.erase(event);
}

// The event a page gets before its window closes: the writes it gathered for the storage journal
// go now, while the page may still wait for the shell.
static const QString kStorageFlushScript = QStringLiteral("window.dispatchEvent(new Event('shell-storage-flush'))");
constexpr int kStorageFlushWaitMs = 3000;

void ShellWindow::closeEvent(QCloseEvent* event) {
  if (!storage_flushed_ && app_.journals(config_.label)) {
    event->ignore();
    if (storage_flushing_) return;
    storage_flushing_ = true;
    auto flushed = [self = QPointer<ShellWindow>(this)] {
      if (!self || !self->storage_flushing_) return;
      self->storage_flushing_ = false;
      self->storage_flushed_ = true;
      self->close();
    };
    page_->runJavaScript(kStorageFlushScript, QWebEngineScript::MainWorld, [flushed](const QVariant&) { flushed(); });
    QTimer::singleShot(kStorageFlushWaitMs, this, flushed);  // a page that does not answer
    return;
  }
  storage_flushed_ = false;
  if (on_close_ && !on_close_(*this)) {
    event->ignore();
    return;
  }
  if (isVisible()) app_.remember_state(*this);
  QMainWindow::closeEvent(event);
}

// ---- Windows of the application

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
      [this](const std::string& label, const DownloadOutcome& outcome) {
        if (outcome.saved)
          emit_to(label, fwevent::kDownloadSaved, Json{{"name", outcome.name}, {"suggested", outcome.suggested}});
        else
          emit_to(label, fwevent::kDownloadFailed, Json{{"name", outcome.name}, {"reason", outcome.reason}});
      },
      this);

  bytes_ = new ByteChannel(
      origin(), [this](Call c, Responder r) { handle_call(std::move(c), std::move(r)); }, this);
  bytes_->listen();
  open_journal();

  if (hooks_.speech_model) {
    speech_ = new speech::SpeechService(
        speech::SpeechModel{*hooks_.speech_model},
        [this](const std::string& label, const Json& payload) {
          if (auto* w = window(label)) w->bridge()->deliver(speech::kSpeechEvent, payload, true);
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
    script.setSourceCode(bridge_script(config.label, invoke_key_, context_.raw_reply_commands, speech_for(config.label),
                                       journal_boot(config.label)));
    w->page()->scripts().insert(script);
    add_replay_script(*w);
    if (speech_) {
      // A page that goes away (reload, navigation) leaves no recognition running behind it.
      connect(w->page(), &QWebEnginePage::loadStarted, speech_,
              [this, label = config.label] { speech_->drop_window(label); });
    }
    windows_[config.label] = w;
    restore_state(*w);
    const QUrl home(QString::fromStdString(origin() + "/" + config.page));
    // The engine commits some navigations without asking (about:blank): a window's page that left
    // the app anyway gets its own page back, once. The engine may tell of the same departure more
    // than once (as it starts and as it commits); a second load of the page while the first is on
    // its way would replace the page again after it has started.
    auto returning = std::make_shared<bool>(false);
    auto return_home = [this, w, home, returning] {
      const QUrl now = w->page()->url();
      if (*returning || now.isEmpty() || allow_navigation(now, true)) return;
      *returning = true;
      w->page()->load(home);
    };
    connect(w->page(), &QWebEnginePage::urlChanged, w, [return_home](const QUrl&) { return_home(); });
    connect(w->page(), &QWebEnginePage::loadingChanged, w,
            [returning, return_home, home](const QWebEngineLoadingInfo& info) {
              if (info.status() == QWebEngineLoadingInfo::LoadStartedStatus || info.url() != home) return;
              *returning = false;
              return_home();  // a departure that overtook the way back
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

}  // namespace shell
