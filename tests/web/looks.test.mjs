// Keeping a look, the pure parts: setup rules over the files in fixtures/setups/, colour parsing,
// the contrast report, scheme references after a delete, the defaults snapshot and setup files.
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { fileURLToPath } from 'node:url';
import './fixtures/page-globals.mjs';
import { SETTINGS_DEFAULTS } from '../../web/index/page/settings.js';

const FIXTURES = path.join(path.dirname(fileURLToPath(import.meta.url)), 'fixtures', 'setups');

// Runs `fn` while the page's storage holds `stored` (each value as JSON), as a page that kept them.
function withStored(stored, fn) {
  const saved = globalThis.localStorage;
  const map = new Map(Object.entries(stored).map(([k, v]) => [k, JSON.stringify(v)]));
  globalThis.localStorage = {
    getItem: (k) => (map.has(k) ? map.get(k) : null),
    setItem: (k, v) => map.set(k, String(v)),
    removeItem: (k) => map.delete(k),
  };
  try {
    return fn();
  } finally {
    globalThis.localStorage = saved;
  }
}

// The page's own settings over an empty storage.
const looks = { ...(await import('../../web/index/settings/looks.js')), SETTINGS_DEFAULTS };
const fixture = (name) => JSON.parse(fs.readFileSync(path.join(FIXTURES, name), 'utf8'));

test('cleanSetup over the setup files', () => {
  const cases = [
    ['fs-too-large.json', { ok: false, error: 'Invalid fs' }],
    ['fs-as-text.json', { ok: false, error: 'Invalid fs' }],
    ['glide-between.json', { ok: false, error: 'Invalid glide' }],
    ['cc-without-line.json', { ok: false, error: 'Invalid color' }],
    ['only-unknown.json', { ok: false, error: 'This file has no supported reading settings.' }],
    ['a-list.json', { ok: false, error: 'Choose a Scrollvane setup file.' }],
    ['null.json', { ok: false, error: 'Choose a Scrollvane setup file.' }],
    ['own-proto.json', { ok: true, values: { lh: 1.2 } }],
    ['valid-subset.json', { ok: true, values: { fs: 72, textAlign: 'right', caps: true } }],
  ];
  for (const [file, want] of cases) {
    const got = looks.cleanSetup(fixture(file));
    assert.deepEqual(JSON.parse(JSON.stringify(got)), want, file);
  }
  // An own __proto__ member is dropped and reaches no prototype.
  const proto = looks.cleanSetup(fixture('own-proto.json')).values;
  assert.equal(Object.getPrototypeOf(proto), Object.prototype);
  assert.equal(proto.fs, undefined);
  assert.equal({}.polluted, undefined);
  // All 27 keys with the colours: every rule key, the colours as given, the scheme custom.
  const all = looks.cleanSetup(fixture('all-keys.json'));
  assert.equal(all.ok, true);
  assert.equal(looks.PRESENTATION_RULES.length, 27);
  assert.deepEqual(Object.keys(all.values).sort(), looks.PRESENTATION_RULES.map(([k]) => k).concat(['cc', 'scheme']).sort());
  assert.deepEqual(all.values.cc, { ink: '#F5F2E8', cur: '#ffd23f', bg: '#101010', dim: '#5a5648', line: '#FF0000' });
  assert.equal(all.values.scheme, 'custom');
});

test('rule edges: ranges inclusive, numbers finite, lists exact', () => {
  const cases = [
    [{ lh: 0.9 }, true], [{ lh: 2.2 }, true], [{ lh: 2.21 }, false], [{ letterSpace: -1 }, true], [{ letterSpace: -1.1 }, false],
    [{ timedSecs: 10800 }, true], [{ speed: 9 }, false], [{ speed: 301 }, false], [{ fs: Infinity }, false], [{ fs: NaN }, false],
    [{ textWeight: 450 }, false], [{ textWeight: '700' }, false], [{ cueSecs: 5 }, true], [{ cueSecs: 6 }, false],
    [{ font: 'comic' }, false], [{ textAlign: 'justify' }, false], [{ caps: 'true' }, false], [{ caps: 1 }, false],
    [{ cc: { bg: '#000', ink: '#ffffff', dim: '#111111', cur: '#222222', line: '#333333' } }, false],
    [{ cc: 'dark' }, false],
  ];
  for (const [raw, ok] of cases) assert.equal(looks.cleanSetup(raw).ok, ok, JSON.stringify(raw));
});

test('colour parsing to the normal form', () => {
  const cases = [['ffd23f', '#ffd23f'], [' #FFD23F ', '#ffd23f'], ['#fff', null], ['#ffd23g', null], ['', null], [null, null], ['##ffd23f', null]];
  for (const [text, want] of cases) assert.equal(looks.parseColor(text), want, String(text));
});

test('contrast lines', () => {
  const studio = looks.editorColors({ scheme: 'studio', cc: looks.SETTINGS_DEFAULTS.cc });
  const cases = [
    { name: 'studio', colors: studio, line: 0, text: 'Text on background 17.66:1', ok: true },
    { name: 'grey on black', colors: { ...studio, ink: '#5e5e5e', bg: '#000000' }, line: 0,
      text: '\u26a0 Text on background 3.24:1 \u2014 below 4.5:1, hard to read at distance', ok: false },
    { name: 'marker near the text', colors: { ...studio, cur: '#ffd23f', ink: '#f5f2e8' }, line: 2,
      text: '\u26a0 Marker vs text 1.29:1 \u2014 the current word will not stand out', ok: false },
    { name: 'marker equal to the text', colors: { ...studio, cur: '#f5f2e8', ink: '#f5f2e8' }, line: 2,
      text: '\u26a0 Marker vs text 1.00:1 \u2014 the current word will not stand out', ok: false },
    { name: 'read text equal to the text', colors: { ...studio, dim: '#f5f2e8' }, line: 1,
      text: '\u26a0 Read text vs text 1.00:1 \u2014 you will not see what you have already said', ok: false },
    { name: 'line on its background', colors: { ...studio, line: '#0a0a0c' }, line: 3,
      text: '\u26a0 Reading line vs background 1.00:1 \u2014 the line will be invisible', ok: false },
    { name: 'no ratio never fails', colors: { ...studio, bg: 'nope' }, line: 0, text: 'Text on background \u2014', ok: true },
  ];
  for (const c of cases) {
    const report = looks.contrastReport(c.colors);
    assert.equal(report.length, 4, c.name);
    assert.deepEqual({ ...report[c.line] }, { ok: c.ok, text: c.text }, c.name);
  }
  assert.deepEqual(looks.contrastReport(studio).map((l) => l.ok), [true, true, true, true]);
});

test('the editor colours fall back to studio, the line to the marker', () => {
  assert.deepEqual({ ...looks.editorColors({ cc: { ink: 'FFFFFF', cur: '#4DA3FF', bg: 'x' } }) },
    { ink: '#ffffff', cur: '#4da3ff', bg: '#0a0a0c', dim: '#5a5648', line: '#4da3ff' });
});

test('scheme references after a delete', () => {
  const ids = [['user:0', 0, 'custom'], ['user:2', 0, 'user:1'], ['user:1', 2, 'user:1'], ['studio', 0, 'studio'], ['custom', 0, 'custom'], ['user:x', 0, 'user:x']];
  for (const [id, deleted, want] of ids) assert.equal(looks.schemeIdAfterDelete(id, deleted), want, `${id} after ${deleted}`);
  const colors = { ink: '#111111', cur: '#222222', bg: '#333333', dim: '#444444', line: '#555555' };
  assert.deepEqual({ ...looks.withSchemeDeleted({ __at: 1, scheme: 'user:0', cc: { ink: '#000000' } }, 0, colors) },
    { __at: 1, scheme: 'custom', cc: colors });
  assert.deepEqual({ ...looks.withSchemeDeleted({ scheme: 'user:2', fs: 60 }, 0, colors) }, { scheme: 'user:1', fs: 60 });
  assert.equal(looks.withSchemeDeleted({ scheme: 'pure' }, 0, colors), null);
  assert.equal(looks.withSchemeDeleted(null, 0, colors), null);
});

test('the defaults snapshot: the look keys, cc copied, speed in the slider range', () => {
  const s = { ...looks.SETTINGS_DEFAULTS, speed: 450, micId: 'usb-1', engine: 'browser' };
  const snap = looks.defaultsSnapshot(s, 1234);
  assert.deepEqual(Object.keys(snap), ['__at'].concat(looks.LOOK_KEYS));
  assert.equal(looks.LOOK_KEYS.length, 29);
  assert.equal(snap.speed, 300);
  assert.notEqual(snap.cc, s.cc);
  assert.deepEqual(snap.cc, s.cc);
  assert.equal(looks.defaultsSnapshot({ ...s, speed: 6 }, 0).speed, 10);
});

test('capture: speed clamped, the scheme colours with the line defaulting to the marker', () => {
  const captured = looks.captureSetupFrom({ ...looks.SETTINGS_DEFAULTS, speed: 450, scheme: 'pure' });
  assert.equal(captured.ok, true);
  assert.equal(captured.values.speed, 300);
  assert.deepEqual(captured.values.cc, { bg: '#000000', ink: '#ffffff', dim: '#5e5e5e', cur: '#4da3ff', line: '#4da3ff' });
  assert.equal(Object.keys(captured.values).length, 29);
  assert.equal(looks.captureSetupFrom({ ...looks.SETTINGS_DEFAULTS, speed: 5 }).values.speed, 10);
  const custom = looks.captureSetupFrom({ ...looks.SETTINGS_DEFAULTS, scheme: 'custom', cc: { ...looks.SETTINGS_DEFAULTS.cc, line: undefined } });
  assert.equal(custom.values.cc.line, looks.SETTINGS_DEFAULTS.cc.cur);
  // A saved scheme resolves from the stored list.
  const kept = { kv_schemes: [{ name: 'A', cc: { bg: '#010101', ink: '#fefefe', dim: '#777777', cur: '#ff0000', line: '#00ff00' } }] };
  const line = withStored(kept, () => looks.captureSetupFrom({ ...looks.SETTINGS_DEFAULTS, scheme: 'user:0' }).values.cc.line);
  assert.equal(line, '#00ff00');
});

test('the stored list: anything but a list is none, bad entries dropped, 50 kept', () => {
  const good = { name: 'A', values: { fs: 60 } };
  assert.deepEqual(looks.cleanSetupList({ 0: good }), []);
  const list = [good, { name: 5, values: { fs: 60 } }, { name: 'bad', values: { fs: 500 } }, null, { name: 'x'.repeat(80), values: { lh: 1 } }];
  assert.deepEqual(JSON.parse(JSON.stringify(looks.cleanSetupList(list))), [good, { name: 'x'.repeat(60), values: { lh: 1 } }]);
  const sixty = Array.from({ length: 60 }, (_, i) => ({ name: 'S' + i, values: { fs: 20 + i } }));
  const kept = looks.cleanSetupList(sixty);
  assert.deepEqual([kept.length, kept[0].name, kept[49].name], [50, 'S0', 'S49']);
});

test('setup files: written with two-space indentation, read with their checks', () => {
  const text = looks.setupFileText('  ', { fs: 60 });
  assert.equal(text, JSON.stringify({ format: 'scrollvane-reading-setup', version: 1, name: 'My reading setup', values: { fs: 60 } }, null, 2));
  const file = (over) => JSON.stringify({ format: 'scrollvane-reading-setup', version: 1, name: 'Desk', values: { fs: 60 }, ...over });
  const cases = [
    ['{', 0, /JSON/],
    [file({ format: 'other' }), 0, 'Choose a Scrollvane setup exported by this app.'],
    [file({ version: '1' }), 0, 'Choose a Scrollvane setup exported by this app.'],
    [file({ values: { fs: 10 } }), 0, 'Invalid fs'],
    [file({}), 50, 'Delete a saved setup before importing another.'],
  ];
  for (const [body, count, want] of cases) {
    const got = looks.readSetupFile(body, count);
    assert.equal(got.ok, false, body);
    if (want instanceof RegExp) assert.match(got.error, want);
    else assert.equal(got.error, want);
  }
  assert.deepEqual(JSON.parse(JSON.stringify(looks.readSetupFile(file({ name: '' }), 0))), { ok: true, entry: { name: 'Imported setup', values: { fs: 60 } } });
  assert.equal(looks.readSetupFile(file({ name: 'n'.repeat(70) }), 49).entry.name.length, 60);
});
