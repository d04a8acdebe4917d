/*
 * Turns a fixed table of submenus into Qt menus and routes their clicks. app_menu_layout holds the
 * table, build_app_menu makes the widgets through add_entry, and MenuTargets carries the three
 * callbacks, so the building does not depend on a window. install_app_menu joins these for the
 * workspace window: its callbacks send an item's id to the page, run an editing action on the page
 * or close the window.
 */
#include "main/app_menu.h"

#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <memory>

#include "main/config/app_config.h"

namespace sv {
namespace {

MenuEntry item(const char* id, const char* label, const char* accelerator = "") {
  return MenuEntry{MenuEntryKind::kItem, id, label, accelerator};
}
MenuEntry separator() { return MenuEntry{MenuEntryKind::kSeparator, "", "", ""}; }
MenuEntry predefined(MenuEntryKind kind) { return MenuEntry{kind, "", "", ""}; }

struct EditItem {
  const char* text;
  QKeySequence::StandardKey keys;
  QWebEnginePage::WebAction action;
};

// The editing items: the usual texts and the system's keys, each acting on the workspace page.
EditItem edit_item(MenuEntryKind kind) {
  switch (kind) {
    case MenuEntryKind::kUndo:
      return {"Undo", QKeySequence::Undo, QWebEnginePage::Undo};
    case MenuEntryKind::kRedo:
      return {"Redo", QKeySequence::Redo, QWebEnginePage::Redo};
    case MenuEntryKind::kCut:
      return {"Cut", QKeySequence::Cut, QWebEnginePage::Cut};
    case MenuEntryKind::kCopy:
      return {"Copy", QKeySequence::Copy, QWebEnginePage::Copy};
    case MenuEntryKind::kPaste:
      return {"Paste", QKeySequence::Paste, QWebEnginePage::Paste};
    // Stands for kSelectAll; add_entry handles items, separators and Exit before it gets here.
    default:
      return {"Select All", QKeySequence::SelectAll, QWebEnginePage::SelectAll};
  }
}

// "CmdOrCtrl" is Ctrl here. Empty: no accelerator; an unreadable one is an error.
shell::Result<QKeySequence> key_sequence(const MenuEntry& e) {
  if (e.accelerator.empty()) return QKeySequence();
  // "CmdOrCtrl+Shift+P" becomes "Ctrl+Shift+P", which Qt's portable format can read.
  QString text = QString::fromStdString(e.accelerator).replace(QLatin1String("CmdOrCtrl"), QLatin1String("Ctrl"));
  QKeySequence seq = QKeySequence::fromString(text, QKeySequence::PortableText);
  // Exactly one key combination is accepted: "Ctrl+K, Ctrl+C" reads as two and is refused. The
  // count is tested first, so seq[0] exists when its key is looked at.
  if (seq.count() != 1 || seq[0].key() == Qt::Key_unknown)
    return shell::Error{"the menu item \"" + e.label + "\" has an unreadable accelerator \"" + e.accelerator + "\""};
  return seq;
}

// One entry into `menu`; the action belongs to the menu.
shell::Status add_entry(QMenu& menu, const MenuEntry& e, const MenuTargets& targets) {
  switch (e.kind) {
    case MenuEntryKind::kSeparator:
      menu.addSeparator();
      return shell::ok_status();
    case MenuEntryKind::kItem: {
      // Read before the action is added, so a bad accelerator does not leave an item without its
      // shortcut in the menu.
      auto keys = key_sequence(e);
      if (!keys) return shell::Error{keys.error()};
      QAction* a = menu.addAction(QString::fromStdString(e.label));
      a->setShortcut(keys.value());
      // The callback and id are captured by value because a click comes long after the caller's
      // targets are gone. With the menu as context, the connection ends when the menu is
      // destroyed.
      QObject::connect(a, &QAction::triggered, &menu, [on = targets.on_item, id = e.id] {
        if (on) on(id);
      });
      return shell::ok_status();
    }
    case MenuEntryKind::kQuit: {
      QAction* a = menu.addAction(QString::fromStdString(e.label.empty() ? "Exit" : e.label));
      a->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
      QObject::connect(a, &QAction::triggered, &menu, [on = targets.on_quit] {
        if (on) on();
      });
      return shell::ok_status();
    }
    default: {
      EditItem edit = edit_item(e.kind);
      QAction* a = menu.addAction(QString::fromStdString(e.label.empty() ? edit.text : e.label));
      // The plural form takes every key the platform binds to the action, which may be more than
      // one.
      a->setShortcuts(edit.keys);
      QObject::connect(a, &QAction::triggered, &menu, [on = targets.on_edit, action = edit.action] {
        if (on) on(action);
      });
      return shell::ok_status();
    }
  }
}

}  // namespace

const std::vector<Submenu>& app_menu_layout() {
  // Built at the first call and kept until the process ends, so the returned reference stays
  // valid. The ids are what the page receives on a click; changing one here needs the same change
  // in the page's mapping.
  static const std::vector<Submenu> layout = {
      {"File", {item("account", "Account\u2026"), separator(), predefined(MenuEntryKind::kQuit)}},
      {"Edit",
       {predefined(MenuEntryKind::kUndo), predefined(MenuEntryKind::kRedo), separator(),
        predefined(MenuEntryKind::kCut), predefined(MenuEntryKind::kCopy), predefined(MenuEntryKind::kPaste),
        predefined(MenuEntryKind::kSelectAll)}},
      {"Session",
       {item("open-prompter", "Open Prompter Window", "CmdOrCtrl+Shift+P"), separator(),
        item("toggle", "Start / Pause", "CmdOrCtrl+Shift+Space"), item("top", "Jump to Top", "CmdOrCtrl+Shift+Home"),
        item("resync", "Resync to Current Word", "CmdOrCtrl+Shift+R"), separator(),
        item("nudge-fwd", "Nudge Forward", "CmdOrCtrl+Shift+Down"),
        item("nudge-back", "Nudge Back", "CmdOrCtrl+Shift+Up"), separator(),
        item("keep-on-top", "Keep Prompter Above Other Windows")}},
      {"Camera settings",
       {item("camera-settings", "Camera controls\u2026"), item("camera-setup", "Configure cameras\u2026")}},
      {"Help",
       {item("guide", "Scrollvane User Guide"), separator(), item("setup", "Run Setup Again\u2026"),
        item("shortcuts", "Keyboard Shortcuts", "CmdOrCtrl+/"), separator(), item("updates", "Check for Updates\u2026"),
        item("logs", "Export Diagnostics for Support\u2026"), separator(), item("website", "Scrollvane Website")}},
  };
  return layout;
}

shell::Status build_app_menu(QMenuBar& bar, const std::vector<Submenu>& layout, const MenuTargets& targets) {
  // All submenus are finished here before the bar is touched. If the third one fails, the two
  // before it are destroyed with this vector and the bar stays as it was.
  std::vector<std::unique_ptr<QMenu>> built;
  for (const Submenu& sub : layout) {
    auto menu = std::make_unique<QMenu>(QString::fromStdString(sub.title));
    for (const MenuEntry& e : sub.entries)
      if (auto added = add_entry(*menu, e, targets); !added) return added;
    built.push_back(std::move(menu));
  }
  for (auto& menu : built) {
    // setParent without flags would clear the window flags and with them the popup type, so the
    // menu's own are passed back in. From here the bar owns the menu; addMenu alone would not take
    // ownership, which is why this comes before the release.
    menu->setParent(&bar, menu->windowFlags());
    bar.addMenu(menu.release());
  }
  return shell::ok_status();
}

void forward_menu_event(const EmitTo& emit_to, const std::string& id) {
  if (emit_to) emit_to(kMainWindow, kMenuEvent, shell::Json(id));
}

shell::Status install_app_menu(shell::Application& app) {
  shell::ShellWindow* main = app.window(kMainWindow);
  if (!main) return shell::ok_status();
  // Held here until the window takes it, so a failed build destroys the bar and leaves the window
  // unchanged.
  auto bar = std::make_unique<QMenuBar>();
  // Becomes null when the window is destroyed, so a late click finds no window and does nothing.
  QPointer<shell::ShellWindow> window(main);
  MenuTargets targets;
  // The callback refers to the application itself, which therefore has to outlive the menu bar.
  targets.on_item = [&app](const std::string& id) {
    // A click on the menu is the user's: what the page does for it (open the browser) may follow.
    app.note_user_action(kMainWindow);
    forward_menu_event([&app](const std::string& label, const std::string& event,
                              const shell::Json& payload) { app.emit_to(label, event, payload); },
                       id);
  };
  targets.on_edit = [window](QWebEnginePage::WebAction action) {
    if (window && window->page()) window->page()->triggerAction(action);
  };
  // The normal way out: the workspace window's close, whose handler ends the program.
  targets.on_quit = [window] {
    if (window) window->close();
  };
  if (auto built = build_app_menu(*bar, app_menu_layout(), targets); !built) return built;
  main->setMenuBar(bar.release());
  return shell::ok_status();
}

}  // namespace sv
