// The prompter window's page: a mirror of the reader that runs in the workspace's off-screen frame.
// It receives the script once per build, the reader's style when it changes and two numbers per
// frame (scroll offset and current word), and sends back ticks, its geometry and what a person does
// here. It never decides where to scroll. It asks for animation frames only while it ticks for the
// workspace ("kv:clock" says when) or eases toward a new offset, and rests from the frame after. Without the shell's page interface it does nothing and
// keeps showing "Waiting for script…".
import { staleRuns } from '../reader/stale-runs.js';
export const shell = window.__SHELL__;

const $ = (id) => document.getElementById(id);
export const scrollArea = $('scrollArea');
export const scriptText = $('scriptText');
const eyeline = $('eyeline');
const countdownEl = $('cd');
export const camFeed = $('camFeed');

const JUMP_PX = 240;
const EASE = 0.35;
const DEAD_BAND_PX = 0.4;
const HUMAN_HOLD_MS = 500;
const TICK_STALE_MS = 1000;

let appBodyClass = '';   // the reader's body classes, as last received
let liveOn = false;      // a script has arrived
let noCamOn = true;
export function setNoCamOn(value) {
  noCamOn = value;
}      // no camera picture is playing
let targetTop = 0;       // the scroll offset last asked for
let haveTarget = false;  // a target has arrived since the last document
let shownIdx = -1;       // the word index last painted; -1: paint everything next time
let applying = false;    // the page itself is moving the scroll area
let humanUntil = 0;      // a person owns the scroll until then (ms since the epoch)
let lastGeom = '';       // JSON text of the last geometry report
let geomAsking = false;  // a read of the window's bounds is on its way
let geomAgain = false;   // asked for again meanwhile: one more read follows it
export let camPCr = null;
export function setCamPCr(value) {
  camPCr = value;
}       // the answering peer connection
let spansByIdx = [];     // word index -> the spans carrying it, rebuilt with each document
let tickSentAt = 0;      // when the tick on its way was sent (ms since the epoch); 0: none
let clockOn = true;      // the workspace wants ticks; until it says otherwise, it gets them
let frameReq = null;     // the pending animation-frame request, null at rest
let runs = [];           // the word runs of the document: {el, first, last}, in reading order
let liveRun = -1;        // the run whose words carry their own classes; -1: none painted yet

function textOf(v) {
  return v === undefined || v === null ? '' : String(v);
}

function isNum(v) {
  return typeof v === 'number' && Number.isFinite(v);
}

export function sendMain(event, payload) {
  try {
    const pending = shell.event.emitTo('main', event, payload);
    if (pending && typeof pending.catch === 'function') pending.catch(() => {});
  } catch (_) {
    /* a lost message is acceptable: the next one carries the whole state */
  }
}

export function invokeQuiet(cmd, args) {
  try {
    return Promise.resolve(shell.core.invoke(cmd, args));
  } catch (e) {
    return Promise.reject(e);
  }
}

// The body carries the reader's classes and then our own, always rebuilt from our own state.
export function applyBodyClasses() {
  const own = [];
  if (liveOn) own.push('kv-live');
  if (noCamOn) own.push('kv-nocam');
  document.body.className = own.length ? appBodyClass + ' ' + own.join(' ') : appBodyClass;
}

// ---- receiving

// Word spans by index, and the runs that hold them: the parent element of consecutive indexed
// spans (a `.wr` wrapper in the reader's documents), in reading order with its word range.
function indexSpans() {
  spansByIdx = [];
  runs = [];
  for (const el of scriptText.querySelectorAll('.w[data-i]')) {
    const i = Number(el.getAttribute('data-i'));
    if (!Number.isInteger(i) || i < 0) continue;
    (spansByIdx[i] || (spansByIdx[i] = [])).push(el);
    const last = runs[runs.length - 1];
    if (last && last.el === el.parentNode && i >= last.first) last.last = Math.max(last.last, i);
    else runs.push({ el: el.parentNode, first: i, last: i });
  }
  liveRun = -1;
}

function paintSpan(el, i, idx) {
  el.classList.toggle('spoken', i < idx);
  el.classList.toggle('current', i === idx);
}

function paintRange(lo, hi, idx, clear) {
  for (let i = lo; i <= hi; i++) {
    const list = spansByIdx[i];
    if (!list) continue;
    for (const el of list) {
      if (clear) el.classList.remove('spoken', 'current');
      else paintSpan(el, i, idx);
    }
  }
}

function setRunState(r, live) {
  const el = runs[r].el;
  el.classList.toggle('hl-read', r < live);
  el.classList.toggle('hl-live', r === live);
}

// The run holding word idx; the number of runs past the last word (a finished script).
function runOfIdx(idx) {
  let lo = 0;
  let hi = runs.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (runs[mid].last < idx) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

// Only the live run's words carry their own classes; the runs before it show read, those after it
// unread. A step inside the live run repaints the words between the old and the new index (one
// more on each side); a move to another run clears the old run's words, paints the new run's words
// and sets the state of the runs near both at once; the runs further between are set a few at a
// time while the page is idle, or at once when the scroll brings them into view, so a jump of any
// length costs the same. Everything after a new document.
const stale = staleRuns({ count: () => runs.length, liveRun: () => liveRun, setRunState, idleWindow: () => window });

function paint(idx) {
  if (!runs.length) return;
  const live = runOfIdx(idx);
  if (shownIdx === -1 || liveRun === -1) {
    stale.clear();
    for (let r = 0; r < runs.length; r++) {
      setRunState(r, live);
      paintRange(runs[r].first, runs[r].last, idx, r !== live);
    }
  } else if (live === liveRun) {
    const run = runs[live];
    paintRange(Math.max(run.first, Math.min(idx, shownIdx) - 1), Math.min(run.last, Math.max(idx, shownIdx) + 1), idx, false);
  } else {
    const old = liveRun;
    if (old < runs.length) paintRange(runs[old].first, runs[old].last, idx, true);
    stale.moved(old, live);
    liveRun = live;
    stale.paintNear(old);
    stale.paintNear(live);
    if (live < runs.length) paintRange(runs[live].first, runs[live].last, idx, false);
    stale.drainLater();
  }
  liveRun = live;
}

// The stale runs around the middle of the view, before the frame draws them.
function paintStaleInView() {
  if (!stale.any() || !runs.length) return;
  const box = scrollArea.getBoundingClientRect();
  const y = box.top + box.height / 2;
  let lo = 0;
  let hi = runs.length - 1;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (runs[mid].el.getBoundingClientRect().top <= y) lo = mid;
    else hi = mid - 1;
  }
  stale.paintNear(lo);
}

export function onDoc(p) {
  scriptText.innerHTML = textOf(p && p.html);
  indexSpans();
  stale.clear();
  liveOn = true;
  applyBodyClasses();
  reportGeom();
  shownIdx = -1;
  haveTarget = false;
  wakeFrames();
}

export function onStyle(p) {
  const s = p || {};
  document.documentElement.style.cssText = textOf(s.rootCss);
  appBodyClass = textOf(s.bodyClass);
  applyBodyClasses();
  scriptText.className = textOf(s.scriptClass);
  const eyeCol = textOf(s.eyeCol);
  if (eyeCol) eyeline.style.setProperty('--eyecol', eyeCol);
  const recTime = $('recTime');
  if (recTime && typeof s.recTime === 'string' && s.recTime) recTime.textContent = s.recTime;
}

export function onFrame(p) {
  const f = p || {};
  if (isNum(f.top)) {
    targetTop = f.top;
    haveTarget = true;
  }
  if (isNum(f.idx) && f.idx !== shownIdx) {
    paint(f.idx);
    shownIdx = f.idx;
  }
  wakeFrames();
}

export function onClock(p) {
  clockOn = !!(p && p.run === true);
  if (clockOn) wakeFrames();
}

export function onCd(p) {
  const c = p || {};
  countdownEl.textContent = textOf(c.text);
  countdownEl.style.display = c.show === true ? 'flex' : 'none';
}

// ---- the clock and the easing

// One tick on its way at a time: when the shell or the workspace cannot keep up with this window's
// frames, the workspace gets fewer ticks (its motion goes by elapsed time) instead of a queue that
// grows for as long as the reading lasts and holds up every window. A tick left unanswered for
// TICK_STALE_MS no longer holds the next one back.
function sendTick() {
  const now = Date.now();
  if (tickSentAt !== 0 && now - tickSentAt < TICK_STALE_MS) return;
  tickSentAt = now;
  const done = () => {
    if (tickSentAt === now) tickSentAt = 0;
  };
  try {
    Promise.resolve(shell.event.emitTo('main', 'kv:overlay-tick', 0)).then(done, done);
  } catch (_) {
    done();
  }
}

export function wakeFrames() {
  if (frameReq === null) frameReq = requestAnimationFrame(onAnimationFrame);
}

// One frame of easing toward the target; true while there is still a way to go (a person's hold
// only delays it).
function easeStep() {
  if (!haveTarget) return false;
  const d = targetTop - scrollArea.scrollTop;
  if (Math.abs(d) <= DEAD_BAND_PX) return false;
  if (Date.now() <= humanUntil) return true;
  const top = scrollArea.scrollTop;
  applying = true;
  scrollArea.scrollTop += Math.abs(d) > JUMP_PX ? d : EASE * d;
  applying = false;
  paintStaleInView();
  // Past the end of what this page can scroll there is nothing more to do.
  return scrollArea.scrollTop !== top;
}

function onAnimationFrame() {
  frameReq = null;
  const ticking = clockOn && document.body.classList.contains('kv-live');
  if (ticking) sendTick();
  if (easeStep() || ticking) wakeFrames();
}

// ---- what a person does here

export function onGesture() {
  humanUntil = Date.now() + HUMAN_HOLD_MS;
  sendMain('kv:overlay-wheel', {});
  wakeFrames();
}

export function onScroll() {
  paintStaleInView();
  if (applying || Date.now() > humanUntil) return;
  sendMain('kv:overlay-scroll', { top: scrollArea.scrollTop });
}

// The X server's key repeat is a release and a press with the same time; now and then the pair is
// not recognised as a repeat and arrives as a fresh press. A press of the key just released (within
// AUTOREPEAT_PAIR_MS) is taken for that repeat: no hand releases and presses a key that fast.
const AUTOREPEAT_PAIR_MS = 8;
const keyReleasedAt = new Map();

export function onKeyUp(e) {
  keyReleasedAt.set(e.code, e.timeStamp);
}

export function onKey(e) {
  const released = keyReleasedAt.get(e.code);
  const paired = released !== undefined && e.timeStamp - released <= AUTOREPEAT_PAIR_MS;
  // A held key repeats; the reader ignores repeats of the keys that toggle, so it must know.
  sendMain('kv:overlay-key', { key: e.key, code: e.code, repeat: e.repeat === true || paired });
}

// ---- geometry: the window's bounds with the page's own viewport as the inner size

// Reports the window's box when it changed: at start, on a new document, on a resize of the page,
// and when the shell says the window moved. One read at a time; a burst of moves (a drag) is read
// again once the read on its way is back.
export function reportGeom() {
  if (geomAsking) {
    geomAgain = true;
    return;
  }
  geomAsking = true;
  const done = () => {
    geomAsking = false;
    if (!geomAgain) return;
    geomAgain = false;
    reportGeom();
  };
  invokeQuiet('overlay_bounds', {})
    .then(
      (b) => {
        if (!b || typeof b !== 'object') return;
        const rec = Object.assign({}, b, { inner_width: window.innerWidth, inner_height: window.innerHeight });
        const text = JSON.stringify(rec);
        if (text === lastGeom) return;
        lastGeom = text;
        sendMain('kv:overlay-geom', rec);
      },
      () => {},
    )
    .then(done);
}
