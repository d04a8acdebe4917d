// ---- Keeping a look: colours and their contrast, named schemes, my defaults and reading setups ----
// The pure parts: what the colour editor, the scheme list, the defaults snapshot and the setup files
// work out from the settings and the stored lists. The panes' wiring follows in looks-ui.js and
// setups.js.
import { store } from '../page/store.js';
import { isPlainRecord, schemeColors, SCHEMES } from '../page/settings.js';
import { clampNum } from '../reader/motion.js';

// The editor's colour keys, in the order of its rows.
export const CC_KEYS = ['ink', 'cur', 'bg', 'dim', 'line'];

// The look kept by "Save as my default" (kv_defaults).
export const LOOK_KEYS = ['textAlign', 'letterSpace', 'wordSpace', 'paragraphSpace', 'textWeight', 'fs', 'lh', 'mx', 'eye',
  'glide', 'lead', 'scheme', 'font', 'cc', 'dim', 'marker', 'eyeline', 'dimParen', 'smoothFollow', 'tightPara', 'caps',
  'mirror', 'flip', 'speed', 'timedOn', 'timedSecs', 'safeTop', 'safeBottom', 'cueSecs'];

export const SCHEMES_KEY = 'kv_schemes';
export const DEFAULTS_KEY = 'kv_defaults';
export const SETUPS_KEY = 'sv_setups';
export const SETUPS_MAX = 50;
export const SETUP_NAME_MAX = 60;
export const SETUP_FILE_MAX_BYTES = 32768;
const SETUP_FORMAT = 'scrollvane-reading-setup';
export const SETUP_FILE_NAME = 'scrollvane-setup.json';

// A saved setup carries the scroll speed of the slider's range; a timed read's own speed (which may
// lie outside it) travels as the target time.
const SETUP_SPEED_MIN = 10;
const SETUP_SPEED_MAX = 300;

// The setup rules, in the order they are checked. {range: [lo, hi]}: a finite number within;
// {list: [...]}: one of the list (exactly); 'bool': true or false.
const BOOL_RULE = 'bool';
export const PRESENTATION_RULES = [
  ['fs', { range: [18, 160] }],
  ['lh', { range: [0.9, 2.2] }],
  ['mx', { range: [4, 22] }],
  ['eye', { range: [20, 60] }],
  ['glide', { list: [1, 2, 3] }],
  ['lead', { range: [0, 8] }],
  ['safeTop', { range: [0, 15] }],
  ['safeBottom', { range: [0, 15] }],
  ['cueSecs', { list: [0, 1, 2, 3, 4, 5] }],
  ['speed', { range: [SETUP_SPEED_MIN, SETUP_SPEED_MAX] }],
  ['timedSecs', { range: [10, 10800] }],
  ['letterSpace', { range: [-1, 8] }],
  ['wordSpace', { range: [0, 24] }],
  ['paragraphSpace', { range: [0, 3] }],
  ['textWeight', { list: [400, 500, 600, 700] }],
  ['textAlign', { list: ['left', 'center', 'right'] }],
  ['font', { list: ['sans', 'serif', 'mono'] }],
  ['dim', BOOL_RULE],
  ['marker', BOOL_RULE],
  ['eyeline', BOOL_RULE],
  ['dimParen', BOOL_RULE],
  ['smoothFollow', BOOL_RULE],
  ['tightPara', BOOL_RULE],
  ['caps', BOOL_RULE],
  ['mirror', BOOL_RULE],
  ['flip', BOOL_RULE],
  ['timedOn', BOOL_RULE],
];

export const BUILT_IN_SCHEMES = [
  ['studio', 'Studio (cream / amber)'],
  ['pure', 'Pure (white / blue)'],
  ['broadcast', 'Broadcast (yellow)'],
  ['paper', 'Paper (dark on light)'],
  ['revision', 'Revision page (navy / blue)'],
];

function ownMember(obj, key) {
  return Object.prototype.hasOwnProperty.call(obj, key);
}

// ---- colours

// "#" + six lower-case hexadecimal digits, or null: six digits with or without "#", either case,
// spaces around allowed; the three-digit short form is not taken.
export function parseColor(text) {
  if (typeof text !== 'string') return null;
  const m = /^#?([0-9a-fA-F]{6})$/.exec(text.trim());
  return m ? '#' + m[1].toLowerCase() : null;
}

// The editor's colours in use: the settings' own, each falling back to the studio scheme's; the
// reading line falls back to the marker.
export function editorColors(s) {
  const studio = SCHEMES.studio;
  const cc = isPlainRecord(s.cc) ? s.cc : {};
  const out = {};
  for (const key of ['ink', 'cur', 'bg', 'dim']) out[key] = parseColor(cc[key]) || studio[key].toLowerCase();
  out.line = parseColor(cc.line) || out.cur;
  return out;
}

// WCAG 2 relative luminance of an sRGB colour in normal form.
function relativeLuminance(color) {
  const channel = (i) => {
    const c = parseInt(color.slice(1 + 2 * i, 3 + 2 * i), 16) / 255;
    return c <= 0.03928 ? c / 12.92 : Math.pow((c + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(0) + 0.7152 * channel(1) + 0.0722 * channel(2);
}

// The contrast ratio of two colours, or null when either is not a colour.
export function contrastRatio(a, b) {
  const ca = parseColor(a);
  const cb = parseColor(b);
  if (!ca || !cb) return null;
  const la = relativeLuminance(ca);
  const lb = relativeLuminance(cb);
  return (Math.max(la, lb) + 0.05) / (Math.min(la, lb) + 0.05);
}

const CONTRAST_CHECKS = [
  { label: 'Text on background', a: 'ink', b: 'bg', min: 4.5, why: 'below 4.5:1, hard to read at distance' },
  { label: 'Read text vs text', a: 'dim', b: 'ink', min: 1.5, why: 'you will not see what you have already said' },
  { label: 'Marker vs text', a: 'cur', b: 'ink', min: 1.5, why: 'the current word will not stand out' },
  { label: 'Reading line vs background', a: 'line', b: 'bg', min: 1.5, why: 'the line will be invisible' },
];

// The report's four lines: {text, ok}. A missing ratio never fails.
export function contrastReport(colors) {
  return CONTRAST_CHECKS.map((c) => {
    const ratio = contrastRatio(colors[c.a], colors[c.b]);
    const ok = ratio === null || ratio >= c.min;
    const shown = ratio === null ? '\u2014' : ratio.toFixed(2) + ':1';
    return { ok, text: (ok ? '' : '\u26a0 ') + c.label + ' ' + shown + (ok ? '' : ' \u2014 ' + c.why) };
  });
}

// ---- named schemes

// The saved schemes as stored: entries with a name and five colours; anything else is left out.
export function storedSchemes() {
  const list = store.get(SCHEMES_KEY, []);
  return Array.isArray(list) ? list : [];
}

export function schemeCountText(n) {
  return n === 0 ? 'no saved schemes yet' : n + ' saved scheme' + (n === 1 ? '' : 's');
}

// A scheme id after the saved scheme at `deleted` is removed: that one becomes `custom`, later ones
// move down by one, every other id stays.
export function schemeIdAfterDelete(id, deleted) {
  const m = /^user:(\d+)$/.exec(String(id));
  if (!m) return id;
  const pos = Number(m[1]);
  if (pos === deleted) return 'custom';
  return pos > deleted ? 'user:' + (pos - 1) : id;
}

// A settings object or defaults snapshot after the delete: the reference is rewritten; one that named
// the deleted scheme keeps its colours as custom colours. Returns a new object, or null if unchanged.
export function withSchemeDeleted(record, deleted, deletedColors) {
  if (!isPlainRecord(record) || !ownMember(record, 'scheme')) return null;
  const id = schemeIdAfterDelete(record.scheme, deleted);
  if (id === record.scheme) return null;
  const next = { ...record, scheme: id };
  if (id === 'custom' && deletedColors) next.cc = { ...deletedColors };
  return next;
}

// ---- my defaults

// The snapshot kept as my default: the look keys the settings hold, `cc` as a copy, the speed within
// the slider's range.
export function defaultsSnapshot(s, now) {
  const snap = { __at: now };
  for (const key of LOOK_KEYS) {
    if (s[key] === undefined) continue;
    snap[key] = key === 'cc' && isPlainRecord(s.cc) ? { ...s.cc } : s[key];
  }
  if (typeof snap.speed === 'number') snap.speed = clampNum(snap.speed, SETUP_SPEED_MIN, SETUP_SPEED_MAX);
  return snap;
}

// "saved <date>", "saved" when the date cannot be shown, or "none saved yet".
export function defaultsStatusText(snap) {
  if (!isPlainRecord(snap)) return 'none saved yet';
  try {
    const when = new Date(snap.__at);
    if (!Number.isFinite(when.getTime())) return 'saved';
    return 'saved ' + when.toLocaleDateString();
  } catch (_) {
    return 'saved';
  }
}

// ---- reading setups

function ruleHolds(rule, v) {
  if (rule === BOOL_RULE) return typeof v === 'boolean';
  if (rule.list) return rule.list.includes(v);
  return typeof v === 'number' && Number.isFinite(v) && v >= rule.range[0] && v <= rule.range[1];
}

// A clean setup from outside values: {ok: true, values} or {ok: false, error}. Only own members with
// a rule are read; colours come as all five or not at all, and then the scheme is `custom`.
export function cleanSetup(raw) {
  if (!isPlainRecord(raw)) return { ok: false, error: 'Choose a Scrollvane setup file.' };
  const values = {};
  for (const [key, rule] of PRESENTATION_RULES) {
    if (!ownMember(raw, key)) continue;
    if (!ruleHolds(rule, raw[key])) return { ok: false, error: 'Invalid ' + key };
    values[key] = raw[key];
  }
  if (ownMember(raw, 'cc')) {
    const cc = raw.cc;
    if (!isPlainRecord(cc)) return { ok: false, error: 'Invalid color' };
    const colors = {};
    for (const key of CC_KEYS) {
      const v = ownMember(cc, key) ? cc[key] : undefined;
      if (typeof v !== 'string' || !/^#[0-9a-fA-F]{6}$/.test(v)) return { ok: false, error: 'Invalid color' };
      colors[key] = v;
    }
    values.cc = colors;
    values.scheme = 'custom';
  }
  if (Object.keys(values).length === 0) return { ok: false, error: 'This file has no supported reading settings.' };
  return { ok: true, values };
}

// The setup of the settings now: the rule keys (the speed within the slider's range) and the colours
// of the scheme in use, the reading line defaulting to the marker.
export function captureSetupFrom(s) {
  const raw = {};
  for (const [key] of PRESENTATION_RULES) raw[key] = s[key];
  const speed = Number(s.speed);
  if (Number.isFinite(speed)) raw.speed = clampNum(speed, SETUP_SPEED_MIN, SETUP_SPEED_MAX);
  const colors = (s.scheme === 'custom' ? null : schemeColors(s.scheme)) || (isPlainRecord(s.cc) ? { ...s.cc } : {});
  if (!colors.line) colors.line = colors.cur;
  raw.cc = colors;
  return cleanSetup(raw);
}

// The stored setups as loaded: anything but a list is none; entries without a text name or with
// values that fail the rules are dropped; the first 50 are kept.
export function cleanSetupList(list) {
  if (!Array.isArray(list)) return [];
  const out = [];
  for (const entry of list) {
    if (!isPlainRecord(entry) || typeof entry.name !== 'string') continue;
    const clean = cleanSetup(entry.values);
    if (!clean.ok) continue;
    out.push({ name: entry.name.slice(0, SETUP_NAME_MAX), values: clean.values });
    if (out.length === SETUPS_MAX) break;
  }
  return out;
}

// The exported file's text.
export function setupFileText(name, values) {
  const trimmed = String(name || '').trim();
  const file = { format: SETUP_FORMAT, version: 1, name: (trimmed || 'My reading setup').slice(0, SETUP_NAME_MAX), values };
  return JSON.stringify(file, null, 2);
}

// An imported file's text read: {ok: true, entry} or {ok: false, error}. `count`: setups saved now.
export function readSetupFile(text, count) {
  let file;
  try {
    file = JSON.parse(text);
  } catch (err) {
    return { ok: false, error: (err && err.message) || 'Could not import setup.' };
  }
  if (!isPlainRecord(file) || file.format !== SETUP_FORMAT || file.version !== 1) {
    return { ok: false, error: 'Choose a Scrollvane setup exported by this app.' };
  }
  const clean = cleanSetup(file.values);
  if (!clean.ok) return clean;
  if (count >= SETUPS_MAX) return { ok: false, error: 'Delete a saved setup before importing another.' };
  const name = typeof file.name === 'string' && file.name !== '' ? file.name : 'Imported setup';
  return { ok: true, entry: { name: name.slice(0, SETUP_NAME_MAX), values: clean.values } };
}
