/*
 * Decides when a requested close goes ahead, from held_ and waiting_. While held, the first
 * request asks the page and later ones only wait; letting go or the end of the grace time then
 * closes through release().
 */
#include "main/close/close_gate.h"

namespace sv {

CloseStep CloseGate::request() {
  if (!held_) return CloseStep::kClose;
  if (waiting_) return CloseStep::kWait;
  waiting_ = true;
  return CloseStep::kAskPage;
}

void CloseGate::set_held(bool held) {
  if (held) {
    held_ = true;
    return;
  }
  held_ = false;
  if (waiting_) release();
}

void CloseGate::grace_over() {
  if (!waiting_) return;
  held_ = false;
  release();
}

void CloseGate::release() {
  // Cleared before the callback, so a call back into the gate from close_ does not release again.
  waiting_ = false;
  if (close_) close_();
}

CommandResult cmd_hold_close(CommandEnv& env, const Call& call) {
  auto hold = Args(call).boolean("hold");
  if (!hold) return shell::Error{hold.error()};
  if (!env.close_gate) return shell::Error{"builder: the program state is not ready"};
  env.close_gate->set_held(hold.value());
  return Reply::null();
}

}  // namespace sv
