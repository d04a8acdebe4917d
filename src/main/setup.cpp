#include "main/setup.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWebEnginePage>
#include <cmath>
#include <functional>
#include <utility>

#include "main/app_menu.h"
#include "main/camera/bundled_lensferry.h"
#include "main/close/close_gate.h"
#include "main/config/app_config.h"
#include "main/diagnostics/diagnostics_commands.h"
#include "main/keep_awake/keep_awake_command.h"
#include "main/overlay_window.h"
#include "main/updates/updater.h"
#include "main/window_placement.h"

namespace sv {
namespace {

// Closing the workspace window ends the program with exit code 0, once the page has finished what a
// close would cut short: while it holds the close it is asked ("kv:close-requested") and the window
// closes when it lets go, goes away, or the grace time is over (close_gate.h).
void install_main_close(shell::Application& app, CloseGate* gate) {
  shell::ShellWindow* main = app.window(kMainWindow);
  if (!main) return;
  if (gate) {
    QPointer<shell::ShellWindow> window = main;
    gate->on_release([window] {
      if (window) QTimer::singleShot(0, window.data(), [window] { window->close(); });
    });
    QObject::connect(main->page(), &QWebEnginePage::loadStarted, main, [gate] { gate->page_gone(); });
    QObject::connect(main->page(), &QWebEnginePage::renderProcessTerminated, main, [gate] { gate->page_gone(); });
  }
  main->set_close_handler([&app, gate](shell::ShellWindow& w) {
    const CloseStep step = gate ? gate->request() : CloseStep::kClose;
    if (step == CloseStep::kAskPage) {
      app.emit_to(kMainWindow, kCloseRequestedEvent, nullptr);
      QTimer::singleShot(kCloseGraceMs, &w, [gate] { gate->grace_over(); });
    }
    if (step != CloseStep::kClose) return false;
    app.exit(0);
    return true;
  });
}

// The prompter window is never closed, only hidden; the workspace hears about it.
void install_overlay_close(shell::Application& app) {
  if (auto* overlay = app.window(kOverlayWindow)) {
    overlay->set_close_handler([&app](shell::ShellWindow& w) {
      w.hide();
      app.emit_to(kMainWindow, kOverlayCloseEvent, nullptr);
      return false;
    });
  }
}

// Calls `moved` at every move of the widget it watches.
class MoveWatch final : public QObject {
 public:
  MoveWatch(std::function<void()> moved, QObject* parent) : QObject(parent), moved_(std::move(moved)) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Move) moved_();
    return QObject::eventFilter(watched, event);
  }

 private:
  std::function<void()> moved_;
};

// A page hears its window's resizes, never its moves: the prompter page is told when its shown
// window moves, and reports where it is then instead of asking on a timer.
void install_overlay_moves(shell::Application& app) {
  shell::ShellWindow* overlay = app.window(kOverlayWindow);
  if (!overlay) return;
  QPointer<shell::ShellWindow> window = overlay;
  overlay->installEventFilter(new MoveWatch(
      [&app, window] {
        if (window && window->isVisible()) app.emit_to(kOverlayWindow, kOverlayMovedEvent, nullptr);
      },
      overlay));
}

// The remembered place of the workspace window may be on a monitor that is gone or has moved.
void rescue_main(shell::Application& app) {
  QWidget* main = app.window(kMainWindow);
  if (!main) return;
  QRect outer = main->frameGeometry();
  std::optional<Rect> primary;
  if (QScreen* p = QGuiApplication::primaryScreen()) primary = rect_of(p->geometry());
  if (auto to = rescue_main_position(outer.x(), outer.y(), outer.width(), monitor_rects(), primary))
    main->move(int(std::lround(to->x)), int(std::lround(to->y)));
}

// The prompter window is sized and placed anew at every start, on another monitor when there is one.
void place_prompter(shell::Application& app) {
  QWidget* main = app.window(kMainWindow);
  QWidget* overlay = app.window(kOverlayWindow);
  if (!main || !overlay || !main->screen()) return;
  Placement p = place_overlay(rect_of(main->screen()->geometry()), monitor_rects());
  overlay->resize(int(std::lround(p.width)), int(std::lround(p.height)));
  overlay->move(int(std::lround(p.x)), int(std::lround(p.y)));
}

// A workspace page that loads anew (a reload, a reset, a renderer that died) starts with no session:
// a keep-awake request of the page before it is released.
void release_keep_awake_on_main_load(shell::Application& app, CommandEnv& env) {
  shell::ShellWindow* main = app.window(kMainWindow);
  if (!main || !env.state) return;
  QObject::connect(main->page(), &QWebEnginePage::loadStarted, main,
                   [state = env.state] { release_keep_awake(*state); });
}

}  // namespace

shell::Status app_setup(shell::Application& app, CommandEnv& env) {
  // The camera runtime starts now, off the main thread, so it is warm for the first camera call;
  // a failed start is forgotten and the next camera call tries again.
  if (env.lensferry) env.lensferry->prestart();
  // A staged update handed to the system's installer, then the check for a newer one, off the
  // main thread; nothing here waits for it.
  startup_update_task(app, env);
  // Start-of-day work of the diagnostics log; failures are ignored.
  if (auto diag = default_diag_config()) {
    prune_log_folder(diag.value());
    write_launch_event(diag.value(), env.launch_args);
  }
  // The workspace window's menu bar; a menu that cannot be built ends the start.
  if (auto menu = install_app_menu(app); !menu) return menu;
  rescue_main(app);
  install_main_close(app, env.close_gate);
  place_prompter(app);
  install_overlay_close(app);
  install_overlay_moves(app);
  release_keep_awake_on_main_load(app, env);
  return shell::ok_status();
}

}  // namespace sv
