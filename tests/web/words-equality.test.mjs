import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadFragments } from './fragments.mjs';

const FILES = ['../../tests/web/fixtures/page-state-stub.js', 'words/normalise.js', 'words/equality.js',
  'words/readable-text.js', '../reader/stale-runs.js', 'words/script-build.js'];
const NAMES = ['canonForms', 'norm', 'editDistance', 'canonExact', 'fuzzyEqual', 'wordsEqual', 'soundKey',
  'soundKeyOf', 'wordsNear', 'followerExact', 'followerEqual', 'followerNear', 'followerNearLone', 'markerAt',
  'followerHeardGroup', 'followerScriptGroup', 'followerStep', 'scriptWordAt', 'HOMOPHONES', 'FUZZY_MEMO',
  'SOUND_KEYS', 'GROUP_MAX', 'NUM_GROUP_MAX', 'stubSet'];
const load = () => loadFragments('index', FILES, NAMES, { document: null });

// A script word record as the word model makes it.
function rec(f, raw, extra = {}) {
  const forms = f.canonForms(raw);
  const w = { norm: forms[0], raw, forms, cap: false, num: /\d/.test(raw), paren: false, ...extra };
  if (forms.length > 1) w.alts = forms.slice(1);
  return w;
}

function reference(a, b) {
  const d = Array.from({ length: a.length + 1 }, (_, i) => [i, ...new Array(b.length).fill(0)]);
  for (let j = 1; j <= b.length; j++) d[0][j] = j;
  for (let i = 1; i <= a.length; i++) {
    for (let j = 1; j <= b.length; j++) {
      d[i][j] = Math.min(d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] === b[j - 1] ? 0 : 1));
    }
  }
  return d[a.length][b.length];
}

test('editDistance is the Levenshtein distance within the bound, and above the bound beyond it', () => {
  const { editDistance } = load();
  const pairs = [['kitten', 'sitting'], ['accomodate', 'accommodate'], ['there', 'three'], ['', 'ab'],
    ['abc', ''], ['same', 'same'], ['abcdefgh', 'hgfedcba'], ['flaw', 'lawn'], ['a', 'b'],
    ['intention', 'execution'], ['xabcdefghij', 'abcdefghijx'], ['averyveryverylongword', 'averyveryverylongwurd']];
  for (const [a, b] of pairs) {
    const want = reference(a, b);
    for (const max of [0, 1, 2, 3, 5]) {
      const got = editDistance(a, b, max);
      if (want <= max) assert.equal(got, want, `${a}/${b} max ${max}`);
      else assert.equal(got, max + 1, `${a}/${b} max ${max}`);
    }
  }
});

test('fuzzyEqual tolerates one edit from 5 letters and two from 8; never below 5', () => {
  const { fuzzyEqual } = load();
  const cases = [
    ['cat', 'cut', false], // too short
    ['cart', 'card', false], // 4 letters
    ['house', 'horse', true], // 5 letters, one substitution
    ['house', 'hosue', false], // a transposition is two edits
    ['there', 'three', false],
    ['their', 'there', false],
    ['house', 'mouse', true], // last letter kept
    ['house', 'mousy', false], // first and last letters both differ
    ['bottle', 'bottles', true],
    ['bottle', 'battles', false], // a substitution and an insertion
    ['cottage', 'cottages', true], // 7 letters: one edit
    ['cottage', 'kottages', false], // 7 letters: two edits
    ['accomodate', 'accommodate', true],
    ['elephants', 'elefants', true], // 8 letters: two edits
    ['elephant', 'elefantss', false], // three edits
        ['abcdefgh', 'abcdefghij', true], // 8 letters, two insertions
    ['abcdefgh', 'abcdefghijk', false], // three
  ];
  for (const [a, b, want] of cases) {
    assert.equal(fuzzyEqual(a, b), want, `${a}/${b}`);
    assert.equal(fuzzyEqual(b, a), want, `${b}/${a}`);
  }
});

test('canonExact finds readings through the registry only once a reading was normalised', () => {
  const f = load();
  assert.equal(f.canonExact('twentytwentysix', 'twothousandtwentysix'), false);
  f.norm('2026');
  assert.equal(f.canonExact('twentytwentysix', 'twothousandtwentysix'), true);
  assert.equal(f.canonExact('twothousandtwentysix', 'twentytwentysix'), true);
  assert.equal(f.canonExact('twothousandtwentysix', 'twothousandandtwentysix'), false, 'readings meet through the primary');
  assert.equal(f.wordsEqual('twothousandandtwentysix', 'twentytwentysix'), true);
  assert.equal(f.canonExact('twentysix', 'twothousandtwentysix'), false);
});

test('memo tables are emptied above 50,000 entries, just before the next entry', () => {
  const f = load();
  for (let i = 0; f.FUZZY_MEMO.size <= 50000; i++) f.fuzzyEqual('word' + i + 'x', 'word' + i + 'y');
  assert.equal(f.FUZZY_MEMO.size, 50001);
  f.fuzzyEqual('another', 'anotherr');
  assert.equal(f.FUZZY_MEMO.size, 1);
  assert.equal(f.fuzzyEqual('another', 'anotherr'), true);
  for (let i = 0; f.SOUND_KEYS.size <= 50000; i++) f.soundKeyOf('w' + i);
  f.soundKeyOf('phone');
  assert.equal(f.SOUND_KEYS.size, 1);
  assert.equal(f.soundKeyOf('phone'), 'FN');
});

test('soundKey: a small Metaphone-style key', () => {
  const { soundKey } = load();
  const cases = [['state', 'ST'], ['set', 'ST'], ['money', 'MN'], ['many', 'MN'], ['knight', 'NT'],
    ['night', 'NT'], ['phone', 'FN'], ['judge', 'J'], ['schedule', 'SKDL'], ['the', '0'], ['ab', ''],
    ['caf3', ''], ['xerox', 'SRKS'], ['whale', 'WL'], ['thumb', '0M'], ['nation', 'NXN'], ['church', 'XRX'],
    ['quick', 'K'], ['zebra', 'SBR'], ['voice', 'FS'], ['wright', 'RT'], ['psalm', 'SLM'], ['ghost', 'GST'],
    ['laugh', 'L'], ['cinema', 'SNM'], ['apple', 'APL']];
  for (const [tok, key] of cases) assert.equal(soundKey(tok), key, tok);
});

test('wordsNear: homophones at every tier; sound-alikes by tier', () => {
  const { wordsNear, HOMOPHONES } = load();
  assert.equal(new Set(HOMOPHONES.values()).size, 63);
  assert.equal(HOMOPHONES.size, 136);
  const cases = [
    ['their', 'there', false, true],
    ['theyare', 'their', false, true],
    ['to', 'two', false, true],
    ['iwill', 'aisle', false, true],
    ['so', 'sow', 'word', true],
    ['there', 'there', true, false], // equal is not near
    ['', 'there', true, false],
    ['their', 'to', true, false], // different groups
    ['money', 'many', 'word', false], // key MN too short
    ['money', 'many', true, true],
    ['money', 'many', false, false],
    ['state', 'set', 'word', false], // lengths differ by 2
    ['state', 'set', true, true],
    ['nation', 'nashun', 'word', true], // NXN, same first vowel
    ['cinema', 'sinema', 'word', true],
    ['cinema', 'sonema', 'word', false], // first vowel differs
    ['abcdefghij', 'abcdefghijklmno', true, false], // keys differ
    ['tomlinson', 'tomlinsn', true, true],
    ['kleinbarter', 'klnbrtr', true, true], // KLNBRTR, 4 letters shorter
    ['kleinbarter', 'klnbrt', true, false], // key differs
    ['richardson', 'rchrdsn', true, true],
    ['richardson', 'rx', true, false], // heard token under 3 characters
  ];
  for (const [s, h, tier, want] of cases) assert.equal(wordsNear(s, h, tier), want, `${s}/${h}/${tier}`);
});

test('a name of 10 letters accepts a sound-alike up to 5 letters longer or shorter; a word only 1', () => {
  const { wordsNear, soundKeyOf } = load();
  const name = 'lauterbach'; // LTRBK
  for (const t of ['lauterbaaaaaach', 'lauterbaaaaaaach', 'ltrbach', 'ltrbch']) assert.equal(soundKeyOf(t), 'LTRBX');
  assert.equal(wordsNear(name, 'lauterbaaaaaach', true), true); // +5
  assert.equal(wordsNear(name, 'lauterbaaaaaaach', true), false); // +6
  assert.equal(wordsNear(name, 'ltrbch', true), true); // -4
  assert.equal(wordsNear(name, 'lauterbaach', 'word'), true); // +1
  assert.equal(wordsNear(name, 'lauterbaaach', 'word'), false); // +2
});

test('follower tests on a word record: exact, equal, near and lone near', () => {
  const f = load();
  const y2026 = rec(f, '2026');
  assert.equal(f.followerExact(y2026, 'twothousandtwentysix'), true);
  assert.equal(f.followerExact(y2026, 'twentytwentysix'), true);
  assert.equal(f.followerEqual(y2026, 'twothousandandtwentysix'), true);
  assert.equal(f.followerExact(rec(f, 'accommodate'), 'accomodate'), false);
  assert.equal(f.followerEqual(rec(f, 'accommodate'), 'accomodate'), true);
  const alt = { norm: 'ninedollars', raw: '$9', forms: ['ninedollars', 'nine'] };
  assert.equal(f.followerExact(alt, 'nine'), true, 'a matcher form');
  assert.equal(f.followerEqual(alt, 'nine'), true, 'a matcher form is equal too');
  // heard token with alternatives that meet one of the word's forms
  f.norm('2.5');
  assert.equal(f.followerExact({ norm: 'twoandahalf', raw: 'x', forms: ['twoandahalf'] }, 'twopointfive'), true);
  const money = rec(f, 'money');
  assert.equal(f.followerNear(money, 'many'), false);
  assert.equal(f.followerNear({ ...money, cap: true }, 'many'), true);
  assert.equal(f.followerNearLone(money, 'many'), false, 'a lone sound-alike of a word never counts');
  assert.equal(f.followerNearLone({ ...money, cap: true }, 'many'), true);
  const plane = rec(f, 'plane');
  assert.equal(f.followerNearLone(plane, 'plain'), true, 'homophones stand alone');
  const road = rec(f, 'road');
  assert.equal(f.followerNear(road, 'rode'), true, '4 letters: homophones only');
  assert.equal(f.followerNear(road, 'rood'), false);
  assert.equal(f.wordsNear('park', 'parc', 'word'), true);
  assert.equal(f.followerNear(rec(f, 'park'), 'parc'), false, '4 letters: a sound-alike is not near');
  const form = { norm: 'formula', raw: 'formula' };
  assert.equal(f.followerEqual(form, 'formla'), true, 'forms absent: norm is the only form');
});

test('markerAt counts discourse markers ending at an index', () => {
  const { markerAt } = load();
  const buf = ['so', 'you', 'know', 'i', 'mean', 'okay', 'go'];
  assert.deepEqual(buf.map((_, h) => markerAt(buf, h)), [1, 0, 2, 0, 2, 1, 0]);
});

test('heard groups: several heard tokens spell one script word', () => {
  const f = load();
  const y2026 = rec(f, '2026');
  const buf = ['in', 'twenty', 'twenty', 'six'];
  assert.equal(f.followerHeardGroup(y2026, buf, 3), 3);
  assert.equal(f.followerHeardGroup(y2026, buf, 3, 2), 0, 'lower bound');
  assert.equal(f.followerHeardGroup(y2026, buf, 2), 0, 'twenty twenty is not a whole form');
  assert.equal(f.followerHeardGroup(y2026, ['two', 'thousand', 'and', 'twenty', 'six'], 4), 5);
  const price = rec(f, '$9.99');
  assert.equal(f.followerHeardGroup(price, ['nine', 'dollars', 'ninety', 'nine'], 3), 4);
  assert.equal(f.followerHeardGroup(price, ['nine', 'dollars', 'and', 'ninety', 'nine', 'cents'], 5), 6);
  const big = rec(f, '$777,777');
  const seven = ['seven', 'hundred', 'seventyseven', 'thousand', 'seven', 'hundred', 'seventyseven', 'dollars'];
  assert.equal(f.followerHeardGroup(big, seven, 7), 0, 'eight tokens is beyond the limit of seven');
  assert.equal(f.followerHeardGroup(big, ['sevenhundred', ...seven.slice(2)], 6), 7);
  const known = rec(f, 'well-known');
  assert.equal(f.followerHeardGroup(known, ['well', 'known'], 1), 2);
  const word = { norm: 'abcde', raw: 'abcde', forms: ['abcde'] };
  assert.equal(f.followerHeardGroup(word, ['a', 'b', 'c', 'd', 'e'], 4), 0, 'four tokens at most without digits');
  assert.equal(f.followerHeardGroup(word, ['x', 'bc', 'd', 'e'], 3), 0, 'no form ends with the join');
  assert.equal(f.followerHeardGroup(word, ['', 'e'], 0), 0);
  assert.equal(f.GROUP_MAX, 4);
  assert.equal(f.NUM_GROUP_MAX, 7);
});

test('script groups: one heard token spells several script words; followerStep chooses the rung', () => {
  const f = load();
  const ws = ['I', 'can', 'not', 'go', 'well', 'known', '$9.99'].map((t) => rec(f, t));
  f.stubSet({ words: ws, matcherIdx: [0, 1, 2, 3, 4, 5, 6] });
  assert.equal(f.scriptWordAt(2).norm, 'not');
  assert.equal(f.scriptWordAt(9), undefined);
  assert.equal(f.followerScriptGroup(2, 'cannot'), 2);
  assert.equal(f.followerScriptGroup(2, 'cannot', 2), 0, 'lower bound');
  assert.equal(f.followerScriptGroup(2, 'icannot'), 3);
  assert.equal(f.followerScriptGroup(5, 'wellknown'), 2);
  assert.equal(f.followerScriptGroup(3, 'cannot'), 0);
  assert.equal(f.followerScriptGroup(2, ''), 0);
  assert.deepEqual(f.followerStep(2, ['cannot'], 0, 0, 0), [2, 1, true]);
  assert.deepEqual(f.followerStep(3, ['go'], 0, 0, 0), [1, 1, true]);
  assert.deepEqual(f.followerStep(5, ['knwn'], 0, 0, 0), null);
  assert.deepEqual(f.followerStep(6, ['nine', 'ninety', 'nine'], 2, 0, 0), [1, 3, true]);
  assert.deepEqual(f.followerStep(6, ['nineninetynine'], 0, 0, 0), [1, 1, true]);
  assert.deepEqual(f.followerStep(4, ['wel'], 0, 0, 0), null);
  const long = ['accommodate'].map((t) => rec(f, t));
  f.stubSet({ words: long, matcherIdx: [0] });
  assert.deepEqual(f.followerStep(0, ['accomodate'], 0, 0, 0), [1, 1, false]);
});
