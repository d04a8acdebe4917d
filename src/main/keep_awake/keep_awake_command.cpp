/*
 * Carries out the keep-awake command and the release; both reach the slot through the state's
 * `with`, so they act on the same request.
 */
#include "main/keep_awake/keep_awake_command.h"

#include "main/app_state.h"

namespace sv {

CommandResult cmd_set_keep_awake(CommandEnv& env, const Call& call) {
  auto on = Args(call).boolean("on");
  if (!on) return shell::Error{on.error()};
  if (!env.state) return shell::Error{"builder: the program state is not ready"};
  auto held = env.state->keep_awake.with(
      [&](std::optional<KeepAwakeGuard>& slot) { return apply_keep_awake(slot, env.keep_awake, on.value()); });
  // The text passes on unchanged, with the prefix apply_keep_awake gave it.
  if (!held) return shell::Error{held.error()};
  return Reply::of(Json(held.value()));
}

void release_keep_awake(AppState& state) {
  state.keep_awake.with([](std::optional<KeepAwakeGuard>& slot) -> shell::Result<bool> {
    slot.reset();
    return false;
  });
}

}  // namespace sv
