// Keyterms for the cloud engine: phrases, rare words, merging, budgets and the reading position.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import './fixtures/page-globals.mjs';
import * as keyterms from '../../web/index/voice/cloud-keyterms.js';
import { loadWordModel } from '../../web/index/words/script-build.js';

// The keyterms over a word model the test sets: `setModel` sets the script, its words and position.
const kt = { ...keyterms, setModel: loadWordModel };

test('phrases of a text', () => {
  const cases = [
    ['The Silver Meadow team met Acme Robotics, Globex and NASA.', ['Silver Meadow', 'Acme Robotics', 'Globex', 'NASA']],
    // a capitalised sentence start that also stands mid-sentence elsewhere is a name
    ['Globex grew. We met Globex staff.', ['Globex']],
    ['Globex grew. We met staff.', []],
    // a comma or a line break splits two names
    ['We met Acme, Globex there.', ['Acme', 'Globex']],
    ['We met Acme\nGlobex Labs there.', ['Acme', 'Globex Labs']],
    ['Alpha Beta Gamma Delta Epsilon went home.', ['Alpha Beta Gamma Delta', 'Epsilon']],
    ['We sailed to Harbor K Delta today.', ['Harbor K Delta']],
    ['We sailed to Harbor K. Delta went home.', ['Harbor']],
    ['We sailed to Harbor K. Delta Force went home.', ['Harbor', 'Delta Force']],
    ['We saw Delta. We sailed to Harbor K. Delta went home.', ['Delta', 'Harbor']],
    ['Buy an iPhone, use GraphQL on eBay with H5N1 data.', ['iPhone', 'GraphQL', 'eBay', 'H5N1']],
    ['We met Jean-Luc and Smith-Jones today, and Renée.', ['Jean-Luc', 'Smith-Jones', 'Renée']],
    // the same term with other capitals later is kept once, first spelling
    ['We met Acme today. Then ACME called.', ['Acme']],
    ['', []],
  ];
  for (const [text, want] of cases) assert.deepEqual(kt.buildVocabFromText(text), want, text);
});

test('rare words of a text', () => {
  assert.deepEqual(kt.rareTermsFromText('photosynthesis recording surprised eventually information (chlorophyllic) chlorophyll'), [
    'photosynthesis',
    'chlorophyll',
  ]);
  const many = Array.from({ length: 20 }, (_, i) => 'zzzzzzzzz' + String.fromCharCode(97 + i)).join(' ');
  assert.equal(kt.rareTermsFromText(many).length, 12);
  assert.deepEqual(kt.rareTermsFromText('"photosynthesis," photosynthesis Photosynthesis'), ['photosynthesis']);
});

test('budgets: fifty terms, four hundred estimated tokens, empty terms skipped', () => {
  const short = Array.from({ length: 60 }, (_, i) => 'N' + i);
  assert.equal(kt.budgetKeyterms(short).length, 50);
  const long = 'x'.repeat(398 * 3);
  const list = ['Aa', 'Bb', 'Cc', 'Dd', long, '', 'Ee'];
  assert.deepEqual(kt.budgetKeyterms(list), ['Aa', 'Bb', 'Cc', 'Dd', 'Ee']);
  assert.equal(kt.keytermTokens('Silver Meadow'), 2 + 2);
  assert.equal(kt.keytermTokens('a bcdefg'), 1 + 2);
});

test('merging keeps the first spelling, case-insensitive', () => {
  assert.deepEqual(kt.mergeKeyterms(['Acme', 'NASA'], ['acme', 'Globex'], ['nasa']), ['Acme', 'NASA', 'Globex']);
});

test('whole-script and reading-position terms', () => {
  kt.setModel(null, [], 0);
  assert.deepEqual(kt.buildVocab(), []);
  assert.deepEqual(kt.buildContextVocab(), []);
  // 1,500 words: a name far behind, one just ahead, one in a stage direction, two blocks
  const blockA = {};
  const blockB = {};
  const list = [];
  const push = (raw, block, paren = false) => list.push({ raw, paren, els: [{}, { parentNode: block }] });
  push('We', blockA);
  push('met', blockA);
  push('Zanzibar', blockA);
  for (let i = 0; i < 1400; i++) push('word', blockA);
  push('Quintara', blockA);
  push('(Hidden', blockA, true);
  push('Secret)', blockA, true);
  push('Kestrel', blockB);
  push('Labs', blockB);
  push('photosynthesis', blockB);
  const text = list.slice(0, -3).map((w) => w.raw).join(' ') + '\n' + 'Kestrel Labs photosynthesis';
  // ahead: the stage direction is skipped and the block break splits the names
  kt.setModel({ text }, list, 1400);
  assert.deepEqual(kt.buildContextVocab(), ['Quintara', 'Kestrel Labs', 'photosynthesis', 'Zanzibar', 'Quintara Hidden Secret']);
  // from the start, the ahead and nearby windows miss the far names: they come from the whole script
  kt.setModel({ text }, list, 0);
  assert.deepEqual(kt.buildContextVocab(), ['Zanzibar', 'Quintara Hidden Secret', 'Kestrel Labs', 'photosynthesis']);
  assert.deepEqual(kt.buildVocab(), ['Zanzibar', 'Quintara Hidden Secret', 'Kestrel Labs', 'photosynthesis']);
});
