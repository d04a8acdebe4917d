/*
 * The slot is the only record of a held request: filled means held, and emptying it destroys the
 * guard, which hands the request back.
 */
#include "main/keep_awake/keep_awake.h"

namespace sv {

shell::Result<bool> apply_keep_awake(std::optional<KeepAwakeGuard>& slot, KeepAwakeSystem* system, bool on) {
  if (!on) {
    slot.reset();
    return false;
  }
  if (slot) return true;
  if (!system) return shell::Error{"builder: this program has no keep-awake service"};
  // The guard is built aside and moved in only after a grant.
  KeepAwakeGuard guard;
  auto granted = system->inhibit(guard.request);
  if (!granted) return shell::Error{"system: " + granted.error()};
  guard.held = std::move(granted.value());
  slot = std::move(guard);
  return true;
}

}  // namespace sv
