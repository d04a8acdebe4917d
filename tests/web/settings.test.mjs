import { test } from 'node:test';
import assert from 'node:assert/strict';
import './fixtures/page-globals.mjs';
import { pageHooks } from '../../web/index/page/hooks.js';
import * as page from '../../web/index/page/settings.js';

function fakeStorage(initial = {}) {
  const map = new Map(Object.entries(initial));
  return {
    map,
    writes: 0,
    getItem: (k) => (map.has(k) ? map.get(k) : null),
    setItem(k, v) {
      if (k !== '__kv_t') this.writes += 1;
      map.set(k, String(v));
    },
    removeItem: (k) => map.delete(k),
  };
}

// The store and the settings as a page that starts over a storage holding `saved` (an object, or raw
// text) has them.
function load({ saved, dev, schemes, storage, syncNumericPairs } = {}) {
  const initial = {};
  if (saved !== undefined) initial.kv_settings = typeof saved === 'string' ? saved : JSON.stringify(saved);
  if (dev !== undefined) initial.kv_dev = JSON.stringify(dev);
  if (schemes !== undefined) initial.kv_schemes = JSON.stringify(schemes);
  const ls = storage || fakeStorage(initial);
  globalThis.localStorage = ls;
  // The settings panes' hook, filled the way the panes fill it.
  pageHooks.syncNumericPairs = syncNumericPairs || (() => {});
  page.reloadSettings();
  const stored = () => (ls.map.has('kv_settings') ? JSON.parse(ls.map.get('kv_settings')) : undefined);
  return { ...page, storage: ls, stored };
}

test('no saved settings: the defaults, and nothing is written', () => {
  const { settings, SETTINGS_DEFAULTS, storage } = load();
  assert.deepEqual(settings, SETTINGS_DEFAULTS);
  assert.equal(storage.writes, 0);
});

test('the defaults table', () => {
  const { SETTINGS_DEFAULTS: d, VOICE_ENDPOINT } = load();
  assert.match(VOICE_ENDPOINT, /^wss:\/\/[^/]+/);
  assert.deepEqual(
    [d.textAlign, d.letterSpace, d.wordSpace, d.paragraphSpace, d.textWeight, d.speed, d.fs, d.lh, d.mx, d.eye, d.glide, d.lead],
    ['left', 0, 0, 1.1, 400, 60, 52, 1.55, 7, 38, 2, 3],
  );
  assert.deepEqual(d.cc, { ink: '#f5f2e8', cur: '#e59c16', bg: '#0a0a0c', dim: '#5a5648', line: '#ffd23f' });
  assert.deepEqual(
    [d.scheme, d.font, d.engine, d.proFallback, d.proMode, d.deepgramUrl, d.camId, d.micId, d.cueSecs, d.timedSecs],
    ['studio', 'sans', 'auto', 'basic', 'thinking', VOICE_ENDPOINT, '', '', 0, 300],
  );
  const onByDefault = Object.keys(d).filter((k) => d[k] === true).sort();
  assert.deepEqual(onByDefault, ['dim', 'dimParen', 'eyeline', 'marker', 'mirrorCam', 'smoothFollow']);
  assert.equal(Object.keys(d).length, 39);
});

test('every default, key by key', () => {
  const { SETTINGS_DEFAULTS, VOICE_ENDPOINT } = load();
  assert.deepEqual(SETTINGS_DEFAULTS, {
    textAlign: 'left', letterSpace: 0, wordSpace: 0, paragraphSpace: 1.1, textWeight: 400, speed: 60, fs: 52, lh: 1.55, mx: 7, eye: 38,
    glide: 2, lead: 3, scheme: 'studio', font: 'sans',
    cc: { ink: '#f5f2e8', cur: '#e59c16', bg: '#0a0a0c', dim: '#5a5648', line: '#ffd23f' },
    dim: true, marker: true, eyeline: true, dimParen: true, smoothFollow: true, tightPara: false, camId: '', mirrorCam: true,
    safeTop: 0, safeBottom: 0, cueSecs: 0, timedOn: false, timedSecs: 300, gamepad: false, engine: 'auto', proFallback: 'basic',
    proMode: 'thinking', deepgramUrl: VOICE_ENDPOINT, micId: '', mirror: false, flip: false, caps: false, countdown: false, loop: false,
  });
});

test('the built-in schemes and fonts, value by value', () => {
  const { SCHEMES, FONTS } = load();
  assert.deepEqual(SCHEMES, {
    studio: { bg: '#0a0a0c', ink: '#f5f2e8', dim: '#5a5648', cur: '#e59c16' },
    pure: { bg: '#000000', ink: '#ffffff', dim: '#5e5e5e', cur: '#4da3ff' },
    broadcast: { bg: '#000000', ink: '#ffd23f', dim: '#6b5a1e', cur: '#4da3ff' },
    paper: { bg: '#f5f2e8', ink: '#16161a', dim: '#b5b0a0', cur: '#c2410c' },
    revision: { bg: '#DCE7F2', ink: '#17223A', dim: '#9AA8BC', cur: '#2F5BD3' },
  });
  assert.deepEqual(FONTS, {
    sans: "'Helvetica Neue',Arial,sans-serif",
    serif: "Georgia,'Times New Roman',serif",
    mono: "'Cascadia Mono','Consolas',monospace",
  });
});

test('migrations of old saved settings', () => {
  // saved blob → expected values after loading; `stored` is what kv_settings holds afterwards.
  const cases = [
    { saved: { engine: 'legacy' }, expect: { engine: 'auto' }, stored: { engine: 'auto' } },
    { saved: { engine: 'browser' }, expect: { engine: 'browser' }, stored: { engine: 'browser' } },
    { saved: { proMode: 'fast' }, expect: { proMode: 'thinking' }, stored: { proMode: 'fast' } },
    { saved: { proMode: 'quick' }, expect: { proMode: 'quick' } },
    { saved: { proFallback: 'maybe' }, expect: { proFallback: 'basic' }, stored: { proFallback: 'maybe' } },
    { saved: { proFallback: 'never' }, expect: { proFallback: 'never' } },
    { saved: { countdown: true }, expect: { cueSecs: 3 }, stored: { countdown: true } },
    { saved: { countdown: false }, expect: { cueSecs: 0 } },
    { saved: { cueSecs: 2, countdown: true }, expect: { cueSecs: 2 } },
    { saved: { cueSecs: 0, countdown: true }, expect: { cueSecs: 0 } },
    { saved: { cueSecs: null, countdown: true }, expect: { cueSecs: 3 } },
    { saved: { cueSecs: '2', countdown: true }, expect: { cueSecs: 3 } },
    { saved: { fs: 80 }, expect: { dimParen: true, fs: 80 } },
    { saved: { dimParen: false }, expect: { dimParen: false } },
    { saved: { cc: { bg: '#111111' } }, expect: { cc: { ink: '#f5f2e8', cur: '#e59c16', bg: '#111111', dim: '#5a5648', line: '#ffd23f' } } },
    { saved: { deepgramUrl: 'wss://dev.example' }, expect: { deepgramUrl: 'VOICE' }, stored: { deepgramUrl: 'VOICE' } },
    { saved: { deepgramUrl: 'wss://dev.example' }, dev: true, expect: { deepgramUrl: 'wss://dev.example' } },
    { saved: { deepgramUrl: 'wss://dev.example' }, dev: false, expect: { deepgramUrl: 'VOICE' }, stored: { deepgramUrl: 'VOICE' } },
    // The write-back of one migration carries the others: the retired countdown survives it.
    { saved: { engine: 'legacy', countdown: true, proMode: 'fast' }, expect: { engine: 'auto', cueSecs: 3 }, stored: { engine: 'auto', cueSecs: 3, proMode: 'thinking', dimParen: true } },
    { saved: '{damaged', expect: { engine: 'auto', cueSecs: 0 } },
    { saved: '[1,2]', expect: { fs: 52 } },
  ];
  for (const c of cases) {
    const label = JSON.stringify(c.saved) + (c.dev === undefined ? '' : ' dev=' + c.dev);
    const { settings, stored, storage, VOICE_ENDPOINT } = load({ saved: c.saved, dev: c.dev });
    const fill = (o) => JSON.parse(JSON.stringify(o).replaceAll('"VOICE"', JSON.stringify(VOICE_ENDPOINT)));
    for (const [k, v] of Object.entries(fill(c.expect))) assert.deepEqual(settings[k], v, `${label}: ${k}`);
    if (c.stored === undefined) {
      assert.equal(storage.writes, 0, `${label}: must not be written`);
      continue;
    }
    const after = stored();
    for (const [k, v] of Object.entries(fill(c.stored))) assert.deepEqual(after[k], v, `${label}: stored ${k}`);
  }
});

test('migrations are idempotent: a second load reads what the first one wrote', () => {
  const cases = [{ engine: 'legacy', countdown: true }, { deepgramUrl: 'wss://old' }, { engine: 'x', dimParen: false, cueSecs: 4 }];
  for (const saved of cases) {
    const first = load({ saved });
    const second = load({ storage: first.storage });
    assert.deepEqual(second.settings, first.settings, JSON.stringify(saved));
  }
});

test('the live settings never share objects with the defaults', () => {
  const { settings, SETTINGS_DEFAULTS } = load({ saved: { fs: 60 } });
  settings.cc.ink = '#000000';
  assert.equal(SETTINGS_DEFAULTS.cc.ink, '#f5f2e8');
});

test('saveSettings writes kv_settings and brings the numeric pairs in line', () => {
  let synced = 0;
  const { settings, saveSettings, stored } = load({ syncNumericPairs: () => (synced += 1) });
  settings.fs = 99.5;
  saveSettings();
  assert.equal(stored().fs, 99.5);
  assert.equal(synced, 1);
});

test('schemeColors', () => {
  const saved = [1, 2, 3, 4, 5].map((n) => ({ name: 'S' + n, cc: { ink: '#00000' + n, cur: '#111111', bg: '#222222', dim: '#333333', line: '#444444' } }));
  const { schemeColors } = load({ schemes: saved });
  const cases = [
    ['paper', { bg: '#f5f2e8', ink: '#16161a', dim: '#b5b0a0', cur: '#c2410c', line: '#c2410c' }],
    ['studio', { bg: '#0a0a0c', ink: '#f5f2e8', dim: '#5a5648', cur: '#e59c16', line: '#e59c16' }],
    ['revision', { bg: '#DCE7F2', ink: '#17223A', dim: '#9AA8BC', cur: '#2F5BD3', line: '#2F5BD3' }],
    ['user:1', saved[1].cc],
    ['user:7', null],
    ['user:', null],
    ['user:-1', null],
    ['custom', null],
    ['toString', null],
    [undefined, null],
  ];
  for (const [id, expected] of cases) assert.deepEqual(schemeColors(id), expected, String(id));
  const copy = schemeColors('user:0');
  copy.ink = '#ffffff';
  assert.equal(schemeColors('user:0').ink, '#000001', 'a saved scheme is handed out as a copy');
});

test('fonts and glide constants', () => {
  const { FONTS, GLIDE, SCHEMES } = load();
  assert.deepEqual(Object.keys(FONTS), ['sans', 'serif', 'mono']);
  assert.equal(FONTS.mono, "'Cascadia Mono','Consolas',monospace");
  assert.deepEqual([GLIDE[1], GLIDE[2], GLIDE[3]], [0.09, 0.15, 0.24]);
  assert.deepEqual(Object.keys(SCHEMES), ['studio', 'pure', 'broadcast', 'paper', 'revision']);
});
