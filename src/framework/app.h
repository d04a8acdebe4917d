// The desktop framework: windows from the context, the page bridge with its permission check,
// events between windows, the asset origin, the navigation guard, window-state persistence and
// the event loop. The application's own commands are reached through one dispatcher callback.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QWebEnginePage>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "framework/context.h"
#include "framework/dialogs.h"
#include "framework/external_links.h"
#include "framework/ipc.h"
#include "framework/opener.h"
#include "framework/storage_journal.h"
#include "framework/window_state.h"

class QWebEngineProfile;
class QWebEngineView;

namespace shell {

class Application;
class Bridge;
class ByteChannel;
namespace speech {
class SpeechService;
}

class ShellPage : public QWebEnginePage {
  Q_OBJECT
 public:
  ShellPage(Application& app, std::string label, QWebEngineProfile* profile, QObject* parent);

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) override;
  QWebEnginePage* createWindow(WebWindowType type) override;
  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int line,
                                const QString& source) override;
  // confirm() and prompt() titled with the program's name rather than the page's address. The
  // bridge's waiting call (the storage journal) arrives as a prompt carrying the window's token; it
  // is answered here and shows no dialog.
  bool javaScriptConfirm(const QUrl& origin, const QString& message) override;
  bool javaScriptPrompt(const QUrl& origin, const QString& message, const QString& default_value,
                        QString* result) override;

 private:
  Application& app_;
  std::string label_;
};

class ShellWindow : public QMainWindow {
  Q_OBJECT
 public:
  ShellWindow(Application& app, const WindowConfig& config, QWebEngineProfile* profile);
  const std::string& label() const { return config_.label; }
  ShellPage* page() const { return page_; }
  Bridge* bridge() const { return bridge_; }
  void set_bridge(Bridge* bridge) { bridge_ = bridge; }
  bool listens(const std::string& event) const { return listening_.count(event) > 0; }
  void set_listening(const std::string& event, bool on);
  // Return false to refuse the close.
  void set_close_handler(std::function<bool(ShellWindow&)> handler) { on_close_ = std::move(handler); }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  Application& app_;
  WindowConfig config_;
  QWebEngineView* view_ = nullptr;
  ShellPage* page_ = nullptr;
  Bridge* bridge_ = nullptr;
  std::set<std::string> listening_;
  std::function<bool(ShellWindow&)> on_close_;
};

struct Hooks {
  // Whether a navigation of a window's page (main_frame) or of a frame inside it may proceed;
  // refused navigations leave the page where it was.
  std::function<bool(const QUrl&, bool main_frame)> allow_navigation;
  // Called once the windows exist; a failure ends the process with "Failed to setup app: ".
  std::function<Status(Application&)> setup;
  // The application's commands; reached only by calls that passed the permission check.
  std::function<void(Call, Responder)> dispatch;
  // Runs when the event loop is ending.
  std::function<void()> on_exit;
  // Where page storage lives; nothing keeps an off-the-record profile.
  std::optional<std::filesystem::path> storage_dir;
  // Window geometry file and the windows it must not remember.
  std::optional<std::filesystem::path> window_state_file;
  std::set<std::string> window_state_deny;
  Opener* opener = nullptr;
  // The rule for leaving the program for the browser, shared with the application's own open
  // command; without one the application keeps its own.
  ExternalLinkGate* external_links = nullptr;
  // The local speech recogniser's model folder; none: no recogniser.
  std::optional<std::filesystem::path> speech_model;
  // The save dialog for downloads the pages start; without it every download is refused.
  Dialogs* dialogs = nullptr;
  // Whether page storage gets the durable journal (with a storage folder only); off only for
  // measuring what it costs. The options hold its test-only fault point.
  bool storage_journal = true;
  JournalOptions journal_options;
};

class Application : public QObject {
  Q_OBJECT
 public:
  Application(const Context& context, Hooks hooks);
  ~Application() override;

  // Creates the windows, runs the setup hook and the event loop; returns the loop's exit code.
  int run();

  const Context& context() const { return context_; }
  ShellWindow* window(const std::string& label) const;
  std::string origin() const { return context_.asset_scheme + "://localhost"; }
  Opener* opener() const { return hooks_.opener; }
  bool allow_navigation(const QUrl& url, bool main_frame) const {
    return hooks_.allow_navigation && hooks_.allow_navigation(url, main_frame);
  }
  // A page asked for a new window showing `url`: no window is made; see ExternalLinkGate.
  void open_outside(const QUrl& url, bool user_initiated);
  // The user acted in the window outside its page (its menu): its page's next calls, for a moment,
  // are made for the user.
  void note_user_action(const std::string& label) { links().user_acted(label); }

  // The shell's own events to the pages; only names reserved to the shell (Context::shell_events,
  // fwevent) are sent. Only windows that listen for the event get it.
  void emit_all(const std::string& event, const Json& payload);
  void emit_to(const std::string& label, const std::string& event, const Json& payload);
  bool is_shell_event(const std::string& event) const;
  void exit(int code);

  // A page call: permission check, then the framework's own commands or the application's.
  void handle_call(Call call, Responder respond);
  // A storage-journal call from a window's prompt: false when the message is not one (a real prompt).
  bool journal_prompt(const std::string& label, const QUrl& origin, const QString& message, const QString& value,
                      QString& answer);

 private:
  friend class ShellWindow;
  void create_windows();
  // The remembered geometry of a window that may be remembered, else null.
  const WindowState* remembered_state(const std::string& label) const;
  void restore_state(ShellWindow& window);
  void remember_state(ShellWindow& window);
  void save_states();
  std::string policy_for(const std::string& page_key) const;
  CallResult framework_command(const Call& call);
  // Delivers an event to every window (no target) or to one, if it listens for it; marked as the
  // shell's or as a page's.
  void deliver(const std::optional<std::string>& target, const std::string& event, const Json& payload,
               bool from_shell);
  ExternalLinkGate& links() { return hooks_.external_links ? *hooks_.external_links : own_links_; }
  // Whether the window's page gets the speech recogniser: it may call it and the model is there.
  bool speech_for(const std::string& label) const;
  // The storage journal (app_journal.cpp).
  void open_journal();
  CallResult journal_command(const Call& call);
  // The bridge's boot record member {token} for a window granted the journal, else null.
  Json journal_boot(const std::string& label);
  // Puts what the journal holds back into local storage as the window's first document is created.
  void add_replay_script(ShellWindow& window);
  void close_journal();

  const Context& context_;
  Hooks hooks_;
  std::string invoke_key_;
  std::unique_ptr<AssetStore> assets_;
  QWebEngineProfile* profile_ = nullptr;
  ByteChannel* bytes_ = nullptr;
  speech::SpeechService* speech_ = nullptr;
  std::unique_ptr<StorageJournal> journal_;
  std::string journal_error_;
  std::map<std::string, std::string> journal_tokens_;  // window label -> token in its boot record
  bool replay_added_ = false;
  std::map<std::string, QPointer<ShellWindow>> windows_;
  WindowStates saved_states_;
  ExternalLinkGate own_links_;
  bool exiting_ = false;
};

}  // namespace shell
