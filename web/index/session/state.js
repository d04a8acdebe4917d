// ---- Session state: reading mode and transport, automatic scrolling, session clock ----

let mode = 'voice';
let running = false;
// Pre-roll countdown: whether it runs, and its generation (every countdown start and every stop
// moves it on, so a tick of an older countdown does nothing).
let cuePending = false;
let cueGeneration = 0;
// Frame request of the automatic scroll; null when it does not run.
let autoRaf = null;
// Automatic scroll of the running session: its speed in px/s (a timed read works out its own and
// keeps it to that session), the part of a pixel not scrolled yet (scroll offsets are whole pixels),
// the previous frame's time stamp (null: the next frame is the first) and the time since the last
// re-anchor of the current word.
let autoSpeed = 0;
let autoCarry = 0;
let autoLastTs = null;
let autoSinceReanchor = 0;
// Session clock: start time (ms), active reading time (ms) and the words-per-minute samples.
let startedAt = 0;
let activeMs = 0;
let samples = [];
