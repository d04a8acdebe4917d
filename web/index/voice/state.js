// ---- Speech input state: the recogniser, the microphone and the engines' session flags ----

// The Basic engine's recogniser (null when none runs).
export let recognition = null;
export function setRecognition(value) {
  recognition = value;
}
// The page's one microphone stream, shared with the recorder; null when closed.
export let micStream = null;
export function setMicStream(value) {
  micStream = value;
}
// Basic engine transcript counters, reset at each script build.
export let finalCount = 0;
export function setFinalCount(value) {
  finalCount = value;
}
export let interimEmitted = 0;
export function setInterimEmitted(value) {
  interimEmitted = value;
}
export let lastTentative = null;
export function setLastTentative(value) {
  lastTentative = value;
}
// The Basic engine's counters for the diagnostics; null before the first start.
export let srStats = null;
export function setSrStats(value) {
  srStats = value;
}
// The cloud engine's capture node (non-null while its capture graph runs) and its on-air flag.
export let waNode = null;
export function setWaNode(value) {
  waNode = value;
}
export let dgLive = false;
export function setDgLive(value) {
  dgLive = value;
}
