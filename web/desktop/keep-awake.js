// ---- Keep-awake: the computer neither sleeps nor blanks its display while a session runs ----
// A reading session, not a window, holds the machine awake. This layer cannot read the page's own
// variables, so it watches what the transport shows: the Go button's label and the reader view. It
// holds or releases the one request of the native side (`set_keep_awake`), sending only changes.
import { desktopHooks, invoke, log } from './core.js';
import { proxyClosed } from './shadow-viewport.js';

const KEEP_AWAKE_SETTLE_MS = 50;
// Go's labels while something runs, starts or counts down: a click on them stops the transport.
const GO_BUSY_LABELS = ['Pause', 'Cancel countdown', 'Cancel'];

// The value last sent.
let keepAwakeSent = false;

function setKeepAwake(on) {
  const want = !!on;
  if (want === keepAwakeSent) return;
  keepAwakeSent = want;
  let pending;
  try {
    pending = Promise.resolve(invoke('set_keep_awake', { on: want }));
  } catch (e) {
    pending = Promise.reject(e);
  }
  pending.catch((e) => log('keep-awake failed', String(e)));
}

function transportBusy() {
  const go = document.getElementById('goBtn');
  return !!go && GO_BUSY_LABELS.includes(go.textContent.trim());
}

function readerView() {
  const view = document.getElementById('controlView');
  return !!view && view.classList.contains('active');
}

// A reader is open inline or in the prompter window.
function readerOpen() {
  return readerView() && (!!document.getElementById('readerFrame') || !proxyClosed);
}

function clickOn(e, id) {
  const el = document.getElementById(id);
  return !!el && e.target instanceof Node && el.contains(e.target);
}

// What this part of the page does when the page starts.
export function startKeepAwake() {
  desktopHooks.setKeepAwake = setKeepAwake;

  // Every control that starts a session clicks Go. Seen before the page's own handler: a click on a
  // busy transport is a stop, whose end of session turns keep-awake off. A starting click is judged
  // once the page has reacted, by what the transport shows then, so a start and a stop in quick
  // succession (a double press, a held Space) leave it off.
  document.addEventListener(
    'click',
    (e) => {
      if (!clickOn(e, 'goBtn') || transportBusy()) return;
      setTimeout(() => {
        if (readerOpen() && transportBusy()) setKeepAwake(true);
      }, KEEP_AWAKE_SETTLE_MS);
    },
    true,
  );

  // Back, seen after the page's handler: off when it left the reader (a take in progress keeps it).
  document.addEventListener('click', (e) => {
    if (clickOn(e, 'backBtn') && !readerView()) setKeepAwake(false);
  });

  // A session that starts later (voice after the notice or the microphone prompt, Basic after the
  // cloud engine gave up) turns it on; every stop of the transport turns it off.
  window.addEventListener('kv-session-start', () => setKeepAwake(true));

  window.addEventListener('kv-session-end', () => setKeepAwake(false));
}
