import { test } from 'node:test';
import assert from 'node:assert/strict';
import { makeFollower } from './fixtures/matcher-follower.mjs';

const FOX = 'the quick brown fox jumps over the lazy dog';

// Each scenario: a script, where the reader starts, deliveries in order, and after each delivery
// the raw text of the current word and the accepted count (undefined: the reader did not move).
const SCENARIOS = [
  { name: 'one word confirms the current word', script: FOX,
    steps: [['the', 'quick', 1]] },
  { name: 'a run two words ahead needs three fresh matches', script: FOX,
    steps: [['brown fox', 'the', undefined]] },
  { name: 'a run one word ahead needs two', script: FOX,
    steps: [['quick brown fox', 'jumps', 3]] },
  { name: 'following one word at a time', script: FOX,
    steps: [['the', 'quick', 1], ['quick', 'brown', 1], ['brown', 'fox', 1], ['fox', 'jumps', 1]] },
  { name: 'a phrase heard twice advances once', script: FOX,
    steps: [['the quick', 'brown', 2], ['the quick', 'brown', undefined]] },
  { name: 'spent context locates fresh words', script: FOX,
    steps: [['the quick', 'brown', 2], ['brown fox', 'jumps', 2]] },
  { name: 'a misheard word waits for more speech', script: FOX,
    steps: [['the quick', 'brown', 2], ['brwn fox', 'brown', undefined], ['jumps over', 'the', 2]] },
  { name: 'a number heard in pieces completes its group', script: 'we meet in 2026 we hope',
    steps: [['we meet in', '2026', 3], ['twenty twenty', '2026', undefined], ['six', 'we', 1]] },
  { name: 'money read aloud', script: 'it costs $9.99 today and $3 million tomorrow',
    steps: [['it costs nine dollars ninety nine', 'today', 6], ['today and three million dollars', 'tomorrow', 5]] },
  { name: 'quick pair: homophone then the exact next word', script: 'I want to stay here tonight', at: 2, quick: true,
    steps: [['too stay', 'here', 2]] },
  { name: 'default mode: the homophone counts as an edit', script: 'I want to stay here tonight', at: 2,
    steps: [['too stay', 'to', undefined], ['here', 'tonight', 1]] },
  { name: 'a run from the reader is no echo', script: 'go now go now and then stop here',
    steps: [['go now', 'go', 2], ['go now', 'and', 2]] },
  { name: 'an echo of a just-read phrase is not matched later',
    script: 'open the door please and then later on we open the door again',
    steps: [['open the door please', 'and', 4], ['open the door', 'and', undefined]] },
  { name: 'the same phrase not recently read is matched',
    script: 'open the door please and then later on we open the door again', at: 4,
    steps: [['open the door', 'again', 3]] },
  { name: 'one ad-lib word after four matched words', script: FOX,
    steps: [['the quick brown fox banana', 'jumps', 4]] },
  { name: 'one ad-lib word after three matched words', script: FOX,
    steps: [['the quick brown banana', 'the', undefined]] },
  { name: 'trailing discourse markers are not accepted', script: FOX,
    steps: [['the quick brown you know', 'fox', 3], ['fox jumps so', 'over', 2]] },
  { name: 'fillers between matched words are accepted, trailing ones are not', script: FOX,
    steps: [['the um quick uh brown', 'fox', 5], ['fox jumps erm', 'over', 2]] },
  { name: 'a stage direction is skipped', script: 'hello there (pause, smile) my friend', at: 1,
    steps: [['there my', 'friend', 2]] },
  { name: 'one heard word spelling two script words', script: 'we can not stop', at: 1,
    steps: [['cannot', 'stop', 1]] },
  { name: 'an unfinished group stays pending', script: 'we reach 2026 soon',
    steps: [['we reach twenty twenty', '2026', 2], ['six soon', 'soon', 2]] },
];

for (const s of SCENARIOS) {
  test(`matcher: ${s.name}`, () => {
    const f = makeFollower(s.script);
    if (s.at) f.fixtureSet({ currentIdx: s.at });
    s.steps.forEach(([heard, current, accepted], i) => {
      const r = f.say(heard, { quick: !!s.quick });
      assert.equal(f.current(), current, `current word after delivery ${i + 1}`);
      assert.equal(r && r.accepted, accepted, `accepted after delivery ${i + 1}`);
    });
  });
}

test('matcher: worked alignment records', () => {
  const f = makeFollower(FOX);
  f.say('the quick');
  const rec = f.alignFollowerEnd(['the', 'quick', 'brown', 'fox'], 3, 0, 2, 2);
  assert.deepEqual(rec, { start: 0, pos: 3, matched: 4, exact: 4, edits: 0, score: 16, unreadMatched: 2,
    unreadCovered: 2, nears: 0, staleNears: 0, staleInexact: 0 });
  const sub = f.alignFollowerEnd(['the', 'quick', 'brwn', 'fox'], 3, 0, 2, 2);
  assert.deepEqual([sub.matched, sub.exact, sub.edits, sub.score, sub.unreadMatched, sub.unreadCovered],
    [3, 3, 1, 9, 1, 1]);
  assert.equal(f.alignFollowerEnd([], 3, 0), null);
  assert.equal(f.alignFollowerEnd(['fox'], 3, 4), null);
});

test('matcher: a correctly heard word after spent inexact context moves the reader in both modes', () => {
  // The full alignment reaches back to "comittee", an inexact match already consumed: the default
  // mode rejects it, and a shorter acceptable alignment to the same end must still win.
  const script = 'the committee approved the comprehensive infrastructure proposal yesterday after a long debate';
  for (const quick of [false, true]) {
    const f = makeFollower(script);
    f.say('the comittee approved', { quick });
    assert.equal(f.current(), 'the');
    const r = f.say('the comprehensive infrastucture proposal', { quick });
    assert.equal(f.current(), 'yesterday', `quick=${quick}`);
    assert.equal(r.accepted, 4);
  }
});

test('matcher: two equally supported distant readings wait for the next word', () => {
  const filler = 'kazo kibu kovi kuzi doza diku dovo duzi biza biko';
  const clause = 'we shall never give up';
  const f = makeFollower(`${filler} ${clause} vazi voku vuzo ${clause} tonight gaza gubi`);
  assert.equal(f.say(clause), undefined);
  assert.equal(f.idx(), 0);
  f.say('tonight');
  assert.equal(f.current(), 'gaza');
});

test('matcher: an equal reading at the reader beats a repeated clause later on', () => {
  const clause = 'we shall never give up';
  const f = makeFollower(`${clause} kazo kibu kovi kuzi doza ${clause} diku`);
  f.say(clause);
  assert.equal(f.current(), 'kazo');
});

test('matcher: the last spoken word finishes the script', () => {
  for (const [script, idx] of [['thank you all', 2], ['thank you all (bows)', 3]]) {
    const f = makeFollower(script);
    f.say('thank you all');
    assert.equal(f.idx(), idx);
    assert.equal(f.followerFinished(), true);
    assert.equal(f.highlightIdx(), f.fixtureView().words.length);
    assert.deepEqual(f.log.highlights, [f.fixtureView().words.length]);
  }
});

test('matcher: a long exact delivery is fed in pieces without splitting a group', () => {
  const f = makeFollower('one two three four in 2026 we will build seven more homes for all of them');
  const r = f.say('one two three four in twenty twenty six we will build seven more homes');
  assert.equal(r.accepted, 14);
  // the sixth token falls inside "twenty twenty six": the first piece takes the whole group
  assert.deepEqual(f.log.highlights, [6, 12]);
  assert.equal(f.current(), 'for');
});

test('matcher: a long delivery with an error is anchored by its head', () => {
  const f = makeFollower('alpha bravo charlie delta echo foxtrot golf hotel india juliet kilo lima mike november oscar');
  const r = f.say('alpha bravo charlie delta echo foxtrot golf hotel indigo juliet kilo lima mike');
  assert.equal(f.current(), 'november');
  assert.equal(r.accepted, 13);
});

test('matcher: silence longer than ten seconds drops the heard context', () => {
  for (const [gap, heard] of [[9000, ['the', 'quick', 'fox']], [11000, ['fox']]]) {
    const f = makeFollower(FOX);
    f.say('the quick');
    f.say('fox', { ms: gap });
    assert.deepEqual(f.fixtureView().heardBuf, heard);
  }
});

test('matcher: nothing happens without an open reader, and weak matches stop at the visible limit', () => {
  const f = makeFollower(FOX);
  f.host.readerOpen = () => false;
  assert.equal(f.say('the quick brown'), undefined);
  assert.deepEqual(f.fixtureView().heardBuf, []);
  const g = makeFollower(FOX, { visible: -1 });
  assert.equal(g.say('the'), undefined);
  assert.equal(g.idx(), 0);
});

test('matcher: the speaking rate blends moves between 0.08 s and 3 s', () => {
  const f = makeFollower(FOX);
  f.say('the quick');
  assert.equal(f.fixtureView().wpsEst, 2.8);
  f.say('brown fox', { ms: 1000 });
  assert.equal(f.fixtureView().wpsEst, 0.75 * 2.8 + 0.25 * 2);
  f.say('jumps over', { ms: 5000 });
  assert.equal(f.fixtureView().wpsEst, 0.75 * 2.8 + 0.25 * 2);
  assert.equal(f.fixtureView().lastAdvTs, f.clock.t);
});

test('matcher: continuation helpers', () => {
  const f = makeFollower('thank you for coming in 2026 to state-of-the-art halls');
  const cases = [
    ['overlap re-covers accepted words', () => f.followerAcceptedOverlap(2, ['thank', 'you', 'for']), 2],
    ['overlap keeps one token fresh', () => f.followerAcceptedOverlap(2, ['thank', 'you']), 0],
    ['continuation through a heard group', () => f.followerContinuation(4, ['in', 'twenty', 'twenty', 'six', 'to']),
      { covered: 3, cuts: [1, 4, 5] }],
    ['continuation with a homophone only when near', () => f.followerContinuation(6, ['too']), null],
    ['continuation near', () => f.followerContinuation(6, ['too'], true), { covered: 1, cuts: [1] }],
    ['continuation past the end', () => f.followerContinuation(8, ['halls', 'again']), null],
    ['unfinished number', () => f.followerUnfinished(5, ['twenty', 'twenty']), true],
    ['unfinished compound', () => f.followerUnfinished(7, ['state']), true],
    ['finished word', () => f.followerUnfinished(3, ['coming']), false],
    ['exact run', () => f.followerExactRun(0, ['thank', 'you', 'for']), true],
    ['exact run needs two', () => f.followerExactRun(0, ['thank']), false],
    ['exact run uses no homophones', () => f.followerExactRun(6, ['too', 'stateoftheart']), false],
  ];
  for (const [what, run, want] of cases) assert.deepEqual(run(), want, what);
});

test('matcher: expected tokens may complete a number begun by fresh speech', () => {
  const f = makeFollower('we meet in 2026 we hope');
  f.say('we meet in');
  f.say('twenty twenty');
  assert.equal(f.followerExpects(3, ['six']), true);
  assert.equal(f.followerExpects(3, ['we']), false);
});

test('developer hook: matcher members exist only with kv_dev', () => {
  for (const dev of [true, false]) {
    const window = {};
    const store = { get: (key, fallback) => (key === 'kv_dev' ? dev : fallback) };
    const f = makeFollower('hello (waves) there friend', { extra: ['index/90-test-hook.js'], globals: { window, store } });
    if (!dev) {
      assert.equal(window.__KV_TEST__, undefined);
      continue;
    }
    const hook = window.__KV_TEST__;
    assert.deepEqual(hook.state(), { idx: 0, count: 4, spoken: 0, raw: 'hello', paren: false });
    assert.deepEqual(hook.advance(['Hello,']), { accepted: 1 });
    assert.deepEqual(hook.state(), { idx: 2, count: 4, spoken: 2, raw: 'there', paren: false });
    assert.equal(hook.normAt(1), 'waves');
    assert.equal(hook.normAt(9), null);
    assert.equal(hook.followerCandidate(), null);
    assert.equal(f.idx(), 2);
  }
});
