// ---- Session state: reading mode and transport, automatic scrolling, session clock ----

export let mode = 'voice';
export function setMode_(value) {
  mode = value;
}
export let running = false;
export function setRunning(value) {
  running = value;
  sessionClockChanged();
}
// Pre-roll countdown: whether it runs, and its generation (every countdown start and every stop
// moves it on, so a tick of an older countdown does nothing).
export let cuePending = false;
export function setCuePending(value) {
  cuePending = value;
}
export let cueGeneration = 0;
export function setCueGeneration(value) {
  cueGeneration = value;
}
// Frame request of the automatic scroll; null when it does not run.
export let autoRaf = null;
export function setAutoRaf(value) {
  autoRaf = value;
}
// Automatic scroll of the running session: its speed in px/s (a timed read works out its own and
// keeps it to that session), the part of a pixel not scrolled yet (scroll offsets are whole pixels),
// the previous frame's time stamp (null: the next frame is the first) and the time since the last
// re-anchor of the current word.
export let autoSpeed = 0;
export function setAutoSpeed(value) {
  autoSpeed = value;
}
export let autoCarry = 0;
export function setAutoCarry(value) {
  autoCarry = value;
}
export let autoLastTs = null;
export function setAutoLastTs(value) {
  autoLastTs = value;
}
export let autoSinceReanchor = 0;
export function setAutoSinceReanchor(value) {
  autoSinceReanchor = value;
}
// Session clock: start time (ms), active reading time (ms) and the words-per-minute samples.
export let startedAt = 0;
export function setStartedAt(value) {
  startedAt = value;
  sessionClockChanged();
}
export let activeMs = 0;
export function setActiveMs(value) {
  activeMs = value;
  sessionClockChanged();
}
// Told when a session starts or stops running or its clock is set.
const sessionClockListeners = [];
export function onSessionClock(fn) {
  sessionClockListeners.push(fn);
}
function sessionClockChanged() {
  for (const fn of sessionClockListeners) fn();
}
export let samples = [];
