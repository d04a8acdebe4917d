// Remembered window geometry: restored when a window is made, saved at exit (windows on the deny
// list are never remembered).
#include "framework/app.h"

namespace shell {

// The deny list is checked here too, so an entry already present in the loaded state file is
// ignored for a denied window.
const WindowState* Application::remembered_state(const std::string& label) const {
  if (hooks_.window_state_deny.count(label)) return nullptr;
  auto it = saved_states_.find(label);
  return it == saved_states_.end() ? nullptr : &it->second;
}

// Runs before create_windows shows the window; the maximized or full-screen state is applied there
// afterwards.
void Application::restore_state(ShellWindow& w) {
  const WindowState* s = remembered_state(w.label());
  if (!s) return;
  w.resize(s->width, s->height);
  w.move(s->x, s->y);
  if (!s->decorated) w.setWindowFlag(Qt::FramelessWindowHint, true);
}

void Application::save_states() {
  if (!hooks_.window_state_file) return;
  // Hidden windows are skipped, so one closed earlier keeps the entry its closeEvent stored.
  for (auto& [label, w] : windows_)
    if (w && w->isVisible()) remember_state(*w);
  save_window_states(*hooks_.window_state_file, saved_states_);
}

void Application::remember_state(ShellWindow& w) {
  if (hooks_.window_state_deny.count(w.label())) return;
  WindowState s;
  // A maximized or full-screen window is stored with its normal geometry, so leaving that state
  // after a restart gives back the ordinary size.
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

}  // namespace shell
