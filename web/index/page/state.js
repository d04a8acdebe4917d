// Shared page state. Every later block of the workspace script reads and writes these bindings
// directly; each is given its meaning by the block that owns it. Nothing here touches the page.

// Script library (the library block).
const MAX_SCRIPT_NAME = 100;
let library = [];
let nextId = 1;
let selectedId = null;

// A script's name as the library keeps it: trimmed, at most MAX_SCRIPT_NAME characters, never empty.
function cleanScriptName(name) {
  let text = (name === null || name === undefined || name === '' ? 'Untitled script' : String(name)).trim();
  if (text.length > MAX_SCRIPT_NAME) {
    text = text.slice(0, MAX_SCRIPT_NAME);
    // Never leave half of a surrogate pair at the cut.
    if (/[\uD800-\uDBFF]$/.test(text)) text = text.slice(0, -1);
  }
  return text || 'Untitled script';
}

// Script build, word model and matcher.
let activeScript = null;
let words = [];
let currentIdx = 0;
let heardBuf = [];
let recentMatched = [];

// Basic engine transcript counters (reset at each script build).
let finalCount = 0;
let interimEmitted = 0;
let lastTentative = null;

// Transport.
let mode = 'voice';
let running = false;

// Speech input and microphone (micStream is shared with the recorder).
let recognition = null;
let micStream = null;
let endTimes = [];

// Reader window handles.
let pwin = null;
let pdoc = null;
let scrollEl = null;
let scriptEl = null;
let recordStudioRequest = 0;
let detachedReader = false;
// Only a phone shell's native platform reads inline-only; this page runs on the desktop and in browsers.
const nativePhone = false;
function inlineReader() {
  return !nativePhone && !detachedReader;
}

// Motion engine, mirror and automatic scrolling.
let autoRaf = null;
let folRaf = null;
let syncRaf = null;
let geomPoll = null;
let followReadPos = 0;
let wpsEst = 2.8;
let lastAdvTs = 0;
let suppressReanchorUntil = 0;
let followPausedUntil = 0;
let pvAppliedTop = null;
let scrollDebounce = null;

// Session clock and words-per-minute samples.
let startedAt = 0;
let activeMs = 0;
let samples = [];
