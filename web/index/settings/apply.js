// ---- Settings applied: the settings object pushed into the reader, the preview and the workspace ----
// The reader document takes everything as variables on its root and classes on its body and script
// element; the prompter window mirrors exactly those, so both lay the script out alike.
import { $ } from '../page/elements.js';
import { pageHooks } from '../page/hooks.js';
import { FONTS, isPlainRecord, saveSettings, schemeColors, settings } from '../page/settings.js';
import { pdoc, scriptEl } from '../reader/window.js';
import { wakeFollower, wakeSync } from '../reader/motion.js';

// Output texts of the range controls.
const SETTING_FORMATS = {
  speed: (v) => v + ' px/s',
  fs: (v) => String(Math.round(Number(v) * 2) / 2),
  lh: (v) => Number(v).toFixed(2),
  mx: (v) => v + '%',
  eye: (v) => v + '%',
  safeTop: (v) => v + '%',
  safeBottom: (v) => v + '%',
  glide: (v) => ({ 1: 'Gentle', 2: 'Med', 3: 'Snappy' })[Number(v)] || 'Med',
  lead: (v) => (Number(v) === 1 ? v + ' word' : v + ' words'),
  letterSpace: (v) => Number(v).toFixed(1) + ' px',
  wordSpace: (v) => Number(v).toFixed(1) + ' px',
  paragraphSpace: (v) => Number(v).toFixed(1) + ' em',
};

export function formatSetting(key, value) {
  const f = SETTING_FORMATS[key];
  return f ? f(value) : String(value);
}

const TEXT_ALIGNS = ['left', 'center', 'right'];

// The colours in use, worked out from the settings alone.
export function readerColors(s) {
  const studio = schemeColors('studio');
  const custom = { ...studio, line: studio.cur, ...(isPlainRecord(s.cc) ? s.cc : {}) };
  const scheme = schemeColors(s.scheme) || { ...custom, dim: custom.dim || custom.ink, line: custom.line || custom.cur };
  const ink = scheme.ink;
  const dim = s.dim === false ? ink : scheme.dim || ink;
  const line = scheme.line || scheme.cur;
  const cur = s.marker === false ? ink : scheme.cur;
  return { bg: scheme.bg, ink, dim, cur, line };
}

function numOr(v, fallback) {
  const n = Number(v);
  return v === '' || v === null || v === undefined || !Number.isFinite(n) ? fallback : n;
}

// The reader variables (root of the reader document) and the workspace's share of them.
export function readerVariables(s) {
  const c = readerColors(s);
  const shared = {
    '--pgap': s.tightPara ? '0em' : numOr(s.paragraphSpace, 1.1) + 'em',
    '--pbg': c.bg,
    '--pink': c.ink,
    '--pdim': c.dim,
    '--pcur': c.cur,
    '--pff': FONTS[s.font] || FONTS.sans,
  };
  const text = {
    '--ta': TEXT_ALIGNS.includes(s.textAlign) ? s.textAlign : 'left',
    '--ls': numOr(s.letterSpace, 0) + 'px',
    '--ws': numOr(s.wordSpace, 0) + 'px',
    '--tw': String(numOr(s.textWeight, 400)),
  };
  const reader = {
    '--fs': numOr(s.fs, 52) + 'px',
    '--lh': String(numOr(s.lh, 1.55)),
    '--mx': numOr(s.mx, 7) + 'vw',
    '--eye': numOr(s.eye, 38) + 'vh',
    ...shared,
    ...text,
    '--sat': numOr(s.safeTop, 0) + 'vh',
    '--sab': numOr(s.safeBottom, 0) + 'vh',
  };
  return { reader, shared, text, eyecol: s.eyeline === false ? 'transparent' : c.line, line: c.line };
}

// Only the values that changed are written: a written variable of a document's root restyles the
// whole document, even when its value is the same, and a slider drag writes on every input.
function setVars(el, vars) {
  for (const name of Object.keys(vars)) {
    if (el.style.getPropertyValue(name) !== vars[name]) el.style.setProperty(name, vars[name]);
  }
}

function setStyle(el, prop, value) {
  if (el.style[prop] !== value) el.style[prop] = value;
}

function applyToReader(s, v) {
  if (!pdoc || !pdoc.documentElement || !pdoc.body) return;
  setVars(pdoc.documentElement, v.reader);
  const body = pdoc.body;
  body.classList.toggle('marker-off', s.marker === false);
  body.classList.toggle('mirror', !!s.mirror);
  body.classList.toggle('flip', !!s.flip);
  body.classList.toggle('eyeline-off', s.eyeline === false);
  if (scriptEl) {
    scriptEl.classList.toggle('dp', !!s.dimParen);
    scriptEl.classList.toggle('caps', !!s.caps);
  }
  const eye = pdoc.getElementById('eyeline');
  if (eye) setVars(eye, { '--eyecol': v.eyecol });
}

function applyToPreview(s, v) {
  setVars(document.documentElement, { '--plh': String(numOr(s.lh, 1.55)), ...v.shared });
  const text = $('previewText');
  if (text) {
    text.classList.toggle('marker-off', s.marker === false);
    text.classList.toggle('caps', !!s.caps);
    text.classList.toggle('dp', !!s.dimParen);
    setStyle(text, 'textAlign', v.text['--ta']);
    setStyle(text, 'letterSpacing', v.text['--ls']);
    setStyle(text, 'wordSpacing', v.text['--ws']);
    setStyle(text, 'fontWeight', v.text['--tw']);
  }
  const eye = $('pvEyeline');
  if (eye) {
    setStyle(eye, 'top', numOr(s.eye, 38) + '%');
    setStyle(eye, 'borderTopColor', v.eyecol);
    setVars(eye, { '--eyecol': v.line });
    setStyle(eye, 'display', s.eyeline === false ? 'none' : '');
  }
}

// While a slider is dragged the settings are saved at most this often, and once more at its end.
const SETTINGS_DRAG_SAVE_MS = 250;
let dragSaveTimer = null;
let dragSavedAt = -Infinity;

function saveSettingsNow() {
  clearTimeout(dragSaveTimer);
  dragSaveTimer = null;
  dragSavedAt = performance.now();
  saveSettings();
  // Sizes, lead and eyeline may have moved the words: the reader and the preview follow.
  if (typeof wakeFollower === 'function') wakeFollower();
  if (typeof wakeSync === 'function') wakeSync();
}

// `dragging`: a slider is moving; its `change` at the end applies again without it.
export function applySettings(dragging) {
  const v = readerVariables(settings);
  applyToReader(settings, v);
  applyToPreview(settings, v);
  if (dragging !== true) {
    saveSettingsNow();
    return;
  }
  pageHooks.syncNumericPairs();
  if (dragSaveTimer === null) {
    dragSaveTimer = setTimeout(saveSettingsNow, Math.max(0, dragSavedAt + SETTINGS_DRAG_SAVE_MS - performance.now()));
  }
}

pageHooks.applySettings = applySettings;
