import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadFragments } from './fragments.mjs';
import { FakeDocument } from './fixtures/fake-dom.mjs';

const WORD_FILES = ['../../tests/web/fixtures/page-state-stub.js', 'words/normalise.js', 'words/equality.js',
  'words/readable-text.js', '../reader/stale-runs.js', 'words/script-build.js'];
const NAMES = ['buildScript', 'matcherWord', 'spkPosAtOrAfter', 'setWordClasses', 'renderHighlight',
  'computeParenSpans', 'deriveMatcherForms', 'reanchorIndex', 'canonForms', 'stubSet', 'stubState',
  'seamCalls', 'setReaderOpenForTest', 'PAREN_OPEN_MAX'];

// A page with a reader and a preview (fake documents); `spies` adds the later fragments' seams.
// Idle callbacks wait in `idle` until the test runs them (`p.idle()` runs them all, as idle time
// allows, until none is left).
function page({ spies = false } = {}) {
  const doc = new FakeDocument();
  const readerDoc = new FakeDocument();
  const files = spies ? [...WORD_FILES, '../../tests/web/fixtures/seam-spies.js'] : WORD_FILES;
  const idle = [];
  const window = { requestIdleCallback: (fn) => idle.push(fn) };
  const f = loadFragments('index', files, NAMES, { document: doc, window });
  const el = {
    scriptEl: readerDoc.createElement('div'),
    scrollEl: readerDoc.createElement('div'),
    previewText: doc.place('div', 'previewText'),
    preview: doc.place('div', 'preview'),
    scriptName: doc.place('div', 'scriptName'),
  };
  el.scrollEl.appendChild(el.scriptEl);
  f.stubSet({ scriptEl: el.scriptEl, scrollEl: el.scrollEl });
  const runIdle = () => {
    let slices = 0;
    while (idle.length) {
      idle.shift()({ timeRemaining: () => 10 });
      slices++;
    }
    return slices;
  };
  return { f, el, state: () => f.stubState(), idle: runIdle, idlePending: () => idle.length };
}

function build(text, opts) {
  const p = page(opts);
  p.f.buildScript({ name: 'Test', text });
  return p;
}

// The word spans of a paragraph, through the runs that group them.
function spansOf(para) {
  return para.children.flatMap((c) => (c.classList.contains('wr') ? c.children : [c]));
}

// Stage-direction mask of the word model: one character per word, "p" for paren, "." otherwise.
function mask(p) {
  return p.state().words.map((w) => (w.paren ? 'p' : '.')).join('');
}

function assertModel(p) {
  const { words, matcherIdx } = p.state();
  const reader = [...p.el.scriptEl.descendants()].filter((e) => e.nodeName === 'SPAN' && e.className.split(' ').includes('w'));
  const preview = [...p.el.previewText.descendants()].filter((e) => e.nodeName === 'SPAN' && e.className.split(' ').includes('w'));
  assert.equal(reader.length, preview.length, 'both documents hold the same spans');
  reader.forEach((span, k) => {
    assert.equal(span.textContent, preview[k].textContent);
    assert.equal(span.getAttribute('data-i'), preview[k].getAttribute('data-i'));
  });
  const indexed = reader.filter((s) => s.getAttribute('data-i') !== null);
  assert.equal(indexed.length, words.length, 'one indexed span per word in each document');
  words.forEach((w, i) => {
    assert.match(w.norm, /^[a-z0-9]+$/, `norm of word ${i}`);
    assert.equal(indexed[i], w.els[0]);
    assert.equal(w.els[0].getAttribute('data-i'), String(i));
    assert.equal(w.els[1].getAttribute('data-i'), String(i));
    assert.equal(w.els[0].textContent, w.raw + ' ');
    assert.equal(w.els[0].classList.contains('paren'), w.paren);
    assert.equal(w.els[1].classList.contains('paren'), w.paren);
    assert.deepEqual(w.forms.slice(0, 1 + (w.alts ? w.alts.length : 0)), [w.norm, ...(w.alts || [])]);
  });
  for (let k = 1; k < matcherIdx.length; k++) assert.ok(matcherIdx[k] > matcherIdx[k - 1], 'strictly increasing');
  assert.deepEqual(matcherIdx, words.flatMap((w, i) => (w.paren ? [] : [i])), 'exactly the spoken words');
}

const filler = (n, word = 'word') => Array.from({ length: n }, (_, i) => `${word}${String.fromCharCode(97 + (i % 26))}`).join(' ');

const STAGE = [
  ['plain words only', 'one two three', '...'],
  ['a direction of four tokens', 'Hello (pause, look at camera) and go', '.pppp..'],
  ['spelling brackets', 'Check the form(s) and box(es) and f(x) now.', '........'],
  ['an opening bracket inside a word', 'Check the box(es and go', '.....'],
  ['free-standing brackets are not words', 'say ( pause ) again', '...'],
  ['a one-word direction', 'wait (laughs) go', '.p.'],
  ['nested directions', 'a (b (c) d) e', '.ppp.'],
  ['closing bracket doubled', 'a (b (c d)) e', '.ppp.'],
  ['closed across paragraphs', 'one (two\n\nthree\n\nfour) five', '.ppp.'],
  ['stops at a paragraph that opens with (', 'one (two three\n\n(four) five six)', '.ppp..'],
  ['unterminated: to the paragraph end', 'intro (aside words here\n\nnext para', '.ppp..'],
  ['unterminated: a smiley is no word', '(note this\n\nlater :)', 'pp.'],
  ['a list label is read', '(a first item\n\n(b second item', '......'],
  ['a list label with a stop', '(2. first item', '...'],
  ['a closed label is a direction', '(a) first', 'p.'],
  ['unbalanced closing bracket alone', 'one) two (three) four', '..p.'],
  ['unterminated at most 30 words', `(open ${filler(40)}`, 'p'.repeat(30) + '.'.repeat(11)],
  ['a closed direction of 320 words', `start (${filler(160)}\n\n${filler(159)} end) after`, '.' + 'p'.repeat(320) + '.'],
];

test('stage directions: depths, paragraphs and unbalanced brackets', () => {
  for (const [what, text, want] of STAGE) {
    const p = build(text);
    assert.equal(mask(p), want, what);
    assertModel(p);
  }
});

test('plain text: a blank line separates paragraphs, a single line break does not', () => {
  const p = build('First line\nstill first\n\n  \n\nSecond — part\n\n\n— —\n\n');
  const paras = p.el.scriptEl.children;
  assert.equal(paras.length, 3, 'white space between blank lines makes no paragraph');
  assert.deepEqual(paras.map((x) => spansOf(x).length), [4, 3, 2]);
  assert.deepEqual(paras.map((x) => x.className), ['', '', '']);
  assert.equal(p.el.previewText.children.length, 3);
  const dash = spansOf(paras[1])[1];
  assert.equal(dash.textContent, '— ');
  assert.equal(dash.className, 'w');
  assert.equal(dash.getAttribute('data-i'), null, 'a token without a canonical form has no index');
  assert.deepEqual(p.state().words.map((w) => w.norm), ['first', 'line', 'still', 'first', 'second', 'part']);
  assertModel(p);
});

test('a script of dashes only shows its tokens but has an empty word model', () => {
  const p = build('— – —');
  assert.equal(p.el.scriptEl.children.length, 1);
  assert.equal(spansOf(p.el.scriptEl.children[0]).length, 3);
  assert.deepEqual(p.state().words, []);
  assert.deepEqual(p.state().matcherIdx, []);
  assert.ok(!p.el.scriptEl.textContent.includes('current'));
  assert.ok(spansOf(p.el.scriptEl.children[0]).every((s) => s.className === 'w'));
});

test('word records: sentence starts, names, mixed case and digits', () => {
  const p = build('Paris is big. We love Paris and iPhone said “Yes.” Then: Rome, in 2026 and YouTube.\n\nLondon calls');
  const byRaw = Object.fromEntries(p.state().words.map((w) => [w.raw, w]));
  assert.equal(p.state().words[0].cap, true, 'Paris at the start is a name: the script also writes it mid-sentence');
  assert.equal(byRaw.We.cap, false, 'sentence start after a full stop');
  assert.equal(byRaw['Paris'].cap, true);
  assert.equal(byRaw.iPhone.cap, true, 'mixed case');
  assert.equal(byRaw['Then:'].cap, false, 'after a closing quote following a full stop');
  assert.equal(byRaw['Rome,'].cap, false, 'after a colon');
  assert.equal(byRaw['YouTube.'].cap, true);
  assert.equal(byRaw.London.cap, false, 'a new paragraph starts a sentence');
  const q = build('we met in\n\nBerlin and paris with Paris');
  const qw = q.state().words;
  assert.equal(qw[3].cap, false, 'a new paragraph starts a sentence without a full stop');
  assert.deepEqual([qw[5].cap, qw[7].cap], [false, true], 'a lower-case word is no name');
  assert.equal(byRaw['2026'].num, true);
  assert.deepEqual(byRaw['2026'].alts, ['twothousandtwentysix', 'twothousandandtwentysix']);
  assert.equal(byRaw['big.'].num, false);
  assert.equal('alts' in byRaw['big.'], false, 'alts only when there are any');
});

test('a currency amount before a magnitude word takes the number readings; the word takes the unit', () => {
  const p = build('It costs $3 million, or (about) €2.5 billion total, “$4 billion” or $1,200 million.');
  const { words } = p.state();
  const find = (raw) => words.find((w) => w.raw === raw);
  assert.deepEqual(find('$3').forms, ['threedollars', 'three']);
  assert.deepEqual(find('million,').forms, ['million', 'milliondollars']);
  assert.deepEqual(find('€2.5').forms, ['twoeurosfiftycents', 'twofifty', 'twoeurosfifty', 'twoeurosandfiftycents',
    'twopointfive', 'twoandahalf']);
  assert.deepEqual(find('billion').forms, ['billion', 'billioneuros']);
  assert.deepEqual(find('total,').forms, ['total']);
  assert.deepEqual(find('“$4').forms, ['fourdollars', 'four']);
  assert.deepEqual(find('billion”').forms, ['billion', 'billiondollars']);
  assert.deepEqual(find('$1,200').forms, ['onethousandtwohundreddollars', 'twelvehundreddollars', 'onethousandtwohundred',
    'twelvehundred']);
});

test('build resets the reading state and reaches the later fragments through their seams', () => {
  const p = page({ spies: true });
  p.f.stubSet({ heardBuf: ['x'], recentMatched: ['y'], finalCount: 4, interimEmitted: 2, lastTentative: 'z',
    samples: [{ t: 1, idx: 2 }], activeMs: 5000, running: true, currentIdx: 9, settings: { lead: 5 } });
  const before = Date.now();
  p.f.buildScript({ name: 'Intro', text: 'one two (aside) three' });
  const s = p.state();
  assert.deepEqual([s.heardBuf, s.recentMatched, s.samples], [[], [], []]);
  assert.deepEqual([s.finalCount, s.interimEmitted, s.lastTentative, s.activeMs, s.currentIdx], [0, 0, null, 0, 0]);
  assert.ok(s.startedAt >= before && s.startedAt <= Date.now(), 'running: the timer starts now');
  assert.equal(s.followReadPos, 5);
  assert.equal(s.pvAppliedTop, 0);
  assert.equal(s.activeScript.name, 'Intro');
  assert.equal(p.el.scriptName.textContent, 'Intro');
  assert.deepEqual(p.f.seamCalls, [['resetFollowerRecovery', 3], ['computeCues', 4], ['updateProgress', 0]]);
  assert.deepEqual(s.words.map((w) => w.els[0].className), ['w current', 'w', 'w paren', 'w']);
  p.f.stubSet({ running: false });
  p.f.buildScript({ name: 'Next', text: 'again' });
  assert.equal(p.state().startedAt, 0);
  assert.notEqual(p.state().words, s.words, 'a build is a new word list');
  assert.notEqual(p.state().matcherIdx, s.matcherIdx);
});

test('with the reader closed a build does nothing', () => {
  const p = page({ spies: true });
  p.f.buildScript({ name: 'A', text: 'one two' });
  const words = p.state().words;
  p.f.setReaderOpenForTest(false);
  p.f.buildScript({ name: 'B', text: 'three' });
  assert.equal(p.state().words, words);
  assert.equal(p.el.scriptName.textContent, 'A');
});

// How each word shows, per document: "C" current, "s" spoken (its own class or its run read), "."
// unread.
function shown(words, doc) {
  return words.map((w) => {
    const el = w.els[doc];
    if (el.classList.contains('current')) return 'C';
    return el.classList.contains('spoken') || el.parentNode.classList.contains('hl-read') ? 's' : '.';
  }).join('');
}

function expectedShown(n, idx) {
  return Array.from({ length: n }, (_, i) => (i < idx ? 's' : i === idx ? 'C' : '.')).join('');
}

// Words that carry their own highlight classes, as word indices.
function ownMarks(words) {
  const out = [];
  words.forEach((w, i) => {
    if (w.els.some((el) => el.classList.contains('spoken') || el.classList.contains('current'))) out.push(i);
  });
  return out;
}

test('highlight: setWordClasses paints every span; renderHighlight only the changed range', () => {
  const p = build('a1 b2 c3 d4 e5 f6 g7 h8 i9 j10');
  const { words } = p.state();
  assert.equal(shown(words, 1), 'C.........');
  words[8].els[1].classList.toggle('spoken', true); // outside the range: must stay untouched
  p.f.renderHighlight(3);
  assert.equal(shown(words, 1), 'sssC....s.');
  p.f.renderHighlight(1);
  assert.equal(shown(words, 1), 'sC......s.');
  p.f.renderHighlight(99);
  assert.equal(shown(words, 1), 'ssssssssss', 'past the end: finished, every word spoken');
  p.f.renderHighlight(-4);
  assert.equal(shown(words, 1), 'C.........');
  p.f.setWordClasses(5);
  assert.equal(shown(words, 1), 'sssssC....');
  assert.equal(words[5].els[0].classList.contains('current'), true, 'both documents');
});

// 150 words, a blank line, 50 words: runs of 64, 64 and 22 words, then one of 50.
const RUN_TEXT = [Array.from({ length: 150 }, (_, i) => `a${i}`).join(' '),
  Array.from({ length: 50 }, (_, i) => `b${i}`).join(' ')].join('\n\n');

test('highlight: words are grouped in runs within their paragraphs', () => {
  const p = build(RUN_TEXT);
  const runs = p.el.scriptEl.children.map((para) => para.children.map((r) => r.children.length));
  assert.deepEqual(runs, [[64, 64, 22], [50]]);
  const pvRuns = p.el.previewText.children.map((para) => para.children.map((r) => r.children.length));
  assert.deepEqual(pvRuns, runs, 'the preview has the same runs');
});

test('highlight: jumps forwards and backwards across runs show every word right', () => {
  const p = build(RUN_TEXT);
  const { words } = p.state();
  const n = words.length;
  const cases = [
    { name: 'a step inside the first run', to: 5 },
    { name: 'the last word of a run', to: 63 },
    { name: 'one step into the next run', to: 64 },
    { name: 'forward across runs and a paragraph', to: 180 },
    { name: 'back across runs and a paragraph', to: 3 },
    { name: 'forward to the first word of the last run', to: 150 },
    { name: 'back by one, into the run before', to: 149 },
    { name: 'finished: past the last word', to: n, shownAs: n },
    { name: 'back from the end into the middle', to: 100 },
    { name: 'far past the end is finished', to: 10 * n, shownAs: n },
    { name: 'below zero is the first word', to: -7, shownAs: 0 },
    { name: 'the same index again', to: 0 },
    { name: 'forward from the first word to the very last', to: n - 1 },
  ];
  for (const c of cases) {
    p.f.renderHighlight(c.to);
    const at = c.shownAs === undefined ? c.to : c.shownAs;
    const want = expectedShown(n, at);
    assert.equal(shown(words, 0), want, `${c.name}: reader`);
    assert.equal(shown(words, 1), want, `${c.name}: preview`);
    // Only the words of the run holding the current word carry their own classes.
    const marks = ownMarks(words);
    if (at >= n) assert.deepEqual(marks, [], `${c.name}: no word marked on its own`);
    else {
      const run = words[at].els[0].parentNode;
      assert.ok(marks.every((i) => words[i].els[0].parentNode === run), `${c.name}: own marks only in the live run`);
      assert.ok(run.classList.contains('hl-live'), `${c.name}: the run is live`);
    }
  }
});

test('highlight: after a long jump the runs near both ends show right at once, the rest when idle', () => {
  const text = Array.from({ length: 3000 }, (_, i) => `w${i}`).join(' ');
  const p = build(text);
  const { words } = p.state();
  const n = words.length;
  const near = 7 * 64; // within the runs painted at once on each side of the old and the new live run
  const check = (idx, name) => {
    const want = expectedShown(n, idx);
    for (const doc of [0, 1]) assert.equal(shown(words, doc), want, `${name}: document ${doc}`);
  };
  const cases = [
    { name: 'forward', from: 10, to: 2500 },
    { name: 'backward', from: 2500, to: 40 },
    { name: 'forward again before the idle time', from: 40, to: 1500, noIdle: true },
    { name: 'backward past the first stale runs', from: 1500, to: 900 },
    { name: 'to the end', from: 900, to: n },
  ];
  p.f.renderHighlight(10);
  p.idle();
  for (const c of cases) {
    p.f.renderHighlight(c.to);
    const at = Math.min(c.to, n);
    const nowShown = shown(words, 1);
    const want = expectedShown(n, at);
    // Around the old and the new position every word already shows right.
    for (const centre of [c.from, at]) {
      const lo = Math.max(0, centre - near);
      const hi = Math.min(n, centre + near);
      assert.equal(nowShown.slice(lo, hi), want.slice(lo, hi), `${c.name}: near ${centre}`);
    }
    if (c.noIdle) continue;
    assert.ok(p.idlePending() > 0 || nowShown === want, `${c.name}: the rest is left for idle time`);
    p.idle();
    check(at, `${c.name}, after idle time`);
  }
});

test('highlight: the work of a jump does not grow with its length', () => {
  const text = Array.from({ length: 20000 }, (_, i) => `w${i}`).join(' ');
  const p = build(text);
  const { words } = p.state();
  const proto = Object.getPrototypeOf(words[0].els[0].classList);
  const toggle = proto.toggle;
  let calls = 0;
  proto.toggle = function counted(...args) {
    calls++;
    return toggle.apply(this, args);
  };
  try {
    const costOf = (to) => {
      calls = 0;
      p.f.renderHighlight(to);
      return calls;
    };
    const near = costOf(70);
    const far = costOf(19990);
    const back = costOf(10);
    // Two runs' words (2 x 64 x 2 documents x 2 classes) and the runs near both ends (2 x 17 runs
    // x 2 documents x 2 classes): the same bound for a jump of any length.
    const bound = 2 * 64 * 2 * 2 + 2 * 17 * 2 * 2;
    for (const [name, cost] of [['near', near], ['far', far], ['back', back]]) {
      assert.ok(cost <= bound, `${name}: ${cost} class changes`);
    }
  } finally {
    proto.toggle = toggle;
  }
});

test('spkPosAtOrAfter maps word indices to matcher positions over stage directions', () => {
  const p = build('a (b c) d e (f)');
  assert.deepEqual(p.state().matcherIdx, [0, 3, 4]);
  assert.deepEqual([0, 1, 2, 3, 4, 5, 6].map(p.f.spkPosAtOrAfter), [0, 1, 1, 1, 2, 3, 3]);
});

test('reanchorIndex finds the place by content after an edit', () => {
  const f = page().f;
  const model = (text) => text.split(' ').map((t) => ({ norm: f.canonForms(t)[0] }));
  const old = model('the quick brown fox jumps over the lazy dog and runs far away');
  const edited = model('a new sentence goes first . the quick brown fox jumps over the lazy dog and runs far away');
  assert.equal(f.reanchorIndex(old, 4, edited), 10, 'jumps moved by the six inserted tokens');
  const fewer = model('the quick fox jumps over the lazy dog and runs far away');
  assert.equal(f.reanchorIndex(old, 4, fewer), 3, 'a word deleted before the place');
  const unrelated = model('nothing here matches at all really no');
  assert.equal(f.reanchorIndex(old, 4, unrelated), 4, 'too little context: the old index');
  assert.equal(f.reanchorIndex(old, 40, unrelated), 6, 'clamped into the new model');
  assert.equal(f.reanchorIndex(old, 4, []), 0);
  assert.equal(f.reanchorIndex([], 3, unrelated), 3);
  const letters = model('ka kb kc kd ke kf kg kh ki');
  // only the place and its neighbours agree: 3 + 2 + 2 = 7 points
  assert.equal(f.reanchorIndex(letters, 4, model('qa qb ka qc kd ke kf qd qe qf')), 5);
  // the place and the far context agree: 1 + 1 + 3 + 1 + 1 = 7 points
  assert.equal(f.reanchorIndex(letters, 4, model('qa ka kb qb qc ke qd qe kh ki')), 5);
  // 6 points are too few
  assert.equal(f.reanchorIndex(letters, 4, model('qa ka kb qc qd ke qe qf kh qg')), 4);
  const rep = model('go now go now go now and stop');
  assert.equal(f.reanchorIndex(rep, 2, rep), 2, 'equal scores: nearest to the old place');
});
