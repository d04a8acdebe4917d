// ---- Engine choice: the voice start, the first-use notice, the fallback and the engine badge ----
// One start at a time, abandoned as soon as the session is stopped: every start takes a generation
// and owns the session only while that generation is still voiceGen; a stop of the transport moves
// voiceGen on.
import { $, micState, SR } from '../page/elements.js';
import { pageHooks } from '../page/hooks.js';
import { store } from '../page/store.js';
import { saveSettings, settings } from '../page/settings.js';
import { setMicLabel, voiceNote } from './mic.js';
import { setGoLabel, startListening } from './basic-engine.js';
import {
  cloudVoiceConfigured, DG_UNAVAILABLE, dgMicFailed, dgStartReason, startDeepgram, stopWhisper,
} from './cloud-engine.js';
import { activeMs, running, setActiveMs, setRunning, startedAt } from '../session/state.js';
import { diagEvent } from '../diagnostics/session-log.js';

// The notice version last accepted is kept under this key; raise the version whenever what the
// notice says about where audio goes changes, so that everyone reads the new text once.
const VOICE_NOTICE_VERSION = '2026-10-17-r2';
const VOICE_NOTICE_KEY = 'sv_voice_notice';
const VOICE_ENGINES = ['auto', 'deepgram', 'browser'];
const VOICE_FALLBACKS = ['basic', 'never'];
const PRO_BADGE = {
  instant: { name: 'Instant', tip: 'Instant mode — moves on every recognized word' },
  quick: { name: 'Quick', tip: 'Quick mode — follows early recognition results sooner' },
  thinking: { name: 'Thinking', tip: 'Thinking mode — waits for more reliable recognition before moving' },
};
// The Basic engine's one name, wherever it is shown (the page's selects say it too).
export const BASIC_ENGINE_NAME = 'Basic (on this computer)';
// Why Basic cannot run here: the shell brings the recogniser only when its speech model is installed.
// A function, so that the page's start-up note can say it before this module has run.
export function basicUnavailableText() {
  return 'Basic voice recognition is unavailable: the speech model of the recogniser on this computer (the Debian package pocketsphinx-en-us) is not installed.';
}
const BASIC_BADGE_TIP = 'Using Basic speech recognition on this computer — your audio never leaves it';

// The voice-start generation, the start in flight (or null), whether a cloud start is in flight,
// and whether the notice was accepted on this page (also when storage could not keep it).
export let voiceGen = 0;
export function setVoiceGen(value) {
  voiceGen = value;
}
export let voiceStarting = null;
export function setVoiceStarting(value) {
  voiceStarting = value;
}
export let proStarting = false;
let voiceNoticeThisPage = false;
// The notice dialog's pending answer while it is open.
let voiceNoticeOpen = null;

export function voiceNoticeAcked() {
  return voiceNoticeThisPage || store.get(VOICE_NOTICE_KEY, null) === VOICE_NOTICE_VERSION;
}

export function voiceNoticeRefused() {
  if (micState) micState.classList.remove('listening', 'reconnecting');
  setMicLabel('standby');
  voiceNote('Voice tracking has not started. Nothing was sent. Press Listen to review where audio goes and start.', false);
}

// The choices made in the notice become the saved preference.
function acceptVoiceNotice() {
  const engine = $('voiceNoticeEngine');
  const fallback = $('voiceNoticeFallback');
  if (engine && VOICE_ENGINES.includes(engine.value)) settings.engine = engine.value;
  if (fallback && VOICE_FALLBACKS.includes(fallback.value)) settings.proFallback = fallback.value;
  const engineSel = $('engineSel');
  const fallbackSel = $('fallbackSel');
  if (engineSel) engineSel.value = settings.engine;
  if (fallbackSel) fallbackSel.value = settings.proFallback;
  saveSettings();
  pageHooks.applySettings();
  pageHooks.syncProModeControls();
  voiceNoticeThisPage = true;
  store.set(VOICE_NOTICE_KEY, VOICE_NOTICE_VERSION);
}

// Shows the notice when it is not accepted yet, or always with `force`. True once it is accepted;
// false when declined, closed, or when the dialog cannot open. While open, every call shares it.
export function ensureVoiceNotice({ force = false } = {}) {
  if (!force && voiceNoticeAcked()) return Promise.resolve(true);
  if (voiceNoticeOpen) return voiceNoticeOpen;
  const dialog = $('voiceNotice');
  const accept = $('voiceNoticeAccept');
  const cancel = $('voiceNoticeCancel');
  if (!dialog || !accept || !cancel || typeof dialog.showModal !== 'function') return Promise.resolve(false);

  const engine = $('voiceNoticeEngine');
  const fallback = $('voiceNoticeFallback');
  if (engine) engine.value = settings.engine;
  if (fallback) fallback.value = settings.proFallback;
  accept.textContent = force && voiceNoticeAcked() ? 'Save' : 'Start listening';

  let settle = null;
  const pending = new Promise((resolve) => {
    settle = resolve;
  });
  voiceNoticeOpen = pending;
  const finish = (accepted) => {
    accept.removeEventListener('click', onAccept);
    cancel.removeEventListener('click', onDecline);
    dialog.removeEventListener('close', onDecline);
    if (dialog.open) dialog.close();
    if (accepted) acceptVoiceNotice();
    voiceNoticeOpen = null;
    settle(accepted ? voiceNoticeAcked() : false);
  };
  const onAccept = () => finish(true);
  const onDecline = () => finish(false);
  accept.addEventListener('click', onAccept);
  cancel.addEventListener('click', onDecline);
  // Escape closes the dialog: a decline.
  dialog.addEventListener('close', onDecline);
  try {
    window.focus();
  } catch (_) {
    /* the window stays where it is */
  }
  try {
    dialog.showModal();
  } catch (_) {
    finish(false);
  }
  return pending;
}

export function setEngineBadge(engine) {
  const badge = $('engineBadge');
  if (!badge) return;
  const cloud = engine === 'whisper';
  badge.className = 'engine-badge active eng-' + (cloud ? 'whisper' : 'browser');
  if (cloud) {
    const mode = PRO_BADGE[settings.proMode] || PRO_BADGE.thinking;
    badge.textContent = 'Orvalyn Pro · ' + mode.name + ' ✓';
    badge.title = mode.tip;
  } else {
    badge.textContent = BASIC_ENGINE_NAME;
    badge.title = BASIC_BADGE_TIP;
  }
}

// Empties the badge; the settings wiring then shows the selected engine while nothing listens.
export function clearEngineBadge() {
  const badge = $('engineBadge');
  if (badge) {
    badge.className = 'engine-badge';
    badge.textContent = '';
    badge.title = '';
  }
  pageHooks.syncProModeControls();
}

// Ends the cloud engine and, as `proFallback` says, starts Basic or stops. `reason` is a message
// already shown or to show; a stale `gen` makes the call do nothing.
export function fallbackToBasic(reason, gen = voiceGen) {
  if (gen !== voiceGen) return undefined;
  stopWhisper();
  if (running && startedAt) setActiveMs(activeMs + (Date.now() - startedAt));
  setRunning(false);
  if (micState) micState.classList.remove('listening', 'reconnecting');
  clearEngineBadge();
  const text = reason ? String(reason).trim() : '';

  if (settings.proFallback === 'never') {
    const cleaned = text.replace(/\s*Basic voice recognition works meanwhile[^.]*\./g, '').trim();
    setMicLabel('voice tracking stopped');
    setGoLabel('Listen');
    voiceNote(
      (cleaned ? cleaned + ' ' : 'Orvalyn Pro is unavailable. ') +
        'Fallback to Basic is turned off, so Basic voice recognition did not start. Press Listen to try again, scroll manually, or change "If Orvalyn Pro is unavailable" in Customize → Microphone & camera.',
      true,
    );
    diagEvent('fallback-refused');
    return undefined;
  }
  if (!SR) {
    setMicLabel('voice tracking unavailable');
    setGoLabel('Listen');
    voiceNote((text ? text + ' ' : '') + basicUnavailableText() + ' Use Auto or Manual mode.', true);
    return undefined;
  }
  return startListening((text ? text + ' ' : '') + 'Switched to Basic voice recognition.', gen);
}

async function runVoiceStart(gen) {
  const guest = !!pageHooks.guestNoPro();
  // A build without a speech relay has no cloud engine: "auto" is Basic then, quietly.
  const cloud = ((settings.engine === 'auto' && cloudVoiceConfigured()) || settings.engine === 'deepgram') && !guest;
  if (!cloud) {
    const message = guest && settings.engine === 'auto' ? 'Using Basic voice recognition. Orvalyn Pro needs a free account.' : '';
    await startListening(message, gen);
    return;
  }
  setMicLabel('connecting…');
  setGoLabel('Cancel');
  proStarting = true;
  let onAir = false;
  try {
    onAir = await startDeepgram(gen);
  } catch (_) {
    onAir = false;
  } finally {
    proStarting = false;
  }
  if (onAir || gen !== voiceGen) return;
  if (dgMicFailed) {
    setGoLabel('Listen');
    return;
  }
  // Only the reason this start wrote: an older message in the status line is no reason.
  await fallbackToBasic(dgStartReason || DG_UNAVAILABLE, gen);
}

// Starts voice tracking with the chosen engine; resolves when the start has finished or was
// abandoned. A second call while a start is pending joins it.
export async function startVoice() {
  if (voiceStarting) return voiceStarting;
  if (running) return undefined;
  if (settings.engine === 'deepgram' && pageHooks.guestNoPro()) {
    pageHooks.guestGate('pro');
    return undefined;
  }
  if (!voiceNoticeAcked() && !(await ensureVoiceNotice())) {
    voiceNoticeRefused();
    return undefined;
  }
  if (voiceStarting) return voiceStarting;
  if (running) return undefined;
  voiceGen += 1;
  const start = runVoiceStart(voiceGen);
  voiceStarting = start;
  try {
    await start;
  } finally {
    if (voiceStarting === start) voiceStarting = null;
  }
  return undefined;
}
