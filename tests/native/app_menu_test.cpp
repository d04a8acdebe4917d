// The workspace window's menu bar, built off screen: its submenus, items, separators and keys; what a
// click on each item does; and the shortcut list's "menu" rows against the keys the menu really has.
#include "main/app_menu.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

namespace sv {
namespace {

struct Emitted {
  std::string window, event;
  shell::Json payload;
};

// A menu built with targets that record what each click does.
struct Recorded {
  QMenuBar bar;
  std::vector<std::string> items;
  std::vector<Emitted> emitted;
  std::vector<QWebEnginePage::WebAction> edits;
  int quits = 0;

  // The default layout is the program's own; a test may pass another. A click goes through the
  // real forward_menu_event, with an emitter that records instead of sending. The callbacks hold
  // `this`, so the object must stay in place while the menu is used.
  shell::Status build(const std::vector<Submenu>& layout = app_menu_layout()) {
    MenuTargets t;
    t.on_item = [this](const std::string& id) {
      items.push_back(id);
      forward_menu_event(
          [this](const std::string& w, const std::string& e, const shell::Json& p) {
            emitted.push_back({w, e, p});
          },
          id);
    };
    t.on_edit = [this](QWebEnginePage::WebAction a) { edits.push_back(a); };
    t.on_quit = [this] { ++quits; };
    return build_app_menu(bar, layout, t);
  }
};

// Portable text keeps the key names independent of platform and language. Several keys are joined,
// as in "Ctrl+C, Ctrl+Ins", and an action without keys gives an empty string.
std::string keys_of(const QAction* a) {
  std::string out;
  for (const QKeySequence& k : a->shortcuts()) {
    if (!out.empty()) out += ", ";
    out += k.toString(QKeySequence::PortableText).toStdString();
  }
  return out;
}

// Each submenu as lines "label|keys", "—" for a separator; the editing items' keys are the system's
// and are checked apart.
std::map<std::string, std::vector<std::string>> lines_of(const QMenuBar& bar) {
  // The map sorts by title, so it says nothing about the order of the submenus; that has to be
  // checked on the bar itself.
  std::map<std::string, std::vector<std::string>> out;
  for (QAction* top : bar.actions()) {
    auto& lines = out[top->text().toStdString()];
    for (QAction* a : top->menu()->actions()) {
      if (a->isSeparator()) {
        lines.push_back("—");
        continue;
      }
      bool edit = top->text() == "Edit";
      // Exit becomes "Exit|Ctrl+Q" and an item without a key "Account…|", so a key gained by
      // mistake changes the line too.
      lines.push_back(a->text().toStdString() + (edit ? "" : "|" + keys_of(a)));
    }
  }
  return out;
}

// Keeps menu order, submenu by submenu from top to bottom, which the expected ids of the click
// test depend on.
std::vector<QAction*> all_actions(const QMenuBar& bar) {
  std::vector<QAction*> out;
  for (QAction* top : bar.actions())
    for (QAction* a : top->menu()->actions())
      if (!a->isSeparator()) out.push_back(a);
  return out;
}

TEST(AppMenu, SubmenusItemsSeparatorsAndKeysAreThoseOfTheProgram) {
  Recorded r;
  ASSERT_TRUE(r.build().ok());
  std::vector<std::string> titles;
  for (QAction* top : r.bar.actions()) titles.push_back(top->text().toStdString());
  EXPECT_EQ(titles, (std::vector<std::string>{"File", "Edit", "Session", "Camera settings", "Help"}));

  auto lines = lines_of(r.bar);
  // A missing submenu yields an empty list here and so fails the comparison.
  EXPECT_EQ(lines["File"], (std::vector<std::string>{"Account…|", "—", "Exit|Ctrl+Q"}));
  EXPECT_EQ(lines["Edit"], (std::vector<std::string>{"Undo", "Redo", "—", "Cut", "Copy", "Paste", "Select All"}));
  EXPECT_EQ(lines["Session"], (std::vector<std::string>{
                                  "Open Prompter Window|Ctrl+Shift+P",
                                  "—",
                                  "Start / Pause|Ctrl+Shift+Space",
                                  "Jump to Top|Ctrl+Shift+Home",
                                  "Resync to Current Word|Ctrl+Shift+R",
                                  "—",
                                  "Nudge Forward|Ctrl+Shift+Down",
                                  "Nudge Back|Ctrl+Shift+Up",
                                  "—",
                                  "Keep Prompter Above Other Windows|",
                              }));
  EXPECT_EQ(lines["Camera settings"], (std::vector<std::string>{"Camera controls…|", "Configure cameras…|"}));
  EXPECT_EQ(lines["Help"], (std::vector<std::string>{
                               "Scrollvane User Guide|",
                               "—",
                               "Run Setup Again…|",
                               "Keyboard Shortcuts|Ctrl+/",
                               "—",
                               "Check for Updates…|",
                               "Export Diagnostics for Support…|",
                               "—",
                               "Scrollvane Website|",
                           }));

  // The editing items carry the system's standard keys.
  std::map<std::string, QKeySequence::StandardKey> standard = {
      {"Undo", QKeySequence::Undo}, {"Redo", QKeySequence::Redo},   {"Cut", QKeySequence::Cut},
      {"Copy", QKeySequence::Copy}, {"Paste", QKeySequence::Paste}, {"Select All", QKeySequence::SelectAll}};
  // Index 1 is Edit, by the title order checked above. An item whose label is not in the table
  // makes at() throw, which fails the test.
  for (QAction* a : r.bar.actions()[1]->menu()->actions()) {
    if (a->isSeparator()) continue;
    auto want = QKeySequence::keyBindings(standard.at(a->text().toStdString()));
    // Without this check, an item with no keys would match a platform that defines none.
    EXPECT_FALSE(want.isEmpty()) << a->text().toStdString();
    EXPECT_EQ(a->shortcuts(), want) << a->text().toStdString();
  }
  // Copy is at index 4 because the separator after Redo counts too. Only the start is compared, as
  // a platform may bind more keys to copying.
  EXPECT_EQ(keys_of(r.bar.actions()[1]->menu()->actions()[4]).rfind("Ctrl+C", 0), 0u);

  for (QAction* a : all_actions(r.bar)) {
    EXPECT_TRUE(a->isEnabled()) << a->text().toStdString();
    EXPECT_FALSE(a->isCheckable()) << a->text().toStdString();
  }
}

TEST(AppMenu, ItemsSendTheirIdToTheWorkspaceOnlyAndEditingAndExitSendNothing) {
  Recorded r;
  ASSERT_TRUE(r.build().ok());
  // Clicks all 23 items: 16 send an id, 6 edit and one quits, and the records checked below
  // account for each of them.
  for (QAction* a : all_actions(r.bar)) a->trigger();

  std::vector<std::string> ids = {
      "account",         "open-prompter", "toggle", "top",   "resync",    "nudge-fwd", "nudge-back", "keep-on-top",
      "camera-settings", "camera-setup",  "guide",  "setup", "shortcuts", "updates",   "logs",       "website"};
  EXPECT_EQ(r.items, ids);
  // An assertion, because the loop below indexes `emitted` by the length of `ids`.
  ASSERT_EQ(r.emitted.size(), ids.size()) << "editing items and Exit emit nothing";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    EXPECT_EQ(r.emitted[i].window, "main");
    EXPECT_EQ(r.emitted[i].event, "kv:menu");
    EXPECT_EQ(r.emitted[i].payload, shell::Json(ids[i]));
  }
  EXPECT_EQ(r.edits, (std::vector<QWebEnginePage::WebAction>{QWebEnginePage::Undo, QWebEnginePage::Redo,
                                                             QWebEnginePage::Cut, QWebEnginePage::Copy,
                                                             QWebEnginePage::Paste, QWebEnginePage::SelectAll}));
  EXPECT_EQ(r.quits, 1);
}

TEST(AppMenu, AnItemWithAnUnreadableKeyFailsTheBuildAndAddsNothing) {
  Recorded r;
  // The unreadable key is in the second submenu, so a build that added File before it reached
  // Session would leave a half-made bar and fail the last check.
  std::vector<Submenu> layout = {
      {"File", {MenuEntry{MenuEntryKind::kItem, "account", "Account…", ""}}},
      {"Session", {MenuEntry{MenuEntryKind::kItem, "toggle", "Start / Pause", "CmdOrCtrl+Shift+Spacebar"}}},
  };
  auto built = r.build(layout);
  ASSERT_FALSE(built.ok());
  EXPECT_EQ(built.error(),
            "the menu item \"Start / Pause\" has an unreadable accelerator \"CmdOrCtrl+Shift+Spacebar\"");
  EXPECT_TRUE(r.bar.actions().isEmpty());
}

// "Mod+Shift+Down / Up" stands for two keys; Mod is Ctrl here.
std::vector<std::string> keys_of_row(const std::string& keys) {
  std::vector<std::string> parts;
  std::string rest = keys;
  // Splits at the slash together with its spaces, so the key in "Mod+/" is not taken for a
  // separator.
  for (std::size_t at; (at = rest.find(" / ")) != std::string::npos; rest = rest.substr(at + 3))
    parts.push_back(rest.substr(0, at));
  parts.push_back(rest);
  // The first part lends its modifiers to the others: "Mod+Shift+Down / Up" gives the prefix
  // "Mod+Shift+", so "Up" becomes "Mod+Shift+Up" and then "Ctrl+Shift+Up". Without a plus sign
  // rfind returns npos, adding 1 wraps to 0, and the prefix is empty.
  std::string prefix = parts[0].substr(0, parts[0].rfind('+') + 1);
  std::vector<std::string> out;
  for (std::string p : parts) {
    if (p.find('+') == std::string::npos) p = prefix + p;
    // The loop ends because the replacement does not itself contain "Mod+".
    for (std::size_t at; (at = p.find("Mod+")) != std::string::npos;) p.replace(at, 4, "Ctrl+");
    out.push_back(p);
  }
  return out;
}

TEST(AppMenu, TheShortcutListsMenuRowsAreTheMenusKeys) {
  Recorded r;
  ASSERT_TRUE(r.build().ok());
  // Sets drop order and duplicates, so the list may group its rows differently from the menu.
  std::set<std::string> menu_keys;
  for (QAction* top : r.bar.actions()) {
    if (top->text() == "Edit" || top->text() == "File") continue;  // the system's own keys
    for (QAction* a : top->menu()->actions())
      if (!a->isSeparator() && !a->shortcut().isEmpty()) menu_keys.insert(keys_of(a));
  }
  std::ifstream in(std::string(SV_DIST_DIR) + "/shortcuts.json");
  ASSERT_TRUE(in) << "dist/shortcuts.json";
  auto table = nlohmann::json::parse(in);
  std::set<std::string> listed;
  for (const auto& row : table.at("shortcuts"))
    if (row.at("where") == "menu")
      for (const std::string& k : keys_of_row(row.at("keys").get<std::string>())) listed.insert(k);
  // Equality works both ways: a menu key absent from the list fails, and so does a listed key that
  // the menu lacks.
  EXPECT_EQ(listed, menu_keys);
  // Six keys in Session and one in Help; the count also keeps two empty sets from passing as
  // equal.
  EXPECT_EQ(menu_keys.size(), 7u);
}

}  // namespace
}  // namespace sv
