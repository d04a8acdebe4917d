// ---- Transport: who moves the reader (Voice, Auto, Manual), the Go button and its pre-roll
// countdown, Restart and nudges, entering and leaving the reader, the one stop of a session and the
// ordered teardown at sign-out ----
// Every other control that starts, pauses or restarts a session (menu, keyboard, game controller,
// phone remote, onboarding) clicks these buttons. Late work is made harmless by generations: a stop
// moves the countdown's and the voice start's generations on first.
import { $, hideFor, micState } from '../page/elements.js';
import { pageHooks } from '../page/hooks.js';
import { settings } from '../page/settings.js';
import { buildScript } from '../words/script-build.js';
import { resetFollowerRecovery } from '../matcher/follower-evidence.js';
import {
  closeReader, detachedReader, ensureScreenDetails, openPrompterWindow, pdoc, popupAlive, pwin, saveGeom,
  scrollEl, setDetachedReader,
} from '../reader/window.js';
import {
  setAppScrollTop, setCurrent, setFollowPausedUntil, setSuppressReanchorUntil, wakeFollower,
} from '../reader/motion.js';
import { populateMics, releaseMic, setMicLabel, voiceNote } from '../voice/mic.js';
import { announce, setGoLabel, stopRecognition } from '../voice/basic-engine.js';
import {
  clearEngineBadge, ensureVoiceNotice, setVoiceGen, setVoiceStarting, startVoice, voiceGen,
  voiceNoticeAcked, voiceNoticeRefused, voiceStarting,
} from '../voice/engine-choice.js';
import { stopWhisper } from '../voice/cloud-engine.js';
import {
  activeMs, cueGeneration, cuePending, mode, running, samples, setActiveMs, setAutoCarry, setCueGeneration,
  setCuePending, setMode_, setRunning, setStartedAt, startedAt,
} from './state.js';
import { endAutoScroll, startAuto } from './auto-scroll.js';
import { library, selectedId } from '../library/state.js';
import { diagEvent } from '../diagnostics/session-log.js';

const CUE_TICK_MS = 1000;
const NUDGE_PAUSE_MS = 900;
const NUDGE_SHARE = 0.8;
const RESTART_SUPPRESS_MS = 900;
const TEARDOWN_BOUND_MS = 30000;
const TEARDOWN_POLL_MS = 100;
const SIGNOUT_TEARDOWN_MS = 4500;
const READING_MODES = ['voice', 'auto', 'off'];
const BACK_WHILE_RECORDING = 'Stop and save your recording before leaving the reader.';

// The Go button's label while nothing runs in the current mode.
function idleGoLabel() {
  if (mode === 'auto') return 'Play';
  return mode === 'voice' ? 'Listen' : 'Manual';
}

// ---- pre-roll countdown, shown in the reader (and mirrored to the prompter window)

function countdownEl() {
  return popupAlive() && pdoc ? pdoc.getElementById('cd') : null;
}

function showCountdown(n) {
  const cd = countdownEl();
  if (!cd) return;
  cd.textContent = String(n);
  cd.style.display = 'flex';
}

function hideCountdown() {
  const cd = countdownEl();
  if (!cd) return;
  cd.style.display = 'none';
  cd.textContent = '';
}

// Runs `fn` after the countdown of `cueSecs` whole seconds (at once without a countdown or a reader).
function withCue(fn) {
  let n = Math.trunc(Number(settings.cueSecs)) || 0;
  if (n <= 0 || !popupAlive()) {
    fn();
    return;
  }
  setCueGeneration(cueGeneration + 1);
  const gen = cueGeneration;
  setCuePending(true);
  setGoLabel('Cancel countdown');
  showCountdown(n);
  const tick = () => {
    if (gen !== cueGeneration) return;
    n -= 1;
    if (n > 0) {
      showCountdown(n);
      setTimeout(tick, CUE_TICK_MS);
      return;
    }
    setCuePending(false);
    hideCountdown();
    fn();
  };
  setTimeout(tick, CUE_TICK_MS);
}

// ---- the one stop

// Stops everything that moves the reader; safe at any time, any number of times. Every stop
// announces the end of the session (kv-session-end), also when nothing ran.
export function stopTransport() {
  setCuePending(false);
  setCueGeneration(cueGeneration + 1);
  hideCountdown();
  if (running && startedAt) setActiveMs(activeMs + (Date.now() - startedAt));
  setRunning(false);
  setStartedAt(0);
  setVoiceGen(voiceGen + 1);
  setVoiceStarting(null);
  resetFollowerRecovery(0);
  stopRecognition();
  stopWhisper();
  endAutoScroll();
  if (micState) micState.classList.remove('listening');
  setMicLabel('standby');
  clearEngineBadge();
  setGoLabel(idleGoLabel());
}

// ---- Go, the reading mode, Restart and nudges

async function onGoClick() {
  if (running || cuePending || voiceStarting) {
    stopTransport();
    return;
  }
  // Starting needs a reader: the menu, the keyboard and the game controller click Go in the library too.
  if (!popupAlive()) return;
  if (mode === 'auto') {
    withCue(startAuto);
    return;
  }
  if (mode !== 'voice') return;
  if (!voiceNoticeAcked()) {
    if (!(await ensureVoiceNotice())) {
      voiceNoticeRefused();
      return;
    }
    // The page may have moved on while the notice was open.
    if (mode !== 'voice' || !popupAlive() || running || cuePending || voiceStarting) return;
  }
  withCue(startVoice);
}

// Shows the controls that can act in the current mode and hides the others.
function applyModeVisibility() {
  for (const el of document.querySelectorAll('[data-modes]')) {
    hideFor(el, 'mode', !String(el.getAttribute('data-modes')).split(/\s+/).includes(mode));
  }
}

function setMode(next) {
  if (!READING_MODES.includes(next)) return;
  stopTransport();
  setMode_(next);
  const seg = $('modeSeg');
  if (seg) for (const b of seg.querySelectorAll('[data-mode]')) b.classList.toggle('on', b.getAttribute('data-mode') === mode);
  const go = $('goBtn');
  if (go) go.disabled = mode === 'off';
  applyModeVisibility();
  stopTransport();
  wakeFollower();
}

function onModeClick(e) {
  const btn = e.target && e.target.closest ? e.target.closest('[data-mode]') : null;
  if (btn) setMode(btn.getAttribute('data-mode'));
}

// Back to the first word and to 00:00; a running session keeps running.
function restartReading() {
  if (!popupAlive()) return;
  setCurrent(0);
  samples.length = 0;
  setActiveMs(0);
  if (running) setStartedAt(Date.now());
  setSuppressReanchorUntil(performance.now() + RESTART_SUPPRESS_MS);
  setAutoCarry(0);
  scrollEl.scrollTop = 0;
  setAppScrollTop(scrollEl.scrollTop);
}

// Scrolls the reader by most of a screen (dir +1 forward, -1 back); the follower and the automatic
// scroll hold still meanwhile, so the jump stays.
export function nudge(dir) {
  if (!popupAlive()) return;
  setFollowPausedUntil(performance.now() + NUDGE_PAUSE_MS);
  scrollEl.scrollBy({ top: (dir < 0 ? -1 : 1) * NUDGE_SHARE * pwin.innerHeight, behavior: 'smooth' });
}

// ---- entering and leaving the reader

// Shows the reader view with `item` built into a newly opened reader; false (the library stays)
// when the reader cannot open.
export function enterReader(item) {
  const lib = $('libraryView');
  const view = $('controlView');
  if (lib) lib.hidden = true;
  if (view) view.classList.add('active');
  if (!openPrompterWindow()) {
    if (lib) lib.hidden = false;
    if (view) view.classList.remove('active');
    return false;
  }
  buildScript(item);
  return true;
}

function onStartClick() {
  // Asking for screen placement must be the first call inside the gesture.
  if (detachedReader) ensureScreenDetails();
  const item = library.find((s) => s && s.id === selectedId);
  if (!item) return;
  if (enterReader(item)) populateMics();
}

function recordingIdle() {
  return pageHooks.recordingPhase() === 'idle';
}

function onBackClick() {
  if (!recordingIdle()) {
    voiceNote(BACK_WHILE_RECORDING, true);
    return;
  }
  pageHooks.stopCamera();
  stopTransport();
  releaseMic();
  saveGeom();
  closeReader();
  const view = $('controlView');
  if (view) view.classList.remove('active');
  setDetachedReader(false);
  pageHooks.setInspector(false);
  const lib = $('libraryView');
  if (lib) lib.hidden = false;
  pageHooks.renderLibrary();
  announce('kv-library-open');
}

// ---- teardown at sign-out and other changes of identity

function quietly(fn) {
  try {
    return Promise.resolve(fn()).catch(() => undefined);
  } catch (_) {
    return Promise.resolve();
  }
}

function pause(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// Ends the session in order and waits up to `boundMs` for a take to finish saving. A take is stopped
// and awaited, never discarded; {recordingSaved: false} means it was still saving at the bound and
// the caller must not leave the page silently.
export async function teardownSession(boundMs = TEARDOWN_BOUND_MS) {
  const bound = Number.isFinite(Number(boundMs)) ? Number(boundMs) : TEARDOWN_BOUND_MS;
  pageHooks.cancelLibraryImport();
  const remoteEnded = quietly(() => pageHooks.endRemote());
  pageHooks.closeRecordSetup();
  stopTransport();
  const phase = pageHooks.recordingPhase();
  const takeInProgress = phase !== 'idle';
  if (phase === 'starting' || phase === 'recording') pageHooks.stopRecording();
  const start = Date.now();
  while (!recordingIdle() && Date.now() - start < bound) await pause(Math.min(TEARDOWN_POLL_MS, bound - (Date.now() - start)));
  const recordingSaved = recordingIdle();
  const recordingError = takeInProgress && recordingSaved ? String(pageHooks.recordingError() || '') : '';
  if (recordingSaved) pageHooks.stopCamera();
  releaseMic();
  quietly(() => pageHooks.endBridgePreview());
  await remoteEnded;
  diagEvent('session-teardown', { recordingSaved, recordingFailed: recordingError !== '' });
  return { recordingSaved, recordingError };
}

// Leaving the page: asked first while a take is not idle; otherwise the reader is put away.
function onPageUnload(e) {
  if (!recordingIdle()) {
    e.preventDefault();
    e.returnValue = '';
    return;
  }
  pageHooks.stopCamera();
  saveGeom();
  releaseMic();
  closeReader();
}

(function wireTransport() {
  const on = (id, type, fn) => {
    const el = $(id);
    if (el) el.addEventListener(type, fn);
  };
  on('goBtn', 'click', onGoClick);
  on('modeSeg', 'click', onModeClick);
  on('restartBtn', 'click', restartReading);
  on('startBtn', 'click', onStartClick);
  on('backBtn', 'click', onBackClick);
  applyModeVisibility();

  window.SV_TEARDOWN = teardownSession;
  window.addEventListener('kv-teardown', () => {
    teardownSession();
  });
  if (!Array.isArray(window.SV_SIGNOUT_HOOKS)) window.SV_SIGNOUT_HOOKS = [];
  window.SV_SIGNOUT_HOOKS.push(() => teardownSession(SIGNOUT_TEARDOWN_MS));
  window.addEventListener('beforeunload', onPageUnload);
})();
