// Reader settings: defaults, loading with migrations, saving, colour schemes, fonts and glide.
import { pageHooks } from './hooks.js';
import { store } from './store.js';

// The production speech relay (the build setting SV_VOICE_ENDPOINT); its origin is the one relay
// origin that the page's content policy allows.
export const VOICE_ENDPOINT =
  typeof BUILD_SETTINGS !== 'undefined' ? BUILD_SETTINGS.voiceEndpoint : 'wss://voice.scrollvane.example/v1/listen';

export const SETTINGS_DEFAULTS = {
  textAlign: 'left',
  letterSpace: 0,
  wordSpace: 0,
  paragraphSpace: 1.1,
  textWeight: 400,
  speed: 60,
  fs: 52,
  lh: 1.55,
  mx: 7,
  eye: 38,
  glide: 2,
  lead: 3,
  scheme: 'studio',
  font: 'sans',
  cc: { ink: '#f5f2e8', cur: '#e59c16', bg: '#0a0a0c', dim: '#5a5648', line: '#ffd23f' },
  dim: true,
  marker: true,
  eyeline: true,
  dimParen: true,
  smoothFollow: true,
  tightPara: false,
  camId: '',
  mirrorCam: true,
  safeTop: 0,
  safeBottom: 0,
  cueSecs: 0,
  timedOn: false,
  timedSecs: 300,
  gamepad: false,
  engine: 'auto',
  proFallback: 'basic',
  proMode: 'thinking',
  deepgramUrl: VOICE_ENDPOINT,
  micId: '',
  mirror: false,
  flip: false,
  caps: false,
  countdown: false,
  loop: false,
};

export const SCHEMES = {
  studio: { bg: '#0a0a0c', ink: '#f5f2e8', dim: '#5a5648', cur: '#e59c16' },
  pure: { bg: '#000000', ink: '#ffffff', dim: '#5e5e5e', cur: '#4da3ff' },
  broadcast: { bg: '#000000', ink: '#ffd23f', dim: '#6b5a1e', cur: '#4da3ff' },
  paper: { bg: '#f5f2e8', ink: '#16161a', dim: '#b5b0a0', cur: '#c2410c' },
  revision: { bg: '#DCE7F2', ink: '#17223A', dim: '#9AA8BC', cur: '#2F5BD3' },
};

export const FONTS = {
  sans: "'Helvetica Neue',Arial,sans-serif",
  serif: "Georgia,'Times New Roman',serif",
  mono: "'Cascadia Mono','Consolas',monospace",
};

// The voice follower's easing per glide level: about the share of the remaining gap closed per frame.
export const GLIDE = { 1: 0.09, 2: 0.15, 3: 0.24 };

export function isPlainRecord(v) {
  return v !== null && typeof v === 'object' && !Array.isArray(v);
}

// Reads kv_settings and brings old saved forms up to date. Migrations look at the saved blob, never
// at the merged view, where every default would look saved.
function loadSettings() {
  const stored = store.get('kv_settings', {});
  const saved = isPlainRecord(stored) ? stored : {};
  const loaded = { ...SETTINGS_DEFAULTS, ...saved };
  loaded.cc = { ...SETTINGS_DEFAULTS.cc, ...(isPlainRecord(saved.cc) ? saved.cc : {}) };

  let writeBack = false;
  if (loaded.proMode !== 'instant' && loaded.proMode !== 'quick') loaded.proMode = 'thinking';
  if (loaded.engine !== 'auto' && loaded.engine !== 'deepgram' && loaded.engine !== 'browser') {
    loaded.engine = 'auto';
    writeBack = true;
  }
  if (loaded.proFallback !== 'basic' && loaded.proFallback !== 'never') loaded.proFallback = 'basic';
  if (typeof saved.cueSecs !== 'number' || !Number.isFinite(saved.cueSecs)) {
    loaded.cueSecs = saved.countdown === true ? 3 : 0;
  }
  if (saved.dimParen === undefined || saved.dimParen === null) loaded.dimParen = true;
  if (!store.get('kv_dev', false) && loaded.deepgramUrl !== VOICE_ENDPOINT) {
    loaded.deepgramUrl = VOICE_ENDPOINT;
    writeBack = true;
  }
  // Written once, after every migration: an earlier write would store the default pre-roll
  // and lose the retired countdown choice at the next load.
  if (writeBack) store.set('kv_settings', loaded);
  return loaded;
}

export let settings = loadSettings();

// Reads the settings again from storage, as a page that starts over it (the page-script tests).
export function reloadSettings() {
  settings = loadSettings();
}

export function saveSettings() {
  store.set('kv_settings', settings);
  pageHooks.syncNumericPairs();
}

// Colours of a scheme id: a saved scheme ("user:" + position), a built-in one, or null (custom).
export function schemeColors(id) {
  const key = String(id);
  if (key.startsWith('user:')) {
    const pos = key.slice(5);
    if (!/^\d+$/.test(pos)) return null;
    const saved = store.get('kv_schemes', []);
    const entry = Array.isArray(saved) ? saved[Number(pos)] : null;
    return entry && isPlainRecord(entry.cc) ? { ...entry.cc } : null;
  }
  if (!Object.prototype.hasOwnProperty.call(SCHEMES, key)) return null;
  const s = SCHEMES[key];
  return { bg: s.bg, ink: s.ink, dim: s.dim, cur: s.cur, line: s.cur };
}
