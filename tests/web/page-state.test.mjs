import { test } from 'node:test';
import assert from 'node:assert/strict';
import './fixtures/page-globals.mjs';

// The page state starts with these values, each declared by the module that owns it; the page's
// other modules rely on them.
const INITIAL = {
  MAX_SCRIPT_NAME: 100, library: [], nextId: 1, selectedId: null, activeScript: null, words: [], currentIdx: 0, heardBuf: [],
  recentMatched: [], finalCount: 0, interimEmitted: 0, lastTentative: null, mode: 'voice', running: false, recognition: null,
  micStream: null, pwin: null, pdoc: null, scrollEl: null, scriptEl: null, recordStudioRequest: 0, detachedReader: false,
  nativePhone: false, autoRaf: null, folRaf: null, syncRaf: null, geomPoll: null, followReadPos: 0, wpsEst: 2.8, lastAdvTs: 0,
  suppressReanchorUntil: 0, followPausedUntil: 0, pvAppliedTop: null, scrollDebounce: null, startedAt: 0, activeMs: 0, samples: [],
  cuePending: false, cueGeneration: 0, autoSpeed: 0, autoCarry: 0, autoLastTs: null, autoSinceReanchor: 0,
};

const OWNERS = [
  'words/script-build.js', 'matcher/matcher.js', 'matcher/advance.js', 'reader/window.js', 'reader/motion.js',
  'voice/state.js', 'session/state.js', 'library/state.js', 'recording/state.js',
];
const owners = await Promise.all(OWNERS.map((m) => import(`../../web/index/${m}`)));
const load = () => Object.assign({}, ...owners);

test('the shared page state and its starting values', () => {
  const got = load();
  for (const [name, value] of Object.entries(INITIAL)) assert.deepEqual(got[name], value, name);
  assert.equal(got.inlineReader(), true, 'the desktop reads inline while the reader is not popped out');
});

test('cleanScriptName', () => {
  const { cleanScriptName } = load();
  const long = 'a'.repeat(99) + '😀';
  const cases = [
    [null, 'Untitled script'],
    [undefined, 'Untitled script'],
    ['', 'Untitled script'],
    ['   ', 'Untitled script'],
    ['  Talk  ', 'Talk'],
    [42, '42'],
    ['x'.repeat(101), 'x'.repeat(100)],
    [' ' + 'y'.repeat(100) + ' ', 'y'.repeat(100)],
    // A cut through a character outside the basic plane drops the half left behind.
    [long, 'a'.repeat(99)],
  ];
  for (const [name, expected] of cases) assert.equal(cleanScriptName(name), expected, String(name));
});
