// ---- Game controller: a standard-layout controller drives the reader ----
// Read once per animation frame while the `gamepad` setting is on and this page is on screen; no
// frame is requested otherwise. A minimised page gets neither frames nor controller data, so while
// this page is hidden and the reader is popped out, the prompter window's page reads the controller
// instead ("kv:pad" {read} tells it) and sends each press back as its action's name
// ("kv:overlay-pad"), acted on here only while that page is the one reading. Buttons act on the
// press only: holding one acts once, and A and X together play once. With the setting off the page
// neither reads the controller nor listens for one: a page that listens makes the engine poll the
// system's controllers 60 times a second.
import { pageHooks } from '../page/hooks.js';
import { settings } from '../page/settings.js';
import { detachedReader, popupAlive } from '../reader/window.js';
import { jumpCue } from '../reader/cues.js';
import { nudge } from '../session/transport.js';
import { setTextOf } from '../settings/bindings.js';
import { clickEl } from '../settings/keys.js';

// Action -> the buttons (standard layout) that press it; the first pressed of them counts.
const PAD_BUTTONS = { play: [0, 2], up: [12], down: [13], prev: [4], next: [5] };
const PAD_EFFECTS = {
  play: () => clickEl('goBtn'),
  up: () => nudge(-1),
  down: () => nudge(1),
  prev: () => jumpCue(-1),
  next: () => jumpCue(1),
};
const PAD_ID_CHARS = 40;
const PAD_NONE_TEXT = 'No controller detected \u2014 press a button on it to wake it up.';

// The pending animation-frame request; null while not polling.
let padFrame = null;
// Action -> whether its buttons were down at the last poll; null: the next poll only takes the
// states of the controller there (the prompter window's page read it until now and acted on what is
// held); a missing controller holds nothing.
let padWasDown = {};

// The first connected controller of the system's list, or null.
function firstPad() {
  if (typeof navigator.getGamepads !== 'function') return null;
  let list = null;
  try {
    list = navigator.getGamepads();
  } catch (_) {
    return null;
  }
  for (const pad of Array.from(list || [])) if (pad) return pad;
  return null;
}

function padDownStates(pad) {
  const buttons = (pad && pad.buttons) || [];
  const down = {};
  for (const name of Object.keys(PAD_BUTTONS)) down[name] = PAD_BUTTONS[name].some((i) => !!buttons[i] && buttons[i].pressed === true);
  return down;
}

function runPadAction(name) {
  if (Object.prototype.hasOwnProperty.call(PAD_EFFECTS, name)) PAD_EFFECTS[name]();
}

function padReadHere() {
  return !!settings.gamepad && document.visibilityState !== 'hidden';
}

function padReadInPrompter() {
  return !!settings.gamepad && document.visibilityState === 'hidden' && detachedReader && popupAlive();
}

function pollPad() {
  padFrame = null;
  if (!padReadHere()) return;
  const pad = firstPad();
  if (!pad) padWasDown = {};
  else {
    const now = padDownStates(pad);
    const before = padWasDown;
    padWasDown = now;
    if (before) for (const name of Object.keys(now)) if (now[name] && !before[name]) runPadAction(name);
  }
  padFrame = requestAnimationFrame(pollPad);
}

function startPadPolling() {
  if (padFrame === null && padReadHere()) padFrame = requestAnimationFrame(pollPad);
}

function padStatusText() {
  if (!settings.gamepad) return '';
  const pad = firstPad();
  if (!pad) return PAD_NONE_TEXT;
  return 'Connected: ' + (pad.id ? String(pad.id).slice(0, PAD_ID_CHARS) : 'controller');
}

function refreshPadStatus() {
  setTextOf('padStatus', padStatusText());
}

// ---- the prompter window's page as the reader while this page is hidden

function padEvents() {
  const events = window.__SHELL__ && window.__SHELL__.event;
  return events && typeof events.emitTo === 'function' && typeof events.listen === 'function' ? events : null;
}

function tellPrompterPage() {
  const events = padEvents();
  if (!events) return;
  try {
    Promise.resolve(events.emitTo('overlay', 'kv:pad', { read: padReadInPrompter() })).catch(() => {});
  } catch (_) {
    /* the prompter page hears again at the next change */
  }
}

function onPrompterPad(e) {
  const p = e && e.payload;
  if (padReadInPrompter() && p && typeof p.action === 'string') runPadAction(p.action);
}

// Hidden: the prompter page takes over (or nobody reads). Shown: this page reads again, after
// taking the states of the buttons already held.
function onPadVisibility() {
  tellPrompterPage();
  padWasDown = null;
  startPadPolling();
}

// The switch, after its binding has flipped the setting: buttons already held act at the next poll.
function onPadSwitch() {
  padWasDown = {};
  listenForPads();
  refreshPadStatus();
  startPadPolling();
}

function onPadConnection() {
  refreshPadStatus();
  startPadPolling();
}

// Listens for controllers coming and going only while the setting is on.
function listenForPads() {
  const on = !!settings.gamepad;
  const change = on ? 'addEventListener' : 'removeEventListener';
  window[change]('gamepadconnected', onPadConnection);
  window[change]('gamepaddisconnected', refreshPadStatus);
}

(function wireGamepad() {
  pageHooks.padSwitched = onPadSwitch;
  listenForPads();
  document.addEventListener('visibilitychange', onPadVisibility);
  const events = padEvents();
  if (events) {
    try {
      Promise.resolve(events.listen('kv:overlay-pad', onPrompterPad)).catch(() => {});
    } catch (_) {
      /* without events the reader is never popped out */
    }
  }
  refreshPadStatus();
  startPadPolling();
})();
