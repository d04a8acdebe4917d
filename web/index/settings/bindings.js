// ---- Settings panes: every control writes its setting, then the settings are applied and saved ----
// The settings object is the source: each control is filled from it at load and writes to it on
// input. Scroll speed, "Use a target time" and "Loop (auto)" are bound with automatic scrolling.
import { $ } from '../page/elements.js';
import { pageHooks } from '../page/hooks.js';
import { store } from '../page/store.js';
import { saveSettings, settings, VOICE_ENDPOINT } from '../page/settings.js';
import { clampNum, jumpToCurrent, setCurrent } from '../reader/motion.js';
import { BASIC_ENGINE_NAME, ensureVoiceNotice, setEngineBadge } from '../voice/engine-choice.js';
import { running } from '../session/state.js';
import { paintSwitch } from '../session/auto-scroll.js';
import { applySettings, formatSetting } from './apply.js';
import { diagReport } from '../diagnostics/session-log.js';

const RANGE_BINDINGS = [
  ['fsCtl', 'fsOut', 'fs'],
  ['lhCtl', 'lhOut', 'lh'],
  ['mxCtl', 'mxOut', 'mx'],
  ['eyeCtl', 'eyeOut', 'eye'],
  ['satCtl', 'satOut', 'safeTop'],
  ['sabCtl', 'sabOut', 'safeBottom'],
  ['glideCtl', 'glideOut', 'glide'],
  ['leadCtl', 'leadOut', 'lead'],
  ['letterSpace', 'letterSpaceOut', 'letterSpace'],
  ['wordSpace', 'wordSpaceOut', 'wordSpace'],
  ['paragraphSpace', 'paragraphSpaceOut', 'paragraphSpace'],
];

const SWITCH_BINDINGS = [
  ['mirrorBtn', 'mirror'],
  ['flipBtn', 'flip'],
  ['capsBtn', 'caps'],
  ['parenBtn', 'dimParen'],
  ['smoothBtn', 'smoothFollow'],
  ['tightBtn', 'tightPara'],
  ['dimBtn', 'dim'],
  ['markBtn', 'marker'],
  ['lineBtn', 'eyeline'],
  ['mirrorCamBtn', 'mirrorCam', () => pageHooks.attachCamToPopup()],
  ['padBtn', 'gamepad', () => pageHooks.padSwitched()],
];

const SELECT_BINDINGS = [
  ['fontSel', 'font'],
  ['textAlign', 'textAlign'],
  ['engineSel', 'engine', () => syncProModeControls()],
  ['fallbackSel', 'proFallback'],
];

const PRO_MODE_NAMES = { instant: 'Instant', quick: 'Quick', thinking: 'Thinking' };
const TRANSPORT_VOICE_HINTS = {
  basic: 'Basic recognises speech on this computer; Instant, Quick and Thinking apply to Pro.',
  instant: 'Instant moves on every recognized word; Quick and Thinking wait for more certainty.',
  quick: 'Quick follows early results sooner; Thinking waits for confirmed words.',
  thinking: 'Thinking waits for confirmed words; Quick follows early results sooner.',
};
const PRO_MODE_HINTS = {
  basic: 'Choose Orvalyn Pro to use Instant, Quick or Thinking mode.',
  instant:
    'Moves on every recognized word, as fast as results arrive. The fastest mode, and the most likely to move on a word the recognizer later corrects. You can switch while listening.',
  quick: 'Follows early results sooner. More responsive, but may move on words the recognizer later corrects. You can switch while listening.',
  thinking: 'Waits for words to be confirmed before moving. More cautious tracking, with a little extra delay. You can switch while listening.',
};
const SELECTED_ENGINE_TITLE = 'Selected engine; the active engine appears when listening.';

function proModeOf(value) {
  return value === 'instant' || value === 'quick' ? value : 'thinking';
}

// The idle badge's text for the selected engine.
export function selectedEngineText(engine, mode, guest) {
  if (guest) return engine === 'deepgram' ? 'Orvalyn Pro: needs a free account' : BASIC_ENGINE_NAME;
  if (engine === 'browser') return BASIC_ENGINE_NAME;
  const name = engine === 'deepgram' ? 'Orvalyn Pro' : 'Auto: Pro, else Basic';
  return name + ' \u00b7 ' + PRO_MODE_NAMES[proModeOf(mode)];
}

export function setTextOf(id, text) {
  const el = $(id);
  if (el) el.textContent = text;
}

export function syncProModeControls() {
  const mode = proModeOf(settings.proMode);
  const basic = settings.engine === 'browser';
  for (const id of ['proModeSel', 'transportProMode']) {
    const el = $(id);
    if (!el) continue;
    el.value = mode;
    el.disabled = basic;
  }
  setTextOf('transportVoiceHint', TRANSPORT_VOICE_HINTS[basic ? 'basic' : mode]);
  setTextOf('proModeHint', PRO_MODE_HINTS[basic ? 'basic' : mode]);
  const badge = $('engineBadge');
  if (!badge || running || whisperLive()) return;
  badge.className = 'engine-badge';
  badge.textContent = selectedEngineText(settings.engine, mode, !!pageHooks.guestNoPro());
  badge.title = SELECTED_ENGINE_TITLE;
}

function whisperLive() {
  const badge = $('engineBadge');
  return !!badge && badge.classList.contains('eng-whisper');
}

function onProModeChange(value) {
  settings.proMode = proModeOf(value);
  saveSettings();
  syncProModeControls();
  if (running && whisperLive()) setEngineBadge('whisper');
}

function bindRange([ctlId, outId, key]) {
  const ctl = $(ctlId);
  if (!ctl) return;
  ctl.value = String(settings[key]);
  setTextOf(outId, formatSetting(key, settings[key]));
  ctl.addEventListener('input', () => {
    const value = Number(ctl.value);
    if (!Number.isFinite(value)) return;
    settings[key] = value;
    setTextOf(outId, formatSetting(key, value));
    applySettings(true);
  });
  // The end of a drag (or a key press): saved at once.
  ctl.addEventListener('change', () => applySettings());
}

function bindSwitch([id, key, after]) {
  const el = $(id);
  if (!el) return;
  paintSwitch(el, settings[key]);
  el.addEventListener('click', () => {
    settings[key] = !settings[key];
    paintSwitch(el, settings[key]);
    applySettings();
    if (after) after();
  });
}

function bindSelect([id, key, after]) {
  const el = $(id);
  if (!el) return;
  el.value = String(settings[key]);
  el.addEventListener('change', () => {
    settings[key] = el.value;
    applySettings();
    if (after) after();
  });
}

function bindTextWeight() {
  const el = $('textWeight');
  if (!el) return;
  el.value = String(settings.textWeight);
  const onValue = (dragging) => {
    const value = Number(el.value);
    if (!Number.isFinite(value)) return;
    settings.textWeight = value;
    applySettings(dragging);
  };
  el.addEventListener('input', () => onValue(true));
  el.addEventListener('change', () => onValue(false));
}

// ---- pre-roll countdown: the segment and the slider show one value

export function paintCueSeg() {
  for (const b of document.querySelectorAll('#cueSeg [data-cue]')) {
    b.classList.toggle('on', Number(b.getAttribute('data-cue')) === settings.cueSecs);
  }
}

function setCueSecs(value) {
  const n = Math.trunc(Number(value));
  if (!Number.isFinite(n)) return;
  settings.cueSecs = clampNum(n, 0, 5);
  paintCueSeg();
  saveSettings();
}

function bindCountdown() {
  paintCueSeg();
  for (const b of document.querySelectorAll('#cueSeg [data-cue]')) {
    b.addEventListener('click', () => setCueSecs(b.getAttribute('data-cue')));
  }
  const slider = $('cueDuration');
  if (slider) {
    slider.value = String(settings.cueSecs);
    slider.addEventListener('input', () => setCueSecs(slider.value));
  }
}

// ---- text size buttons: half a point on the slider's grid

function stepTextSize(delta) {
  const ctl = $('fsCtl');
  if (!ctl) return;
  ctl.value = (Number(ctl.value) + delta).toFixed(1);
  ctl.dispatchEvent(new Event('input', { bubbles: true }));
  ctl.dispatchEvent(new Event('change', { bubbles: true }));
}

// ---- cue picker, voice choices, developer controls

function onCueChosen() {
  const sel = $('cueSel');
  if (!sel || sel.value === '') return;
  const idx = Number(sel.value);
  if (Number.isInteger(idx) && idx >= 0) {
    setCurrent(idx);
    jumpToCurrent(false);
  }
  sel.value = '';
}

function bindVoiceChoices() {
  const notice = $('voiceNoticeShow');
  if (notice) notice.addEventListener('click', () => ensureVoiceNotice({ force: true }));
  for (const id of ['proModeSel', 'transportProMode']) {
    const el = $(id);
    if (el) el.addEventListener('change', () => onProModeChange(el.value));
  }
}

async function copyDiagnostics() {
  const out = $('diagOut');
  const report = diagReport();
  const text = typeof report === 'string' ? report : JSON.stringify(report, null, 2);
  try {
    await navigator.clipboard.writeText(text);
    if (out) out.textContent = 'copied ' + text.split('\n').length + ' lines';
  } catch (_) {
    if (out) out.textContent = text;
  }
}

function bindDeveloperControls() {
  const set = $('endpointSet');
  if (!set) return;
  if (!store.get('kv_dev', false)) {
    set.remove();
    return;
  }
  set.hidden = false;
  if (!settings.deepgramUrl) {
    settings.deepgramUrl = VOICE_ENDPOINT;
    saveSettings();
  }
  const field = $('deepgramUrl');
  if (field) {
    field.value = settings.deepgramUrl;
    field.addEventListener('input', () => {
      settings.deepgramUrl = field.value.trim();
      saveSettings();
    });
  }
  const copy = $('diagCopyBtn');
  if (copy) copy.addEventListener('click', copyDiagnostics);
}

function bindDevices() {
  const mic = $('micSel');
  const cam = $('camSel');
  if (mic) mic.value = settings.micId;
  if (cam) cam.value = settings.camId;
}

(function wireSettingsPanes() {
  RANGE_BINDINGS.forEach(bindRange);
  SWITCH_BINDINGS.forEach(bindSwitch);
  SELECT_BINDINGS.forEach(bindSelect);
  bindTextWeight();
  bindCountdown();
  const plus = $('fsPlus');
  const minus = $('fsMinus');
  if (plus) plus.addEventListener('click', () => stepTextSize(0.5));
  if (minus) minus.addEventListener('click', () => stepTextSize(-0.5));
  const cue = $('cueSel');
  if (cue) cue.addEventListener('change', onCueChosen);
  bindVoiceChoices();
  bindDeveloperControls();
  bindDevices();
  pageHooks.syncProModeControls = syncProModeControls;
  syncProModeControls();
})();
