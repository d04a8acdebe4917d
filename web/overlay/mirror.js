// The prompter window's page: a mirror of the reader that runs in the workspace's off-screen frame.
// It receives the script once per build, the reader's style when it changes and two numbers per
// frame (scroll offset and current word), and sends back ticks, its geometry and what a person does
// here. It never decides where to scroll. Without the shell's page interface it does nothing and
// keeps showing "Waiting for script…".
const shell = window.__SHELL__;
if (!shell || !shell.core || !shell.event) return;

const $ = (id) => document.getElementById(id);
const scrollArea = $('scrollArea');
const scriptText = $('scriptText');
const eyeline = $('eyeline');
const countdownEl = $('cd');
const camFeed = $('camFeed');

const JUMP_PX = 240;
const EASE = 0.35;
const DEAD_BAND_PX = 0.4;
const HUMAN_HOLD_MS = 500;
const GEOM_EVERY_MS = 1000;
const TICK_STALE_MS = 1000;

let appBodyClass = '';   // the reader's body classes, as last received
let liveOn = false;      // a script has arrived
let noCamOn = true;      // no camera picture is playing
let targetTop = 0;       // the scroll offset last asked for
let haveTarget = false;  // a target has arrived since the last document
let shownIdx = -1;       // the word index last painted; -1: paint everything next time
let applying = false;    // the page itself is moving the scroll area
let humanUntil = 0;      // a person owns the scroll until then (ms since the epoch)
let lastGeom = '';       // JSON text of the last geometry report
let camPCr = null;       // the answering peer connection
let spansByIdx = [];     // word index -> the spans carrying it, rebuilt with each document
let tickSentAt = 0;      // when the tick on its way was sent (ms since the epoch); 0: none

function textOf(v) {
  return v === undefined || v === null ? '' : String(v);
}

function isNum(v) {
  return typeof v === 'number' && Number.isFinite(v);
}

function sendMain(event, payload) {
  try {
    const pending = shell.event.emitTo('main', event, payload);
    if (pending && typeof pending.catch === 'function') pending.catch(() => {});
  } catch (_) {
    /* a lost message is acceptable: the next one carries the whole state */
  }
}

function invokeQuiet(cmd, args) {
  try {
    return Promise.resolve(shell.core.invoke(cmd, args));
  } catch (e) {
    return Promise.reject(e);
  }
}

// The body carries the reader's classes and then our own, always rebuilt from our own state.
function applyBodyClasses() {
  const own = [];
  if (liveOn) own.push('kv-live');
  if (noCamOn) own.push('kv-nocam');
  document.body.className = own.length ? appBodyClass + ' ' + own.join(' ') : appBodyClass;
}

// ---- receiving

function indexSpans() {
  spansByIdx = [];
  for (const el of scriptText.querySelectorAll('.w[data-i]')) {
    const i = Number(el.getAttribute('data-i'));
    if (!Number.isInteger(i) || i < 0) continue;
    (spansByIdx[i] || (spansByIdx[i] = [])).push(el);
  }
}

function paintSpan(el, i, idx) {
  el.classList.toggle('spoken', i < idx);
  el.classList.toggle('current', i === idx);
}

// Repaints the spans between the old and the new index (one more on each side); everything after a
// new document.
function paint(idx) {
  if (!spansByIdx.length) return;
  let lo = 0;
  let hi = spansByIdx.length - 1;
  if (shownIdx !== -1) {
    lo = Math.max(0, Math.min(idx, shownIdx) - 1);
    hi = Math.min(hi, Math.max(idx, shownIdx) + 1);
  }
  for (let i = lo; i <= hi; i++) {
    const list = spansByIdx[i];
    if (list) for (const el of list) paintSpan(el, i, idx);
  }
}

function onDoc(p) {
  scriptText.innerHTML = textOf(p && p.html);
  indexSpans();
  liveOn = true;
  applyBodyClasses();
  reportGeom();
  shownIdx = -1;
  haveTarget = false;
}

function onStyle(p) {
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

function onFrame(p) {
  const f = p || {};
  if (isNum(f.top)) {
    targetTop = f.top;
    haveTarget = true;
  }
  if (isNum(f.idx) && f.idx !== shownIdx) {
    paint(f.idx);
    shownIdx = f.idx;
  }
}

function onCd(p) {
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

function onAnimationFrame() {
  if (document.body.classList.contains('kv-live')) sendTick();
  if (haveTarget && Date.now() > humanUntil) {
    const d = targetTop - scrollArea.scrollTop;
    if (Math.abs(d) > DEAD_BAND_PX) {
      applying = true;
      scrollArea.scrollTop += Math.abs(d) > JUMP_PX ? d : EASE * d;
      applying = false;
    }
  }
  requestAnimationFrame(onAnimationFrame);
}

// ---- what a person does here

function onGesture() {
  humanUntil = Date.now() + HUMAN_HOLD_MS;
  sendMain('kv:overlay-wheel', {});
}

function onScroll() {
  if (applying || Date.now() > humanUntil) return;
  sendMain('kv:overlay-scroll', { top: scrollArea.scrollTop });
}

// The X server's key repeat is a release and a press with the same time; now and then the pair is
// not recognised as a repeat and arrives as a fresh press. A press of the key just released (within
// AUTOREPEAT_PAIR_MS) is taken for that repeat: no hand releases and presses a key that fast.
const AUTOREPEAT_PAIR_MS = 8;
const keyReleasedAt = new Map();

function onKeyUp(e) {
  keyReleasedAt.set(e.code, e.timeStamp);
}

function onKey(e) {
  const released = keyReleasedAt.get(e.code);
  const paired = released !== undefined && e.timeStamp - released <= AUTOREPEAT_PAIR_MS;
  // A held key repeats; the reader ignores repeats of the keys that toggle, so it must know.
  sendMain('kv:overlay-key', { key: e.key, code: e.code, repeat: e.repeat === true || paired });
}

// ---- geometry: the window's bounds with the page's own viewport as the inner size

function reportGeom() {
  invokeQuiet('overlay_bounds', {}).then(
    (b) => {
      if (!b || typeof b !== 'object') return;
      const rec = Object.assign({}, b, { inner_width: window.innerWidth, inner_height: window.innerHeight });
      const text = JSON.stringify(rec);
      if (text === lastGeom) return;
      lastGeom = text;
      sendMain('kv:overlay-geom', rec);
    },
    () => {},
  );
}
