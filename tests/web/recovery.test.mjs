import { test } from 'node:test';
import assert from 'node:assert/strict';
import { makeFollower } from './fixtures/matcher-follower.mjs';

// Distinct short words: no spelling tolerance (under 5 letters), no homophones, no markers.
function distinctWords(n) {
  const out = [];
  for (const a of 'bdgkpvz') for (const b of 'aiou') for (const c of 'zkv') for (const d of 'aiou') {
    out.push(a + b + c + d);
  }
  return out.slice(0, n);
}

const W = distinctWords(150);
const span = (from, to) => W.slice(from, to + 1).join(' ');

// Reader on word 2 of a script of distinct words; the build sets the anchor at t0.
function lostReader(t0 = 1000) {
  const f = makeFollower(W.join(' '), { t0 });
  f.fixtureSet({ currentIdx: 2 });
  return f;
}

test('recovery: the worked case relocates on the third consistent delivery', () => {
  const f = lostReader();
  const want = [
    { start: 40, pos: 44, matched: 5, deliveries: 1 },
    { start: 40, pos: 49, matched: 10, deliveries: 2 },
  ];
  for (const [i, w] of want.entries()) {
    assert.equal(f.say(span(40 + 5 * i, 44 + 5 * i), { ms: 2000 }), undefined);
    const c = f.fixtureView().candidate;
    assert.deepEqual({ start: c.start, pos: c.pos, matched: c.matched, deliveries: c.deliveries }, w);
    assert.equal(f.idx(), 2);
  }
  assert.equal(f.log.chip, `Heard you further on: \u201C\u2026${span(45, 49)}\u201D`);
  assert.deepEqual(f.say(span(50, 54), { ms: 2000 }), { accepted: 5 });
  assert.equal(f.idx(), 55);
  assert.deepEqual(f.log.diag, [{ kind: 'follower-recovered', d: { from: 2, to: 55, words: 15, afterSec: 6 } }]);
  assert.equal(f.log.chip, null);
  assert.equal(f.fixtureView().candidate, null);
  assert.deepEqual(f.fixtureView().recentMatched, W.slice(40, 55));
  assert.equal(f.fixtureView().lastAdvTs, f.clock.t, 'a relocation is a move');
  f.say(span(55, 56));
  assert.equal(f.idx(), 57);
});

test('recovery: the first candidate names the five words before the target', () => {
  const f = lostReader();
  f.say(span(40, 44), { ms: 2000 });
  assert.equal(f.log.chip, `Heard you further on: \u201C\u2026${span(40, 44)}\u201D`);
  assert.equal(f.followerCandidate(), 45);
});

test('recovery: the time rule counts from the anchor', () => {
  // [ms between deliveries, deliveries needed]: nobody reads beyond 24 words + 5 per second.
  for (const [ms, needed] of [[2000, 3], [1500, 6]]) {
    const f = lostReader();
    let n = 0;
    while (f.idx() === 2 && n < 8) {
      f.say(span(40 + 5 * n, 44 + 5 * n), { ms });
      n++;
    }
    assert.equal(n, needed, `${ms} ms apart`);
  }
});

test('recovery: a transport stop resets the anchor to the first delivery after it', () => {
  const f = lostReader();
  f.resetFollowerRecovery(0);
  let n = 0;
  while (f.idx() === 2 && n < 8) {
    f.say(span(40 + 5 * n, 44 + 5 * n), { ms: 2000 });
    n++;
  }
  // anchored at the first delivery (2 s), not at 0: 64 - 2 + 1 <= 24 + 5 * 8 only on the fifth
  assert.equal(n, 5);
  assert.equal(f.log.diag[0].d.afterSec, 8);
});

test('recovery: a far passage soon after a good match is offered, not taken', () => {
  const f = makeFollower(W.join(' '));
  f.say(span(0, 2));
  assert.equal(f.idx(), 3);
  for (let n = 0; n < 3; n++) f.say(span(100 + 5 * n, 104 + 5 * n), { ms: 700 });
  assert.equal(f.idx(), 3);
  assert.equal(f.fixtureView().candidate.matched, 15);
  assert.equal(f.followerCandidate(), 115);
  assert.match(f.log.chip, /^Heard you further on: /);
  assert.equal(f.acceptFollowerCandidate(), true);
  assert.equal(f.idx(), 115);
  assert.deepEqual(f.log.diag, [{ kind: 'follower-manual-resync', d: { from: 3, to: 115 } }]);
  assert.deepEqual(f.log.jumps, [false]);
  assert.equal(f.followerCandidate(), null);
  assert.equal(f.acceptFollowerCandidate(), false);
});

test('recovery: two misses discard the candidate, which stays offered for 20 s', () => {
  const f = lostReader();
  f.say(span(40, 44), { ms: 1000 });
  f.say(span(140, 140), { ms: 1000 });
  assert.notEqual(f.fixtureView().candidate, null);
  f.say(span(141, 141), { ms: 1000 });
  assert.equal(f.fixtureView().candidate, null);
  assert.equal(f.followerCandidate(), 45);
  f.clock.t += 19999;
  assert.equal(f.followerCandidate(), 45);
  f.clock.t += 1;
  assert.equal(f.followerCandidate(), null);
});

test('recovery: a candidate not extended for 20 s is dropped', () => {
  const f = lostReader();
  f.say(span(40, 44), { ms: 1000 });
  f.say(span(130, 130), { ms: 20001 });
  assert.equal(f.fixtureView().candidate, null);
  assert.equal(f.fixtureView().offer.pos, 44);
});

test('recovery: a quote of the ending never relocates the reader', () => {
  const f = lostReader();
  f.say(span(138, 149), { ms: 2000 });
  assert.equal(f.fixtureView().candidate.pos, 149);
  for (let n = 0; n < 4; n++) f.say(span(138, 149), { ms: 2000 });
  assert.equal(f.idx(), 2);
});

test('recovery: a run that matches two distant passages is never taken', () => {
  const passage = span(40, 59);
  const f = makeFollower(`${span(0, 39)} ${passage} ${span(60, 99)} ${passage} ${span(100, 120)}`);
  f.fixtureSet({ currentIdx: 2 });
  for (let n = 0; n < 4; n++) f.say(span(40 + 5 * n, 44 + 5 * n), { ms: 3000 });
  assert.equal(f.idx(), 2);
  assert.equal(f.fixtureView().candidate.ambiguous, true);
  assert.equal(f.fixtureView().candidate.matched, 20);
});

test('recovery: a refrain read word by word where the reader is never takes its later occurrence', () => {
  // The follower confirms one word at a time (weak matches, no strong run), so the refrain gathers
  // in the recovery buffer; it also ends 45 words on. The reader's own place wins.
  const refrain = span(40, 51);
  const f = makeFollower(`${span(0, 9)} ${refrain} ${span(60, 104)} ${refrain} ${span(110, 120)}`);
  f.fixtureSet({ currentIdx: 10 });
  for (const w of refrain.split(' ')) f.say(w, { ms: 600 });
  f.say(span(60, 60), { ms: 600 });
  assert.equal(f.current(), W[61]);
  assert.deepEqual(f.log.diag, []);
});

test('recovery: a strong match near the reader clears the lost-position state', () => {
  const f = lostReader();
  f.say(span(40, 44), { ms: 2000 });
  assert.notEqual(f.log.chip, null);
  f.say(span(2, 4), { ms: 1000 });
  assert.equal(f.idx(), 5);
  const v = f.fixtureView();
  assert.deepEqual([v.candidate, v.offer, v.recovery, v.anchor, f.log.chip], [null, null, [], f.clock.t, null]);
});

test('recovery: the chip shows only while voice tracking runs', () => {
  for (const [state, shown] of [[{}, true], [{ running: false }, false], [{ mode: 'auto' }, false]]) {
    const f = lostReader();
    f.fixtureSet(state);
    f.say(span(40, 44), { ms: 2000 });
    assert.equal(f.log.chip !== null, shown, JSON.stringify(state));
  }
});

test('recovery: re-sent words count once', () => {
  const f = lostReader();
  const cases = [[['a', 'b'], ['a', 'b']], [['b', 'c', 'um', 'd'], ['c', 'd']], [['x'], ['x']]];
  for (const [push, fresh] of cases) assert.deepEqual(f.recoverPush(push), fresh, push.join(' '));
  assert.deepEqual(f.fixtureView().recovery, ['a', 'b', 'c', 'd', 'x']);
});

// Long distinct words (12 letters): a doubled last letter is one spelling edit and matches inexactly.
const LONG = W.map((w) => w.repeat(3));
const misspelt = (w) => w + w.slice(-1);
const X = (i) => ({ misspelt: i }); // in a token list: script word i, misspelt

// [what, script, heard (script word indices, X(i), or other tokens), best run or null]
const RUNS = [
  ['an exact run', W, [40, 41, 42, 43, 44], { start: 40, pos: 44, matched: 5 }],
  ['fewer than five matched words', W, [41, 42, 43, 44], null],
  ['an inserted word', W, [40, 41, 42, 'zork', 43, 44, 45], { start: 40, pos: 45, matched: 6 }],
  ['a dropped word', W, [40, 41, 43, 44, 45], { start: 40, pos: 45, matched: 5 }],
  ['an edit needs two matched words after it', W, [40, 41, 42, 43, 'zork', 44], null],
  ['two edits', W, [40, 41, 'zork', 42, 43, 'zonk', 44, 45], { start: 40, pos: 45, matched: 6 }],
  ['a third edit ends the run', W, [40, 'zorka', 41, 42, 'zork', 43, 44, 'zonk', 45, 46],
    { start: 41, pos: 46, matched: 6 }],
  ['a discourse marker is skipped', W, [40, 41, 42, 'you', 'know', 43, 44], { start: 40, pos: 44, matched: 5 }],
  ['8 matched with 2 inexact', LONG, [40, X(41), 42, 43, X(44), 45, 46, 47], { start: 40, pos: 47, matched: 8 }],
  ['7 matched with 2 inexact', LONG, [41, X(42), 43, 44, X(45), 46, 47], null],
  ['7 matched with 1 inexact', LONG, [41, 42, 43, 44, X(45), 46, 47], { start: 41, pos: 47, matched: 7 }],
];

test('recovery: best recovery runs', () => {
  for (const [what, script, heard, want] of RUNS) {
    const f = makeFollower(script.join(' '));
    f.fixtureSet({ currentIdx: 2 });
    f.recoverPush(heard.map((h) => (typeof h === 'number' ? script[h] : h.misspelt ? misspelt(script[h.misspelt]) : h)));
    const run = f.recoverBest(26, 2);
    assert.deepEqual(run, want && { ...want, ambiguous: false }, what);
  }
});

test('recovery: a phrase just read is not a recovery run where it recurs', () => {
  const f = makeFollower(`${span(0, 59)} ${span(10, 19)} ${span(60, 80)}`);
  f.fixtureSet({ currentIdx: 10 });
  f.say(span(10, 19));
  assert.equal(f.idx(), 20);
  f.say(span(10, 19), { ms: 2000 });
  assert.equal(f.fixtureView().candidate, null);
  assert.equal(f.idx(), 20);
});

test('recovery: a run that does not continue the candidate starts a new one', () => {
  const f = lostReader();
  f.say(span(40, 44), { ms: 1000 });
  f.say(span(47, 51), { ms: 1000 });
  const c = f.fixtureView().candidate;
  assert.deepEqual([c.start, c.pos, c.deliveries], [47, 51, 1]);
});

test('recovery: a new candidate drops the offer of a discarded one', () => {
  const f = lostReader();
  f.say(span(40, 44), { ms: 1000 });
  f.say(span(140, 140), { ms: 1000 });
  f.say(span(141, 141), { ms: 1000 });
  assert.equal(f.fixtureView().offer.pos, 44);
  f.say(span(100, 104), { ms: 1000 });
  assert.equal(f.fixtureView().offer, null);
  assert.equal(f.fixtureView().candidate.pos, 104);
});

test('recovery: the chip names the spoken words before the target, not the stage directions', () => {
  const f = makeFollower(`${span(0, 41)} (${span(42, 43)}) ${span(44, 60)}`);
  f.fixtureSet({ currentIdx: 2 });
  f.say(span(37, 41), { ms: 2000 });
  f.say(span(44, 46), { ms: 2000 });
  assert.equal(f.log.chip, `Heard you further on: \u201C\u2026${span(40, 41)} ${span(44, 46)}\u201D`);
});

test('recovery: restoring evidence refreshes the chip', () => {
  const f = lostReader();
  const snap = f.snapshotFollowerEvidence();
  f.say(span(40, 44), { ms: 2000 });
  assert.notEqual(f.log.chip, null);
  assert.equal(f.restoreRejectedFollowerEvidence(snap), true);
  assert.equal(f.log.chip, null);
});

test('recovery: the finish flag belongs to one build and one position', () => {
  const f = makeFollower(span(0, 4));
  f.say(span(0, 4));
  assert.equal(f.followerFinished(), true);
  f.fixtureScript(span(0, 4));
  f.fixtureSet({ currentIdx: 4 });
  assert.equal(f.followerFinished(), false, 'a rebuild');
});

test('recovery: endpoints of the latest heard word', () => {
  const f = makeFollower('we can not stop in 2026 with the infrastructure of the city');
  const cases = [
    ['exact positions at or after the first', [['the'], 0], [7, 10]],
    ['first position bounds them', [['the'], 8], [10]],
    ['spelling tolerant', [['infrastucture'], 0], [8]],
    ['joined heard tokens', [['twenty', 'twenty', 'six'], 0], [5]],
    ['five joined heard tokens', [['two', 'thousand', 'and', 'twenty', 'six'], 0], [5]],
    ['spelling tolerant, two letters longer', [['infrastructurexx'], 0], [8]],
    ['ending of a joined heard word', [['cannot'], 0], [2]],
  ];
  for (const [what, [buf, first], want] of cases) assert.deepEqual(f.followerEndpoints(buf, first), want, what);
});

test('recovery: evidence snapshots', () => {
  const actions = [
    ['an unmoved delivery', (f) => f.say('kizu'), true],
    ['a move', (f) => f.say(span(2, 3)), false],
    ['a resync', (f) => f.host.setCurrent(2), false],
    ['a stop of the transport', (f) => f.resetFollowerRecovery(0), false],
    ['a rebuild', (f) => { f.fixtureScript(W.join(' ')); f.fixtureSet({ currentIdx: 2 }); }, false],
  ];
  for (const [what, act, restored] of actions) {
    const f = lostReader();
    f.say(span(40, 44), { ms: 2000 });
    const snap = f.snapshotFollowerEvidence();
    const before = f.fixtureView();
    act(f);
    assert.equal(f.restoreRejectedFollowerEvidence(snap), restored, what);
    if (restored) {
      const after = f.fixtureView();
      for (const key of ['heardBuf', 'consumed', 'recovery', 'candidate', 'offer', 'anchor']) {
        assert.deepEqual(after[key], before[key], `${what}: ${key}`);
      }
    }
  }
  const f = lostReader();
  assert.equal(f.restoreRejectedFollowerEvidence(null), false);
  const snap = f.snapshotFollowerEvidence();
  f.say('kizu');
  snap.heard.push('changed');
  assert.notDeepEqual(f.fixtureView().heardBuf, snap.heard);
});
