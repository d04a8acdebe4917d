/*
 * Turns the overlay commands' requests into calls on two Qt windows, the prompter and the main
 * one, and reads their state back as plain numbers. The windows are not owned here and may be
 * destroyed first, so they are held as pointers that then turn null and are tested before use.
 * Sizes and positions going in become whole pixels within a fixed range.
 */
#include "main/overlay_window.h"

#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QWindow>
#include <algorithm>
#include <cmath>

#include "main/config/app_config.h"

namespace sv {

Rect rect_of(const QRect& r) { return Rect{double(r.x()), double(r.y()), double(r.width()), double(r.height())}; }

std::vector<Rect> monitor_rects() {
  std::vector<Rect> out;
  for (QScreen* s : QGuiApplication::screens()) out.push_back(rect_of(s->geometry()));
  return out;
}

namespace {

// Whole pixels for the window system; a request far outside any screen must not overflow an int.
int pixels(double v) {
  // NaN is sorted out first because clamp would let it through to lround. Halves round away from
  // zero: 2.5 gives 3 and -2.5 gives -3, while 5e9 is cut to 1000000.
  constexpr double kReach = 1'000'000;
  return std::isnan(v) ? 0 : int(std::lround(std::clamp(v, -kReach, kReach)));
}

class QtOverlayWindow : public OverlayWindow {
 public:
  QtOverlayWindow(QWidget* overlay, QWidget* main) : overlay_(overlay), main_(main) {}

  shell::Result<OverlayBounds> bounds() override {
    if (!overlay_) return shell::Error{kNoOverlay};
    // The outer rectangle counts the title bar and borders, the inner size does not; without a
    // frame the two sizes agree.
    QRect outer = overlay_->frameGeometry();
    QSize inner = overlay_->size();
    OverlayBounds b;
    b.x = outer.x();
    b.y = outer.y();
    b.width = outer.width();
    b.height = outer.height();
    b.inner_width = inner.width();
    b.inner_height = inner.height();
    b.visible = overlay_->isVisible();
    b.decorated = !(overlay_->windowFlags() & Qt::FramelessWindowHint);
    b.focused = overlay_->isActiveWindow();
    return b;
  }

  shell::Status show() override {
    if (!overlay_) return shell::Error{kNoOverlay};
    overlay_->show();
    return shell::ok_status();
  }
  bool minimized() override { return overlay_ && overlay_->isMinimized(); }
  void restore() override {
    // Clears the minimized bit alone, so a maximized or full-screen window comes back in that
    // state.
    if (overlay_) overlay_->setWindowState(overlay_->windowState() & ~Qt::WindowMinimized);
  }
  shell::Status focus() override {
    if (!overlay_) return shell::Error{kNoOverlay};
    overlay_->raise();
    overlay_->activateWindow();
    return shell::ok_status();
  }
  shell::Status hide() override {
    if (!overlay_) return shell::Error{kNoOverlay};
    overlay_->hide();
    return shell::ok_status();
  }
  bool always_on_top() override { return overlay_ && (overlay_->windowFlags() & Qt::WindowStaysOnTopHint); }
  shell::Status set_always_on_top(bool on) override {
    if (!overlay_) return shell::Error{kNoOverlay};
    // Leaving early when nothing changes spares a visible window the hiding described below.
    if (always_on_top() == on) return shell::ok_status();
    // Changing a window flag re-creates the native window and hides it: put it back as it was.
    const bool shown = overlay_->isVisible();
    // Read before the flag changes. For a window, pos() and move() both count the frame, so
    // handing the value back causes no shift.
    const QPoint at = overlay_->pos();
    overlay_->setWindowFlag(Qt::WindowStaysOnTopHint, on);
    overlay_->move(at);
    if (shown) overlay_->show();
    return shell::ok_status();
  }
  shell::Status set_inner_size(double width, double height) override {
    if (!overlay_) return shell::Error{kNoOverlay};
    overlay_->resize(pixels(width), pixels(height));
    return shell::ok_status();
  }
  shell::Status move_to(double x, double y) override {
    if (!overlay_) return shell::Error{kNoOverlay};
    overlay_->move(pixels(x), pixels(y));
    return shell::ok_status();
  }
  std::optional<double> outer_width() override {
    if (!overlay_) return std::nullopt;
    return double(overlay_->frameGeometry().width());
  }
  std::vector<Rect> monitors() override { return monitor_rects(); }
  std::optional<Rect> main_monitor() override {
    if (!main_ || !main_->screen()) return std::nullopt;
    return rect_of(main_->screen()->geometry());
  }
  std::optional<Rect> work_area() override {
    if (!overlay_ || !overlay_->screen()) return std::nullopt;
    // The available area leaves out space reserved for panels and docks, unlike the whole-screen
    // rectangles used for the monitors.
    return rect_of(overlay_->screen()->availableGeometry());
  }
  void focus_main() override {
    if (!main_) return;
    main_->raise();
    main_->activateWindow();
  }

 private:
  QPointer<QWidget> overlay_;
  QPointer<QWidget> main_;
};

}  // namespace

std::unique_ptr<OverlayWindow> make_overlay_window(shell::Application& app) {
  QWidget* overlay = app.window(kOverlayWindow);
  if (!overlay) return nullptr;
  // The main window may be null here: main_monitor() then gives nothing and focus_main() does
  // nothing.
  return std::make_unique<QtOverlayWindow>(overlay, app.window(kMainWindow));
}

}  // namespace sv
