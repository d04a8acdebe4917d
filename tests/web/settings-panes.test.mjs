// The settings panes' pure parts: output formats, the colours in use and the reader variables.
import fs from 'node:fs';
import { test } from 'node:test';
import assert from 'node:assert/strict';
import './fixtures/page-globals.mjs';
import { SETTINGS_DEFAULTS } from '../../web/index/page/settings.js';
import { formatSetting, readerColors, readerVariables } from '../../web/index/settings/apply.js';
import { normQuery, rankGroup } from '../../web/index/settings/panel.js';
import { READER_KEYS } from '../../web/index/settings/keys.js';
import { editorPrefValue, wordCountText } from '../../web/index/settings/workspace.js';


test('each range output shows its setting in its own format', () => {
  const cases = [
    ['speed', 60, '60 px/s'],
    ['fs', 52.3, '52.5'],
    ['fs', 160, '160'],
    ['lh', 1.5, '1.50'],
    ['mx', 7, '7%'],
    ['eye', 38, '38%'],
    ['safeTop', 3, '3%'],
    ['safeBottom', 0, '0%'],
    ['glide', 1, 'Gentle'],
    ['glide', 2, 'Med'],
    ['glide', 3, 'Snappy'],
    ['glide', 7, 'Med'],
    ['lead', 1, '1 word'],
    ['lead', 0, '0 words'],
    ['lead', 3, '3 words'],
    ['letterSpace', -1, '-1.0 px'],
    ['letterSpace', 2, '2.0 px'],
    ['wordSpace', 0.5, '0.5 px'],
    ['paragraphSpace', 1.1, '1.1 em'],
  ];
  for (const [key, value, shown] of cases) assert.equal(formatSetting(key, value), shown, `${key} ${value}`);
});

test('colour rules: dim off, marker off, custom scheme, reading line', () => {
  const base = { ...SETTINGS_DEFAULTS, cc: { ...SETTINGS_DEFAULTS.cc } };
  assert.deepEqual(readerColors(base), { bg: '#0a0a0c', ink: '#f5f2e8', dim: '#5a5648', cur: '#e59c16', line: '#e59c16' });
  assert.equal(readerColors({ ...base, dim: false }).dim, '#f5f2e8', 'dim off: read text in the text colour');
  assert.equal(readerColors({ ...base, scheme: 'paper', dim: false }).dim, '#16161a');
  assert.equal(readerColors({ ...base, marker: false }).cur, '#f5f2e8', 'marker off: current word in the text colour');
  const custom = readerColors({ ...base, scheme: 'custom', cc: { ink: '#111111', cur: '#222222', bg: '#333333', dim: '', line: '' } });
  assert.deepEqual(custom, { bg: '#333333', ink: '#111111', dim: '#111111', cur: '#222222', line: '#222222' });
  assert.equal(readerColors({ ...base, scheme: 'custom' }).line, '#ffd23f', 'the custom reading line');
});

test('reader variables: paragraph gap, text layout on the root, reading line colour', () => {
  const base = { ...SETTINGS_DEFAULTS, cc: { ...SETTINGS_DEFAULTS.cc } };
  const v = readerVariables({ ...base, textAlign: 'center', textWeight: 700, letterSpace: 2, wordSpace: 4.5, fs: 60, safeTop: 5 });
  assert.deepEqual(
    [v.reader['--ta'], v.reader['--tw'], v.reader['--ls'], v.reader['--ws'], v.reader['--fs'], v.reader['--sat'], v.reader['--pgap']],
    ['center', '700', '2px', '4.5px', '60px', '5vh', '1.1em'],
  );
  assert.equal(readerVariables({ ...base, tightPara: true, paragraphSpace: 2.5 }).reader['--pgap'], '0em');
  assert.equal(readerVariables({ ...base, paragraphSpace: 2.5 }).reader['--pgap'], '2.5em');
  assert.equal(readerVariables({ ...base, paragraphSpace: '' }).reader['--pgap'], '1.1em');
  assert.equal(readerVariables({ ...base, textAlign: 'justify' }).reader['--ta'], 'left');
  assert.equal(readerVariables({ ...base, font: 'nope' }).reader['--pff'], readerVariables(base).reader['--pff']);
  assert.equal(readerVariables({ ...base, eyeline: false }).eyecol, 'transparent');
  assert.equal(readerVariables(base).eyecol, '#e59c16');
});

test('search rank 0 to 6 of the setting groups', () => {
  const fixture = JSON.parse(fs.readFileSync(new URL('./fixtures/settings-groups.json', import.meta.url), 'utf8'));
  for (const c of fixture.cases) {
    const q = normQuery(c.q);
    const got = {};
    for (const [name, g] of Object.entries(fixture.groups)) {
      const r = rankGroup(q, g);
      if (r !== null) got[name] = r;
    }
    assert.deepEqual(got, c.rank, `"${c.q}"`);
  }
});

test('every "prompter" row of shortcuts.json has its reader key, and no reader key is missing from it', () => {
  const table = JSON.parse(fs.readFileSync(new URL('../../web/public/shortcuts.json', import.meta.url), 'utf8'));
  const KEYS_OF = {
    Space: ['Space'],
    Home: ['Home'],
    R: ['r', 'R'],
    'Page Down': ['PageDown'],
    'Page Up': ['PageUp'],
    '] and [': [']', '['],
    'Up / Down': ['ArrowUp', 'ArrowDown'],
    M: ['m', 'M'],
    Esc: ['Escape'],
  };
  const rows = table.shortcuts.filter((r) => r.where === 'prompter');
  const named = [];
  for (const row of rows) {
    assert.ok(KEYS_OF[row.keys], `a row "${row.keys}" this test knows`);
    for (const k of KEYS_OF[row.keys]) {
      assert.equal(typeof READER_KEYS[k]?.[0], 'function', `${row.keys}: ${k}`);
      named.push(k);
    }
  }
  assert.deepEqual(Object.keys(READER_KEYS).sort(), named.sort());
});

test('workspace preferences: editor values kept in range, word count and minutes', () => {
  const cases = [
    ['editorSize', 99, 36],
    ['editorSize', 3, 14],
    ['editorSize', 0, 20],
    ['editorSize', 'abc', 20],
    ['editorLine', 'abc', 1.8],
    ['editorLine', 2.1, 2.1],
    ['editorWidth', 120, 100],
    ['editorWidth', '', 80],
  ];
  for (const [key, value, applied] of cases) assert.equal(editorPrefValue(key, value), applied, `${key} ${value}`);
  assert.equal(wordCountText(''), '0 words \u00b7 about 1 min at 140 wpm');
  assert.equal(wordCountText('  one two\n three  '), '3 words \u00b7 about 1 min at 140 wpm');
  assert.equal(wordCountText(Array(141).fill('w').join(' ')), '141 words \u00b7 about 2 min at 140 wpm');
});
