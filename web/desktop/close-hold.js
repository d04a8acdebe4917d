// ---- A normal close waits until a take is saved ----
// While the page holds the close (`KV_HOLD_CLOSE(true)`, a take being recorded or saved), closing the
// window, Exit or a termination signal is passed to the page as the event "kv-close-requested"; the
// page stops the take the way Stop does and lets go once it is saved, and the shell then closes.
import { invoke, listenToShell, log } from './core.js';

// The value last sent.
let closeHeld = false;

function holdClose(on) {
  const want = !!on;
  if (want === closeHeld) return;
  closeHeld = want;
  let pending;
  try {
    pending = Promise.resolve(invoke('hold_close', { hold: want }));
  } catch (e) {
    pending = Promise.reject(e);
  }
  pending.catch((e) => log('hold close failed', String(e)));
}

// What this part of the page does when the page starts.
export function startCloseHold() {
  Object.defineProperty(window, 'KV_HOLD_CLOSE', { value: holdClose, enumerable: false });

  // Only the shell asks: an event of that name from a page does not stop a take.
  if (listenToShell) {
    try {
      const pending = listenToShell('kv:close-requested', () => window.dispatchEvent(new Event('kv-close-requested')));
      if (pending && typeof pending.catch === 'function') pending.catch(() => {});
    } catch (_) {
      /* without events a close does not wait: the shell closes after its grace time */
    }
  }
}
