// ---- Automatic and timed scrolling: Auto mode scrolls the reader at a steady speed ----
// The loop runs on the reader window's animation clock (in the prompter window, its display
// refresh). Scroll offsets are whole pixels, so the loop keeps the fraction itself: 10 px/s is a sixth
// of a pixel a frame. A timed read works out its speed from the distance left when Play is pressed
// and keeps it to that session; the saved speed is the slider's.
import { $, micState } from '../page/elements.js';
import { pageHooks } from '../page/hooks.js';
import { saveSettings, settings, SETTINGS_DEFAULTS } from '../page/settings.js';
import { popupAlive, pwin, scrollEl } from '../reader/window.js';
import {
  clampNum, followPausedUntil, MAX_FRAME_MS, reanchorToEyeline, scrollRange, setAppScrollTop, setCurrent,
} from '../reader/motion.js';
import { setMicLabel } from '../voice/mic.js';
import { announce, setGoLabel } from '../voice/basic-engine.js';
import {
  autoCarry, autoLastTs, autoRaf, autoSinceReanchor, autoSpeed, running, setAutoCarry, setAutoLastTs,
  setAutoRaf, setAutoSinceReanchor, setAutoSpeed, setRunning, setStartedAt,
} from './state.js';
import { stopTransport } from './transport.js';

const SPEED_MIN = 5;
const SPEED_MAX = 600;
const SPEED_SLIDER_MAX = 300;
const TIMED_MIN_SECS = 10;
const TIMED_MAX_SECS = 10800;
const TIMED_DEFAULT_SECS = 300;
const AUTO_REANCHOR_MS = 500;
const AUTO_END_SLACK_PX = 2;

// Paints a switch: its class, and for a switch role its accessible state and its On/Off text.
export function paintSwitch(el, on) {
  if (!el) return;
  el.classList.toggle('on', !!on);
  if (el.getAttribute('role') !== 'switch') return;
  el.setAttribute('aria-checked', on ? 'true' : 'false');
  const state = el.querySelector('.swstate');
  if (state) state.textContent = on ? 'On' : 'Off';
}

function showSpeed(value) {
  const ctl = $('speedCtl');
  if (ctl) ctl.value = String(Math.min(SPEED_SLIDER_MAX, value));
  const out = $('speedOut');
  if (out) out.textContent = value + ' px/s';
}

// ---- timed scrolling

// The speed that reads the rest of the script in the target time, or null when timed scrolling is off,
// no reader is open or nothing is left to scroll.
function timedSpeed() {
  if (!settings.timedOn || !popupAlive()) return null;
  const secs = Math.max(TIMED_MIN_SECS, Number(settings.timedSecs) || 0);
  const distance = scrollRange(scrollEl) - scrollEl.scrollTop;
  if (!(distance > 0)) return null;
  return clampNum(Math.round(distance / secs), SPEED_MIN, SPEED_MAX);
}

// A timed read sets the session's speed and shows it; the saved speed stays as it is.
function applyTimedSpeed() {
  const speed = timedSpeed();
  if (speed === null) return;
  setAutoSpeed(speed);
  showSpeed(speed);
}

// Minutes and seconds of a target time, and a target time from the two fields (kept in range).
function timedParts(total) {
  return { min: Math.floor(total / 60), sec: total % 60 };
}

function timedTotal(minText, secText) {
  const part = (text) => {
    const v = Math.trunc(Number(text));
    return text === '' || !Number.isFinite(v) ? 0 : v;
  };
  return clampNum(part(minText) * 60 + part(secText), TIMED_MIN_SECS, TIMED_MAX_SECS);
}

function writeTimedFields(total) {
  const { min, sec } = timedParts(total);
  const minEl = $('timedMin');
  const secEl = $('timedSec');
  if (minEl) minEl.value = String(min);
  if (secEl) secEl.value = String(sec);
}

export function fillTimedFields() {
  const saved = Number(settings.timedSecs);
  writeTimedFields(Number.isFinite(saved) && saved > 0 ? Math.trunc(saved) : TIMED_DEFAULT_SECS);
  const row = $('timedRow');
  if (row) row.hidden = !settings.timedOn;
  pageHooks.syncNumericPairs();
}

function onTimedInput() {
  const minEl = $('timedMin');
  const secEl = $('timedSec');
  const total = timedTotal(minEl ? minEl.value : '', secEl ? secEl.value : '');
  writeTimedFields(total);
  settings.timedSecs = total;
  saveSettings();
}

// A switch's click: flips its setting, repaints it, applies and saves the settings.
function flipSwitchSetting(key, id) {
  settings[key] = !settings[key];
  paintSwitch($(id), settings[key]);
  pageHooks.applySettings();
  saveSettings();
}

function onTimedToggle() {
  flipSwitchSetting('timedOn', 'timedBtn');
  fillTimedFields();
  if (!running) showSpeed(settings.speed);
}

// ---- speed and loop

function onSpeedInput(e) {
  const value = Number(e.target.value);
  if (!Number.isFinite(value)) return;
  settings.speed = value;
  // A running loop takes it at its next frame.
  setAutoSpeed(value);
  showSpeed(value);
  pageHooks.applySettings();
  saveSettings();
}

function onLoopToggle() {
  flipSwitchSetting('loop', 'loopBtn');
}

// ---- the loop

function autoAtEnd() {
  return scrollEl.scrollTop >= scrollRange(scrollEl) - AUTO_END_SLACK_PX;
}

// Scrolls by the distance of `dt` ms at the session's speed, in whole pixels.
function autoStep(dt) {
  setAutoCarry(autoCarry + ((autoSpeed * dt) / 1000));
  const whole = Math.trunc(autoCarry);
  if (whole !== 0) {
    setAutoCarry(autoCarry - whole);
    scrollEl.scrollTop += whole;
    setAppScrollTop(scrollEl.scrollTop);
  }
  setAutoSinceReanchor(autoSinceReanchor + dt);
  if (autoSinceReanchor > AUTO_REANCHOR_MS) {
    setAutoSinceReanchor(0);
    reanchorToEyeline();
  }
}

function autoFrame(ts) {
  setAutoRaf(null);
  if (!running || !popupAlive()) return;
  if (autoLastTs !== null) {
    // A stalled window (minimised: no frames) resumes with a bounded step, never the whole gap.
    const dt = clampNum(ts - autoLastTs, 0, MAX_FRAME_MS);
    // A nudge or the user's own scrolling holds the scroll still until it has landed.
    if (performance.now() >= followPausedUntil) autoStep(dt);
    if (autoAtEnd()) {
      if (!settings.loop) {
        stopTransport();
        return;
      }
      scrollEl.scrollTop = 0;
      setAppScrollTop(scrollEl.scrollTop);
      setAutoCarry(0);
      setCurrent(0);
    }
  }
  setAutoLastTs(ts);
  setAutoRaf(pwin.requestAnimationFrame(autoFrame));
}

export function startAuto() {
  if (!popupAlive() || running) return;
  setAutoSpeed(Number(settings.speed) || SETTINGS_DEFAULTS.speed);
  applyTimedSpeed();
  setRunning(true);
  setStartedAt(Date.now());
  announce('kv-session-start');
  if (micState) micState.classList.add('listening');
  setMicLabel('rolling');
  setGoLabel('Pause');
  setAutoCarry(0);
  setAutoLastTs(null);
  setAutoSinceReanchor(0);
  setAutoRaf(pwin.requestAnimationFrame(autoFrame));
}

// The transport's stop: the pending frame is cancelled and the slider shows the saved speed again.
export function endAutoScroll() {
  if (autoRaf !== null && popupAlive()) {
    try {
      pwin.cancelAnimationFrame(autoRaf);
    } catch (_) {
      /* the window is going away */
    }
  }
  setAutoRaf(null);
  setAutoCarry(0);
  if (settings.timedOn) showSpeed(settings.speed);
}

(function wireAutoScroll() {
  const speed = $('speedCtl');
  if (speed) speed.addEventListener('input', onSpeedInput);
  const loop = $('loopBtn');
  if (loop) loop.addEventListener('click', onLoopToggle);
  const timed = $('timedBtn');
  if (timed) timed.addEventListener('click', onTimedToggle);
  for (const id of ['timedMin', 'timedSec']) {
    const el = $(id);
    if (el) el.addEventListener('input', onTimedInput);
  }
  showSpeed(settings.speed);
  paintSwitch(loop, settings.loop);
  paintSwitch(timed, settings.timedOn);
  fillTimedFields();
})();
