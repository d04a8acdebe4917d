// ---- Developer hook members of the session controls (only with the developer flag kv_dev) ----
import { $ } from '../page/elements.js';
import { pageHooks } from '../page/hooks.js';
import { settings } from '../page/settings.js';
import { popupAlive, scrollEl } from '../reader/window.js';
import { scrollRange } from '../reader/motion.js';
import { autoSpeed, cuePending, mode, running } from './state.js';
import { nudge, teardownSession } from './transport.js';
import { testHookAdd } from '../dev/test-hook.js';

testHookAdd({
  // The transport as the page sees it.
  transport: () => ({
    mode,
    running,
    cuePending,
    go: $('goBtn') ? $('goBtn').textContent : null,
    autoSpeed,
    savedSpeed: settings.speed,
    top: popupAlive() ? scrollEl.scrollTop : null,
    max: popupAlive() ? scrollRange(scrollEl) : null,
  }),
  nudge: (dir) => nudge(dir),
  teardown: (boundMs) => teardownSession(boundMs),
  // The hooks into subsystems this version does not have yet, for tests that stand in for them.
  hooks: pageHooks,
});
