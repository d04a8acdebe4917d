// ---- Speech input state: the recogniser, the microphone and the engines' session flags ----

// The Basic engine's recogniser (null when none runs) and its restart times.
let recognition = null;
let endTimes = [];
// The page's one microphone stream, shared with the recorder; null when closed.
let micStream = null;
// Basic engine transcript counters, reset at each script build.
let finalCount = 0;
let interimEmitted = 0;
let lastTentative = null;
// The Basic engine's counters for the diagnostics; null before the first start.
let srStats = null;
// The cloud engine's capture node (non-null while its capture graph runs) and its on-air flag.
let waNode = null;
let dgLive = false;
