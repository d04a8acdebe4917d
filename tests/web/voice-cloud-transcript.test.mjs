// Cloud transcripts into words for the real matcher: stability, revisions, modes, corrections,
// finals and their audio guards.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadFragments } from './fragments.mjs';
import { FOLLOWER_FILES } from './fixtures/matcher-follower.mjs';

const FOX = 'the quick brown fox jumps over the lazy dog and then it sleeps all day long';

function load(text, mode = 'thinking') {
  const clock = { t: 1000 };
  let api = null;
  const host = {
    now: () => clock.t,
    readerOpen: () => true,
    lastVisibleIdx: () => api.fixtureView().words.length - 1,
    showHighlight() {},
    showChip() {},
    hideChip() {},
    diag() {},
    setCurrent: (idx) => api.fixtureSetCurrent(idx),
    jumpToCurrent() {},
  };
  api = loadFragments(
    '.',
    FOLLOWER_FILES.concat(['index/voice/cloud-transcript.js', '../tests/web/fixtures/cloud-transcript-host.js']),
    ['fixtureScript', 'fixtureView', 'fixtureSetCurrent', 'newTranscriptState', 'handleCloudResult', 'revisedBoundary', 'cloudHost'],
    { followerHost: host },
  );
  api.fixtureScript(text);
  const h = api.cloudHost();
  h.settings.proMode = mode;
  const st = api.newTranscriptState();
  return {
    api,
    st,
    h,
    current: () => api.fixtureView().words[api.fixtureView().currentIdx].raw,
    // A result: text, final flag, optional per-word [start, end, confidence] and whole confidence.
    send(text, { final = false, times = null, confidence = 0.95 } = {}) {
      clock.t += 300;
      const list = text.split(/\s+/).filter(Boolean);
      const wordsList = list.map((w, i) => {
        const t = times ? times[i] : [i * 0.3, i * 0.3 + 0.25, 0.95];
        return { word: w, punctuated_word: w, start: t[0], end: t[1], confidence: t[2] === undefined ? 0.95 : t[2] };
      });
      const before = h.delivered.length;
      api.handleCloudResult(st, { type: 'Results', is_final: final, channel: { alternatives: [{ transcript: text, confidence, words: wordsList }] } });
      return h.delivered.slice(before);
    },
  };
}

test('revisedBoundary maps the consumed prefix through revisions', () => {
  const { api } = load(FOX);
  const rb = api.revisedBoundary;
  const w = (s) => s.split(' ').filter(Boolean);
  const cases = [
    [[], w('the quick'), 0, false, 0],
    [w('the quick'), w('the quick'), 0, false, 0],
    [w('the quick'), w('the quick brown'), 2, false, 2],
    [w('the quick'), w('so the quick'), 2, false, 3],
    [w('the quick brown'), w('the quack brown fox'), 2, false, 2],
    [w('the quick brown'), w('the brown fox'), 2, false, 1],
    // an accepted prefix stays anchored at its first complete occurrence
    [w('a b'), w('x a b y a b'), 2, true, 3],
  ];
  for (const [prev, cur, consumed, accepted, want] of cases) {
    assert.equal(rb(prev, cur, consumed, accepted), want, `${prev.join(' ')} -> ${cur.join(' ')}`);
  }
  // 300 × 300 tokens with a changed consumed prefix: held whole, no table
  const prev = Array.from({ length: 300 }, (_, i) => 'w' + i);
  const cur = ['changed'].concat(prev.slice(1));
  const t0 = performance.now();
  assert.equal(rb(prev, cur, 200), 300);
  assert.ok(performance.now() - t0 < 50);
});

test('thinking: only words kept by a later hypothesis are delivered, finals deliver the rest', () => {
  const c = load(FOX, 'thinking');
  assert.deepEqual(c.send('the quick'), []);
  assert.deepEqual(c.send('the quick'), [], 'a repeated frame confirms nothing');
  assert.deepEqual(c.send('the quick brown'), ['the quick']);
  assert.equal(c.current(), 'brown');
  assert.deepEqual(c.send('the quick brown fox', { final: true }), ['brown fox']);
  assert.equal(c.current(), 'jumps');
  assert.equal(c.api.cloudHost().refreshChecks, 4, 'the refresh check runs after every handled result');
});

test('a revision that inserts a word before consumed words delivers nothing twice', () => {
  const c = load(FOX, 'instant');
  assert.deepEqual(c.send('the quick'), ['the quick [fast]']);
  assert.deepEqual(c.send('so the quick'), []);
  assert.deepEqual(c.send('so the quick brown'), ['brown [fast]']);
  assert.equal(c.current(), 'fox');
});

test('a result wholly inside audio a final closed is ignored', () => {
  const c = load(FOX, 'instant');
  assert.deepEqual(c.send('the quick', { final: true, times: [[0, 0.3], [0.3, 0.6]] }), ['the quick [fast]']);
  assert.deepEqual(c.send('quick', { times: [[0.3, 0.6005]] }), []);
  // words closed by the final are never fresh, the rest are
  assert.deepEqual(c.send('quick brown', { times: [[0.3, 0.6], [0.6, 0.9]] }), ['brown [fast]']);
});

test('confidence holds by mode', () => {
  const quick = load(FOX, 'quick');
  assert.deepEqual(quick.send('the quick brown', { confidence: 0.5 }), []);
  const instant = load(FOX, 'instant');
  assert.deepEqual(instant.send('the quick brown', { confidence: 0.5 }), ['the quick brown [fast]']);
  // a low word holds the fresh suffix from that word on (no exact run: the second word is off script)
  const held = load(FOX, 'quick');
  assert.deepEqual(held.send('the quack brown', { times: [[0, 0.2, 0.9], [0.2, 0.4, 0.9], [0.4, 0.6, 0.3]] }), ['the quack [fast]']);
});

test('quick: a last word off the script waits; an early last word that does not move the reader is offered again', () => {
  const c = load(FOX, 'quick');
  assert.deepEqual(c.send('the quick brown zebra'), ['the quick brown [fast]']);
  assert.equal(c.current(), 'fox');
  assert.deepEqual(c.send('the quick brown fox'), ['fox [fast]']);
  assert.equal(c.current(), 'jumps');
});

test('a correction of rejected words is retried while the reader stands still, not after it moved', () => {
  const c = load(FOX, 'instant');
  c.api.fixtureSetCurrent(3); // at "fox"
  assert.deepEqual(c.send('socks jumps'), ['socks jumps [fast]']);
  assert.equal(c.current(), 'fox', 'the matcher rejects the mishearing');
  assert.deepEqual(c.send('fox jumps over'), ['fox jumps over [fast]']);
  assert.equal(c.h.proStats.correctedRetries, 1);
  assert.equal(c.current(), 'the');
  // the reader moved: a later correction inside the accepted words is no rewind
  assert.deepEqual(c.send('fax jumps over'), []);
  assert.equal(c.current(), 'the');
});

test('a short final over accepted words is not offered again; its continuation delivers only the new words', () => {
  const c = load(FOX, 'instant');
  const t = [[0, 0.3], [0.3, 0.6], [0.6, 0.9], [0.9, 1.2]];
  assert.deepEqual(c.send('the quick brown', { times: t.slice(0, 3) }), ['the quick brown [fast]']);
  assert.deepEqual(c.send('the quick', { final: true, times: t.slice(0, 2) }), []);
  assert.deepEqual(c.send('the quick brown fox', { final: true, times: t }), ['fox [fast]']);
  assert.equal(c.current(), 'jumps');
});

test('an empty final ends the turn', () => {
  const c = load(FOX, 'thinking');
  c.send('the quick');
  c.send('', { final: true });
  assert.deepEqual(c.st.previous, []);
  assert.equal(c.h.proStats.results, 1);
});
