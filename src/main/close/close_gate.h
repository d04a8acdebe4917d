// A close of the workspace window that waits for the page to finish what a close would cut short:
// a take being recorded or saved. While the page holds the close, a close asked for (the window's
// close button, Exit, a termination signal) is passed to the page, which finishes and lets go; the
// window then closes. A page that goes away, or does not let go within the grace time, keeps nothing
// open. The gate is only the decision; setup.cpp wires it to the window and the page.
#pragma once

#include <functional>

#include "main/commands/command.h"

namespace sv {

// How long a page that was asked may take before the close goes ahead without it.
inline constexpr int kCloseGraceMs = 30000;

enum class CloseStep {
  kClose,    // nothing holds the close: close now
  kAskPage,  // held: ask the page to finish (once), and wait
  kWait,     // held, the page was asked already: keep waiting
};

class CloseGate {
 public:
  // Called (on the main thread, from the event loop) when a close that waited may go ahead.
  void on_release(std::function<void()> close) { close_ = std::move(close); }

  CloseStep request();
  // The page holds the close or lets go of it. Letting go of a close that waited closes.
  void set_held(bool held);
  // The page went away (a new load, a renderer that died): nothing holds the close any more.
  void page_gone() { set_held(false); }
  // The grace time of a close that waited is over: it goes ahead, held or not.
  void grace_over();

  bool held() const { return held_; }
  bool waiting() const { return waiting_; }

 private:
  void release();

  bool held_ = false;
  bool waiting_ = false;
  std::function<void()> close_;
};

// {hold: boolean} -> null. The workspace page holds the close while a take is not idle.
CommandResult cmd_hold_close(CommandEnv& env, const Call& call);

}  // namespace sv
