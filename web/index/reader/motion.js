// ---- Motion engine: the reading position, the follower glide, manual scrolling, preview, progress ----
// The matcher moves `currentIdx` in whole words, often in bursts. The follower eases a fractional
// reading position toward it at the speaker's pace and keeps the interpolated point between two
// adjacent words on the eyeline, so the text glides between lines instead of stepping.
import { $ } from '../page/elements.js';
import { GLIDE, settings } from '../page/settings.js';
import {
  currentIdx, paintHighlightInView, renderHighlight, setCurrentIdx, words,
} from '../words/script-build.js';
import { heardBuf, recentMatched } from '../matcher/matcher.js';
import { wpsEst } from '../matcher/advance.js';
import {
  clearFollowerFinish, followerFinished, highlightIdx, markFollowerFinished, resetFollowerRecovery,
} from '../matcher/follower-evidence.js';
import { pdoc, popupAlive, pwin, scrollEl } from './window.js';
import { mode } from '../session/state.js';
import { latStats } from '../diagnostics/session-log.js';

const REF_FRAME_MS = 1000 / 60;
export const MAX_FRAME_MS = 250;
const CATCH_UP = 0.35;
const EASE_ONLY_GAP = 0.01;
const MAX_STEP_WORDS = 1.1;
const SCROLL_DEAD_BAND = 0.4;
const FOLLOW_SUPPRESS_MS = 250;
const JUMP_SUPPRESS_MS = 900;
const GESTURE_PAUSE_MS = 800;
const REANCHOR_DEBOUNCE_MS = 240;
const PREVIEW_HOLD_MS = 400;
const PREVIEW_EASE = 0.25;
const PREVIEW_DEAD_BAND = 0.5;
const EYE_PROBES = [0.5, 0.35, 0.65, 0.22, 0.78];
const DEFAULT_GLIDE = 0.15;
// Closer than this (in words) the reading position is at its target: easing would go on forever.
const SETTLED_WORDS = 0.001;

// Frame requests of the follower and of the preview's loop; null when they do not run. Each loop
// runs only while it moves something and stops the frame after one that moved nothing; whatever
// can start a move wakes it again (wakeFollower, wakeSync).
export let folRaf = null;
export function setFolRaf(value) {
  folRaf = value;
}
export let syncRaf = null;
export function setSyncRaf(value) {
  syncRaf = value;
}
// The follower's fractional reading position, in words.
export let followReadPos = 0;
export function setFollowReadPos(value) {
  followReadPos = value;
}
// Until these times (ms) the scroll handler does not re-anchor, and the follower does not move.
export let suppressReanchorUntil = 0;
export function setSuppressReanchorUntil(value) {
  suppressReanchorUntil = value;
}
export let followPausedUntil = 0;
export function setFollowPausedUntil(value) {
  followPausedUntil = value;
}
// The preview's scroll position as the engine last set it; null when the user moved it.
export let pvAppliedTop = null;
export function setPvAppliedTop(value) {
  pvAppliedTop = value;
}
// The pending re-anchor after manual scrolling.
export let scrollDebounce = null;
export function setScrollDebounce(value) {
  scrollDebounce = value;
}
let followerLastFrameTs = null;   // time stamp of the follower's previous frame (null: the next is the first)
let previewHeldUntil = 0;    // the user holds the preview until then
// The reader's scroll position as the engine last wrote it (read back), null after a user gesture.
// Its scroll event is the engine's own even when a slow frame delivers it after the time window.
let appScrollTop = null;
export function setAppScrollTop(value) {
  appScrollTop = value;
}

// ---- pure parts

export function clampNum(v, lo, hi) {
  return v < lo ? lo : v > hi ? hi : v;
}

// Frames of 1000/60 ms in one frame interval; a resumed background window takes a bounded step.
export function frameScale(prevTs, ts) {
  if (prevTs === null) return 1;
  return clampNum(ts - prevTs, 0, MAX_FRAME_MS) / REF_FRAME_MS;
}

export function glideFraction(level) {
  return Object.prototype.hasOwnProperty.call(GLIDE, level) ? GLIDE[level] : DEFAULT_GLIDE;
}

// One frame's move of the reading position: speech pace plus a gentle share of the gap while
// catching up (never past the target), plain easing at or past it; at most 1.1 words a frame.
export function readStep(gap, k, pace, s) {
  let step;
  if (gap > EASE_ONLY_GAP) {
    const c = CATCH_UP * k;
    const blend = 1 - Math.pow(1 - c, s);
    step = Math.min(gap, gap * blend + (pace * blend) / c);
  } else {
    step = gap * (1 - Math.pow(1 - k, s));
  }
  return clampNum(step, -MAX_STEP_WORDS * s, MAX_STEP_WORDS * s);
}

// The reading position after one frame. f = {pos, cur, lead, last, k, wps, s}.
export function nextReadPos(f) {
  const target = Math.min(f.cur + f.lead, f.last);
  const step = readStep(target - f.pos, f.k, f.wps / 60, f.s);
  const pos = clampNum(f.pos + step, 0, f.last);
  return Math.abs(target - pos) < SETTLED_WORDS ? target : pos;
}

// The word position shown on the eyeline: the eased one, or the matched word itself.
export function displayPos(pos, cur, lead, last, smooth) {
  return smooth ? clampNum(pos - lead, 0, last) : cur;
}

// ---- reader geometry

export function eyeY() {
  return (pwin.innerHeight * settings.eye) / 100;
}

// Top of word i's reader span in the reader's viewport, from layout (presentational transforms
// such as the mirror switches do not move it).
export function wordTop(i) {
  return scrollEl.offsetTop + words[i].els[0].offsetTop - scrollEl.scrollTop;
}

// First index in [lo, hi) for which pred holds (tops grow with the index), hi when none.
function firstWhere(lo, hi, pred) {
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (pred(mid)) hi = mid;
    else lo = mid + 1;
  }
  return lo;
}

export function lastVisibleIdx() {
  const n = words.length;
  if (!popupAlive()) return n - 1;
  if (!n) return -1;
  const bottom = pwin.innerHeight;
  const from = clampNum(currentIdx, 0, n - 1);
  const below = firstWhere(from, n, (i) => wordTop(i) > bottom);
  return Math.max(from, below - 1);
}

// The word nearest the eyeline by its top (the first of its line on ties).
function nearestTopIdx(y) {
  const n = words.length;
  const at = firstWhere(0, n, (i) => wordTop(i) >= y);
  if (at === 0) return 0;
  if (at < n && wordTop(at) - y < y - wordTop(at - 1)) return at;
  const lineTop = wordTop(at - 1);
  return firstWhere(0, at, (i) => wordTop(i) >= lineTop);
}

function wordAtEyeline() {
  if (!popupAlive() || !words.length) return 0;
  const y = eyeY();
  const width = pwin.innerWidth;
  for (const fx of EYE_PROBES) {
    const el = pdoc.elementFromPoint(width * fx, y);
    const span = el && el.closest ? el.closest('[data-i]') : null;
    if (!span) continue;
    const i = Number(span.getAttribute('data-i'));
    if (Number.isInteger(i) && i >= 0 && i < words.length) return i;
  }
  return nearestTopIdx(y);
}

// ---- chosen position

export function setCurrent(idx) {
  if (!popupAlive() || !words.length) return;
  const last = words.length - 1;
  const i = clampNum(Math.trunc(Number(idx)) || 0, 0, last);
  renderHighlight(i);
  setCurrentIdx(i);
  followReadPos = Math.min(i + settings.lead, last);
  heardBuf.length = 0;
  recentMatched.length = 0;
  resetFollowerRecovery();
  clearFollowerFinish();
  updateProgress();
  wakeFollower();
}

export function restoreReaderPosition(idx, finished = false) {
  if (!popupAlive()) return;
  setCurrent(idx);
  if (finished && words.length) {
    markFollowerFinished();
    renderHighlight(words.length);
    updateProgress();
  }
}

export function reanchorToEyeline() {
  if (!popupAlive()) return;
  setCurrent(wordAtEyeline());
}

function cancelReanchor() {
  if (scrollDebounce !== null) clearTimeout(scrollDebounce);
  scrollDebounce = null;
}

export function jumpToCurrent(instant) {
  cancelReanchor();
  if (!popupAlive() || !words.length) return;
  const delta = wordTop(currentIdx) - eyeY();
  suppressReanchorUntil = performance.now() + JUMP_SUPPRESS_MS;
  followReadPos = Math.min(currentIdx + settings.lead, words.length - 1);
  if (instant) {
    scrollEl.scrollTop += delta;
    appScrollTop = scrollEl.scrollTop;
  } else {
    scrollEl.scrollBy({ top: delta, behavior: 'smooth' });
  }
}

// ---- follower loop (on the reader window's animation clock)

function recordLatencyMove(now) {
  if (typeof latStats === 'undefined' || !latStats.on || latStats.arm === null || latStats.arm === undefined) return;
  latStats.moves.push(now - latStats.arm);
  latStats.arm = null;
}

// One frame of following; true while there is still a way to go: the reading position short of
// its target, or the reader still moving toward the eyeline. (A frame can move nothing and still
// have a way to go: two frames with the same time stamp.)
function followTick(s, now) {
  const last = words.length - 1;
  const lead = settings.lead;
  followReadPos = nextReadPos({
    pos: followReadPos, cur: currentIdx, lead, last, k: glideFraction(settings.glide), wps: wpsEst, s,
  });
  const smooth = !!settings.smoothFollow;
  const disp = displayPos(followReadPos, currentIdx, lead, last, smooth);
  if (!smooth) followReadPos = currentIdx + lead;
  renderHighlight(highlightIdx());
  const i0 = Math.floor(disp);
  const i1 = Math.min(i0 + 1, last);
  const f = disp - i0;
  const t0 = wordTop(i0);
  const y = i1 === i0 || f === 0 ? t0 : t0 + (wordTop(i1) - t0) * f;
  const d = y - eyeY();
  let scrolled = false;
  if (Math.abs(d) > SCROLL_DEAD_BAND) {
    suppressReanchorUntil = now + FOLLOW_SUPPRESS_MS;
    const top = scrollEl.scrollTop;
    scrollEl.scrollTop += d;
    appScrollTop = scrollEl.scrollTop;
    // At either end of the text the reader cannot scroll further: that is no move.
    scrolled = appScrollTop !== top;
    if (scrolled) recordLatencyMove(now);
  }
  // Without smooth following the eyeline shows the matched word itself: only the scroll moves.
  return scrolled || (smooth && followReadPos !== Math.min(currentIdx + lead, last));
}

// One frame of the follower: it asks for the next one only while following moves something, or
// while a gesture holds it (the move resumes when the hold ends).
function followerFrame(ts) {
  folRaf = null;
  if (!popupAlive()) return;
  const s = frameScale(followerLastFrameTs, ts);
  followerLastFrameTs = ts;
  if (mode !== 'voice' || !words.length) return;
  const now = performance.now();
  const held = now < followPausedUntil;
  if (held || followTick(s, now)) folRaf = pwin.requestAnimationFrame(followerFrame);
}

// Something may move the reading position: the matcher moved the word, the layout or the
// settings changed, a hold began or ended. The first frame after a rest counts as one frame.
export function wakeFollower() {
  if (folRaf !== null || !popupAlive()) return;
  followerLastFrameTs = null;
  folRaf = pwin.requestAnimationFrame(followerFrame);
}

export function startFollower() {
  if (folRaf !== null && pwin && !pwin.closed) pwin.cancelAnimationFrame(folRaf);
  folRaf = null;
  wakeFollower();
}

// ---- manual scrolling of the reader

function pauseForGesture(clearSuppression) {
  return () => {
    followPausedUntil = performance.now() + GESTURE_PAUSE_MS;
    if (clearSuppression) {
      suppressReanchorUntil = 0;
      appScrollTop = null;
    }
    wakeFollower();
  };
}

function onReaderScroll(e) {
  wakeSync();
  paintHighlightInView(e.currentTarget, 0);
  if (performance.now() < suppressReanchorUntil || e.currentTarget.scrollTop === appScrollTop) return;
  cancelReanchor();
  scrollDebounce = setTimeout(() => {
    scrollDebounce = null;
    if (performance.now() < suppressReanchorUntil) return;
    reanchorToEyeline();
  }, REANCHOR_DEBOUNCE_MS);
}

export function installReaderScrollHandlers(el) {
  const passive = { passive: true };
  el.addEventListener('wheel', pauseForGesture(true), passive);
  el.addEventListener('touchmove', pauseForGesture(true), passive);
  el.addEventListener('pointerdown', pauseForGesture(false), passive);
  el.addEventListener('scroll', onReaderScroll, passive);
}

// ---- preview (the controller's copy of the script follows the reader)

export function scrollRange(el) {
  return el.scrollHeight - el.clientHeight;
}

// One frame of the preview's easing toward the reader's place; true when the preview moved.
function syncStep(pv) {
  const readerRange = scrollRange(scrollEl);
  const pvRange = scrollRange(pv);
  if (readerRange <= 0 || pvRange <= 0) return false;
  const diff = (scrollEl.scrollTop / readerRange) * pvRange - pv.scrollTop;
  if (Math.abs(diff) <= PREVIEW_DEAD_BAND) return false;
  const top = pv.scrollTop;
  pv.scrollTop += diff * PREVIEW_EASE;
  pvAppliedTop = pv.scrollTop;
  return pvAppliedTop !== top;
}

// The preview follows the reader while the two differ (or the user holds the preview) and rests
// from the frame after it caught up.
function syncFrame() {
  syncRaf = null;
  const pv = $('preview');
  if (!pv || !popupAlive()) return;
  const held = performance.now() < previewHeldUntil;
  if (held || syncStep(pv)) syncRaf = requestAnimationFrame(syncFrame);
}

// The reader scrolled, or either side's size changed: the preview may have to follow.
export function wakeSync() {
  if (syncRaf === null) syncRaf = requestAnimationFrame(syncFrame);
}

export function startSyncLoop() {
  if (syncRaf !== null) cancelAnimationFrame(syncRaf);
  syncRaf = null;
  wakeSync();
}

export function onPreviewGesture() {
  const now = performance.now();
  previewHeldUntil = now + PREVIEW_HOLD_MS;
  followPausedUntil = now + GESTURE_PAUSE_MS;
  wakeFollower();
  wakeSync();
}

export function onPreviewScroll(e) {
  const pv = e.currentTarget;
  paintHighlightInView(pv, 1);
  if (!popupAlive() || pv.scrollTop === pvAppliedTop) return;
  pvAppliedTop = null;
  const readerRange = scrollRange(scrollEl);
  const pvRange = scrollRange(pv);
  if (readerRange > 0 && pvRange > 0) {
    suppressReanchorUntil = 0;
    appScrollTop = null;
    scrollEl.scrollTop = (pv.scrollTop / pvRange) * readerRange;
  }
}

// ---- word click (reader and preview)

export function onWordClick(e) {
  const t = e && e.target;
  const span = t && t.closest ? t.closest('[data-i]') : null;
  if (!span || !popupAlive()) return;
  const i = Number(span.getAttribute('data-i'));
  if (!Number.isInteger(i)) return;
  setCurrent(i);
  followPausedUntil = 0;
  if (mode !== 'voice') jumpToCurrent(false);
}

// ---- progress

export function readerProgressPct() {
  const n = words.length;
  if (!n) return 0;
  const at = followerFinished() ? n : currentIdx;
  return Math.round((100 * at) / n);
}

export function updateProgress() {
  const pct = readerProgressPct();
  const fill = $('progressFill');
  if (fill) fill.style.width = pct + '%';
  const label = $('progressPct');
  if (label) label.textContent = pct + '%';
}
