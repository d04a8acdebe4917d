// ---- Session clock and words per minute: the transport's readout (Time, WPM, Left) ----
// Refreshed once a second while a session runs and the reader view is shown, and at once when the
// session starts, stops or its clock is set; at rest nothing changes it, and nothing ticks. Pauses
// do not count. The words-per-minute rate is taken over the last 35 s of Voice samples (one a
// tick); that window is the only smoothing.
import { $ } from '../page/elements.js';
import { currentIdx, words } from '../words/script-build.js';
import { popupAlive, scrollEl } from '../reader/window.js';
import { scrollRange } from '../reader/motion.js';
import { activeMs, autoSpeed, mode, onSessionClock, running, samples, startedAt } from './state.js';

const STATS_TICK_MS = 1000;
const WPM_WINDOW_MS = 35000;
const WPM_MIN_SAMPLES = 6;
const WPM_FLOOR = 10;
const NO_VALUE = '\u2014';

export function twoDigits(n) {
  return String(n).padStart(2, '0');
}

// Elapsed time as minutes (two digits at least) and seconds: 00:00, 01:10, 123:05.
function formatElapsed(ms) {
  const secs = Math.floor(Math.max(0, ms) / 1000);
  return twoDigits(Math.floor(secs / 60)) + ':' + twoDigits(secs % 60);
}

// Time left, rounded to whole seconds first: 239.6 s is 4:00, never 3:60.
function formatLeft(secs) {
  const whole = Math.round(Math.max(0, secs));
  return Math.floor(whole / 60) + ':' + twoDigits(whole % 60);
}

function sessionElapsedMs(now) {
  return activeMs + (running && startedAt ? now - startedAt : 0);
}

// Words per minute over the samples, or null with fewer than six of them.
function samplesRate(list) {
  if (list.length < WPM_MIN_SAMPLES) return null;
  const first = list[0];
  const last = list[list.length - 1];
  const minutes = (last.t - first.t) / 60000;
  return minutes > 0 ? (last.idx - first.idx) / minutes : null;
}

// The three values of the readout at `now`; a Voice session also takes its sample here when
// `sample` (a tick; not a refresh between ticks).
function statsReadout(now, sample = true) {
  const out = { time: formatElapsed(sessionElapsedMs(now)), wpm: NO_VALUE, left: NO_VALUE };
  if (running && mode === 'voice') {
    if (sample) samples.push({ t: now, idx: currentIdx });
    while (samples.length && now - samples[0].t >= WPM_WINDOW_MS) samples.shift();
    const rate = samplesRate(samples);
    if (rate !== null && rate > WPM_FLOOR) {
      out.wpm = String(Math.round(rate));
      out.left = formatLeft(((words.length - currentIdx) / rate) * 60);
    }
  } else if (running && mode === 'auto' && popupAlive() && autoSpeed > 0) {
    out.left = formatLeft((scrollRange(scrollEl) - scrollEl.scrollTop) / autoSpeed);
  }
  return out;
}

function tickStats(sample = true) {
  const view = $('controlView');
  if (!view || !view.classList.contains('active')) return;
  const { time, wpm, left } = statsReadout(Date.now(), sample);
  const box = $('stats');
  const values = box ? box.querySelectorAll('.stat-v') : [];
  // An unchanged figure is not written again: a write costs the page a new frame every second.
  [time, wpm, left].forEach((text, i) => {
    if (values[i] && values[i].textContent !== text) values[i].textContent = text;
  });
}

let statsTimer = null; // the one-second tick while a session runs
let statsRefresh = null; // a refresh after this task's changes of the clock

// Runs once after the changes of one task (a start sets running and the start time one after the
// other): the readout shows them, and the tick runs exactly while the session does.
function onClockChange() {
  if (statsRefresh) return;
  statsRefresh = Promise.resolve().then(() => {
    statsRefresh = null;
    tickStats(false);
    if (running && statsTimer === null) {
      statsTimer = setInterval(tickStats, STATS_TICK_MS);
    } else if (!running && statsTimer !== null) {
      clearInterval(statsTimer);
      statsTimer = null;
    }
  });
}

onSessionClock(onClockChange);
