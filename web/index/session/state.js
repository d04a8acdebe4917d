// ---- Session state: reading mode and transport, automatic scrolling, session clock ----

let mode = 'voice';
let running = false;
// Frame request of the automatic scroll; null when it does not run.
let autoRaf = null;
// Session clock: start time (ms), active reading time (ms) and the words-per-minute samples.
let startedAt = 0;
let activeMs = 0;
let samples = [];
