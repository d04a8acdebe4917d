// ---- Game controller while the workspace window is hidden ----
// The workspace page reads the controller while it is on screen. Minimised, it gets neither frames
// nor controller data, so with the reader popped out it asks this page to read ("kv:pad" {read});
// each button press goes back as its action's name ("kv:overlay-pad"), and main acts on it. Frames
// are requested only while this page reads.
import { sendMain } from './mirror.js';

const PAD_BUTTONS = { play: [0, 2], up: [12], down: [13], prev: [4], next: [5] };

let padReading = false;  // main asked this page to read the controller
let padFrame = null;     // the pending animation-frame request; null while not reading
// Action -> down at the last poll; null: the next poll only takes the states of the controller there
// (a missing controller holds nothing).
let padWasDown = null;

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

function pollPad() {
  padFrame = null;
  if (!padReading) return;
  const pad = firstPad();
  if (!pad) padWasDown = {};
  else {
    const buttons = pad.buttons || [];
    const before = padWasDown;
    padWasDown = {};
    for (const name of Object.keys(PAD_BUTTONS)) {
      const down = PAD_BUTTONS[name].some((i) => !!buttons[i] && buttons[i].pressed === true);
      padWasDown[name] = down;
      if (before && down && !before[name]) sendMain('kv:overlay-pad', { action: name });
    }
  }
  padFrame = requestAnimationFrame(pollPad);
}

// Taking over starts from the buttons already held: main acted on those.
export function onPad(p) {
  padReading = !!(p && p.read === true);
  padWasDown = null;
  if (padReading && padFrame === null) padFrame = requestAnimationFrame(pollPad);
  if (!padReading && padFrame !== null) {
    cancelAnimationFrame(padFrame);
    padFrame = null;
  }
}
