// The workspace window's menu bar. The native side only builds it and reports clicks: an item of the
// program's own sends its id to the workspace page as the event "kv:menu", and the page's desktop
// layer maps the id onto a control it already has. Editing items act on the workspace page itself;
// Exit closes the workspace window, which ends the program.
#pragma once

#include <QWebEnginePage>
#include <functional>
#include <string>
#include <vector>

#include "framework/app.h"
#include "framework/ipc.h"

class QMenuBar;

namespace sv {

// What an entry of a submenu is.
enum class MenuEntryKind {
  kItem,  // the program's own: a click sends `id`
  kSeparator,
  kUndo,  // editing items: performed on the workspace page, no event
  kRedo,
  kCut,
  kCopy,
  kPaste,
  kSelectAll,
  kQuit,  // closes the workspace window
};

struct MenuEntry {
  MenuEntryKind kind = MenuEntryKind::kItem;
  std::string id;           // items of the program's own only
  std::string label;        // empty: the editing item's usual text
  std::string accelerator;  // "CmdOrCtrl+Shift+P" style; empty: none (editing items use the system's keys)
};

struct Submenu {
  std::string title;
  std::vector<MenuEntry> entries;
};

// The menu: top level in order, each submenu's entries in order.
const std::vector<Submenu>& app_menu_layout();

// Where the menu's clicks go.
struct MenuTargets {
  std::function<void(const std::string& id)> on_item;
  std::function<void(QWebEnginePage::WebAction)> on_edit;
  std::function<void()> on_quit;
};

// Fills `bar` with `layout`. An accelerator that does not read as a key sequence fails the build
// with the item's label, and nothing is added.
shell::Status build_app_menu(QMenuBar& bar, const std::vector<Submenu>& layout, const MenuTargets& targets);

// A click on an item of the program's own: "kv:menu" with the item's id to the workspace window only.
using EmitTo = std::function<void(const std::string& window, const std::string& event, const shell::Json& payload)>;
void forward_menu_event(const EmitTo& emit_to, const std::string& id);

// Start-up: the menu bar of the workspace window, its clicks forwarded. Without a workspace window
// there is nothing to do; a menu that cannot be built is the start-up's failure.
shell::Status install_app_menu(shell::Application& app);

}  // namespace sv
