import { test } from 'node:test';
import assert from 'node:assert/strict';
import { makeFollower } from './fixtures/matcher-follower.mjs';

const FOX = 'the quick brown fox jumps over the lazy dog';

// Each scenario: a script, where the reader starts, deliveries in order, and after each delivery
// the raw text of the current word and the accepted count (undefined: the reader did not move);
// a fourth value is the time since the previous delivery (ms).
const SCENARIOS = [
  { name: 'one word confirms the current word', script: FOX,
    steps: [['the', 'quick', 1]] },
  { name: 'a run two words ahead needs three fresh matches', script: FOX,
    steps: [['brown fox', 'the', undefined]] },
  { name: 'a run one word ahead needs two', script: FOX,
    steps: [['quick brown fox', 'jumps', 3]] },
  { name: 'following one word at a time', script: FOX,
    steps: [['the', 'quick', 1], ['quick', 'brown', 1], ['brown', 'fox', 1], ['fox', 'jumps', 1]] },
  { name: 'a dropped short word: the next content word, said exactly, passes it', script: 'the top of the world is cold',
    steps: [['the top', 'of', 2], ['world', 'is', 1]] },
  { name: 'a dropped short word: the next short word alone waits', script: 'the top of the world is cold',
    steps: [['the top', 'of', 2], ['the', 'of', undefined], ['world', 'is', 1]] },
  { name: 'a content word three short words on is no skip', script: 'we went to the old mill', at: 1,
    steps: [['mill', 'went', undefined]] },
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
  { name: 'a run one word ahead of the reader is no echo', script: 'kazo kibu doza kazo kibu vazi',
    steps: [['kazo kibu', 'doza', 2], ['kazo kibu', 'vazi', 2, 11000]] },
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
  { name: 'three unfinished tokens of the next word are pending, not an ad-lib', script: 'we meet in 2026 we hope',
    steps: [['we meet in two thousand and', '2026', 3], ['twenty six we', 'hope', 3]] },
  { name: 'one word before an unfinished number confirms the current word', script: 'we reach 2026 soon', at: 1,
    steps: [['reach twenty twenty', '2026', 1], ['six soon', 'soon', 2]] },
  { name: 'one word before trailing markers confirms the current word', script: FOX,
    steps: [['the you know', 'quick', 1]] },
  { name: 'a weak match never reaches back into spent speech', script: 'we said so wellknown people came',
    steps: [['we said', 'so', 2], ['so well', 'so', undefined], ['known', 'people', 1]] },
  { name: 'after a silence the next words are fresh again', script: FOX,
    steps: [['the quick', 'brown', 2], ['brown fox', 'jumps', 2, 11000]] },
  { name: 'two inexact words of four: only the current word is confirmed',
    script: 'the committee approved the comprehensive plan',
    steps: [['the comittee aproved the', 'committee', 4]] },
  { name: 'three ad-lib words after a run are too many', script: FOX,
    steps: [['the quick brown fox zork zonk zink', 'the', undefined]] },
  { name: 'an ad-lib after a run that starts ahead of the reader', script: FOX,
    steps: [['quick brown fox jumps zork', 'the', undefined]] },
  { name: 'quick continuation: one skipped word', script: FOX, quick: true,
    steps: [['the brown', 'fox', 2]] },
  { name: 'default mode: one skipped word needs more speech', script: FOX,
    steps: [['the brown', 'the', undefined]] },
  { name: 'quick continuation across a homophone', script: 'I want to stay here tonight', at: 1, quick: true,
    steps: [['want too stay', 'here', 3]] },
  { name: 'default mode: a homophone inside a short run is an edit', script: 'I want to stay here tonight', at: 1,
    steps: [['want too stay', 'want', undefined]] },
  { name: 'quick: inexact words already consumed are no new doubt',
    script: 'the committee approved the comprehensive infrastructure proposal', quick: true,
    steps: [['the comittee', 'approved', 2], ['aproved', 'the', 1], ['the comprehensive banana', 'infrastructure', 2]] },
  { name: 'default mode: two consumed inexact words keep an ad-lib out',
    script: 'the committee approved the comprehensive infrastructure proposal',
    steps: [['the comittee', 'approved', 2], ['aproved', 'the', 1], ['the comprehensive banana', 'the', undefined]] },
];

for (const s of SCENARIOS) {
  test(`matcher: ${s.name}`, () => {
    const f = makeFollower(s.script);
    if (s.at) f.fixtureSet({ currentIdx: s.at });
    s.steps.forEach(([heard, current, accepted, ms], i) => {
      const r = f.say(heard, { quick: !!s.quick, ms });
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

// [script, heard, end, earliest start, first fresh token, first unread position, record fields or null]
const ALIGNMENTS = [
  ['a supported deletion', FOX, 'quick fox', 3, 0, 0, -Infinity, { start: 1, matched: 2, edits: 1, score: 5 }],
  ['three matches support a second edit in a row', FOX, 'the quick jumps over the', 6, 0, 0, -Infinity,
    { start: 0, matched: 5, edits: 2, score: 14 }],
  ['an article may be dropped without support', 'we went to the big old house', 'we went to old house', 6, 0, 0,
    -Infinity, { start: 0, matched: 5, edits: 2, score: 14 }],
  ['no edit without support', FOX, 'the quick zork zonk jumps', 4, 0, 0, -Infinity,
    { start: 4, matched: 1, edits: 0, score: 4 }],
  ['a discourse marker is free', FOX, 'quick so brown', 2, 0, 0, -Infinity,
    { start: 1, matched: 2, edits: 0, score: 8 }],
  ['a near bridge on a spent token', 'I want to stay here tonight', 'want too stay', 3, 0, 2, 3,
    { start: 1, matched: 2, exact: 2, edits: 0, nears: 1, staleNears: 1, unreadMatched: 1, unreadCovered: 1 }],
  ['an inexact match on a spent token', 'the committee approved the plan', 'comittee approved', 2, 0, 1, 2,
    { start: 1, matched: 2, exact: 1, staleInexact: 1, unreadMatched: 1, unreadCovered: 1 }],
  ['an unread word is not spelled by spent tokens', 'we meet in 2026 we hope', 'twenty twenty six', 3, 0, 2, 3, null],
  ['a heard group of fresh tokens', 'we meet in 2026 we hope', 'twenty twenty six', 3, 0, 0, 3,
    { start: 3, matched: 1, exact: 1, unreadMatched: 1, unreadCovered: 1 }],
  ['a script group stays within the earliest start', 'we can not stop', 'cannot', 2, 2, 0, -Infinity, null],
  ['a script group covers every unread word', 'we can not stop', 'cannot', 2, 0, 0, 0,
    { start: 1, matched: 1, unreadMatched: 1, unreadCovered: 2 }],
  ['a script group straddling the reader', 'we can not stop', 'cannot', 2, 0, 0, 2,
    { start: 1, matched: 1, unreadMatched: 1, unreadCovered: 1 }],
  ['spent tokens never match unread words', FOX, 'the quick', 1, 0, 2, 0, null],
];

test('matcher: alignment records', () => {
  for (const [what, script, heard, end, earliest, fresh, unread, want] of ALIGNMENTS) {
    const f = makeFollower(script);
    const rec = f.alignFollowerEnd(heard.split(' ').map(f.norm), end, earliest, fresh, unread);
    if (!want) {
      assert.equal(rec, null, what);
      continue;
    }
    const got = Object.fromEntries(Object.keys(want).map((k) => [k, rec && rec[k]]));
    assert.deepEqual(got, want, what);
  }
});

// Distinct short words: no spelling tolerance, homophones or markers among them.
const DISTINCT = [];
for (const a of 'bdgkpvz') for (const b of 'aiou') for (const c of 'zkv') for (const d of 'aiou') DISTINCT.push(a + b + c + d);
const words = (from, to) => DISTINCT.slice(from, to).join(' ');

test('matcher: the farther a run starts from the reader, the more fresh words it needs', () => {
  // [words ahead of the reader where the run starts, words heard, moves]
  const cases = [[1, 2, true], [2, 2, false], [2, 3, true], [8, 3, true], [9, 3, false], [9, 4, true], [16, 4, true],
    [17, 4, false], [17, 5, true]];
  for (const [ahead, n, moves] of cases) {
    const f = makeFollower(words(0, 40));
    f.say(words(ahead, ahead + n));
    assert.equal(f.idx(), moves ? ahead + n : 0, `${n} words from ${ahead} ahead`);
  }
});

test('matcher: heard buffer keeps twelve tokens; dropped spent tokens leave the spent count', () => {
  const f = makeFollower(FOX);
  f.say('the quick');
  const adlib = 'zorka zorkb zorkc zorkd zorke zorkf zorkg zorkh zorki zorkj zorkk';
  assert.equal(f.say(adlib), undefined);
  const v = f.fixtureView();
  assert.deepEqual(v.heardBuf, ['quick', ...adlib.split(' ')]);
  assert.equal(v.consumed, 1);
  assert.equal(f.current(), 'brown');
});

test('matcher: words the recogniser takes back leave the heard and recovery words unless the reader spent them', () => {
  const f = makeFollower('we meet at the old mill by the river');
  f.say('we meet');
  assert.equal(f.current(), 'at');
  f.say('at hold');
  const heard = f.fixtureView().heardBuf;
  assert.deepEqual(heard.slice(-2), ['at', 'hold']);
  f.followerTakeBack(['at', 'hold']);
  assert.deepEqual(f.fixtureView().heardBuf, heard.slice(0, -2), 'the unspent words go');
  assert.deepEqual(f.fixtureView().recovery.slice(-1), ['meet']);
  f.followerTakeBack(['we', 'meet']);
  assert.deepEqual(f.fixtureView().heardBuf, heard.slice(0, -2), 'spent words stay');
  f.say('at the old');
  assert.equal(f.current(), 'mill');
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

test('matcher: an utterance that ends on a few untaken words while the reader is on the last word finishes', () => {
  // [heard before the pause, words of the utterance the reader did not take, finishes]
  const cases = [
    ['take your questions', ['our'], true],
    ['take your questions', ['our', 'thanks', 'all'], true],
    ['take your questions', ['so', 'our', 'thanks', 'everyone'], false],
    ['take your questions', ['um'], false],
    ['take your questions', [], false],
    ['take your', ['our'], false],
  ];
  for (const [heard, untaken, finishes] of cases) {
    const f = makeFollower('we will take your questions now');
    f.say(heard);
    const before = f.idx();
    assert.equal(f.followerFinishAtPause(untaken), finishes, `${heard} / ${untaken}`);
    assert.equal(f.followerFinished(), finishes);
    assert.equal(f.highlightIdx(), finishes ? 6 : before);
    if (!finishes) continue;
    assert.deepEqual([f.idx(), f.fixtureView().heardBuf, f.log.highlights.at(-1)], [5, [], 6]);
    assert.equal(f.followerFinishAtPause(['our']), false, 'once finished, nothing more');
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

test('matcher: the last piece of a long exact delivery is fed however short it is', () => {
  const f = makeFollower(words(0, 20));
  assert.deepEqual(f.say(words(0, 13)), { accepted: 13 });
  assert.deepEqual(f.log.highlights, [6, 12, 13]);
  assert.equal(f.idx(), 13);
});

test('matcher: a long delivery whose tail is ad-lib moves by its head alone', () => {
  const f = makeFollower(words(0, 30));
  const heard = [...DISTINCT.slice(0, 3), 'zork', ...DISTINCT.slice(4, 8), 'um', 'qx', 'qy', 'qz', 'qw', 'qv', 'qu'];
  // eight spoken tokens of the head plus the filler that came with them
  assert.deepEqual(f.say(heard.join(' ')), { accepted: 9 });
  assert.equal(f.idx(), 8);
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
  f.say('the', { ms: 50 });
  assert.equal(f.fixtureView().wpsEst, 0.75 * 2.8 + 0.25 * 2, 'moves closer than 0.08 s leave the rate');
  assert.equal(f.fixtureView().lastAdvTs, f.clock.t);
});

test('matcher: continuation helpers', () => {
  const f = makeFollower('thank you for coming in 2026 to state-of-the-art halls');
  const cases = [
    ['overlap re-covers accepted words', () => f.followerAcceptedOverlap(2, ['thank', 'you', 'for']), 2],
    ['overlap keeps one token fresh', () => f.followerAcceptedOverlap(2, ['thank', 'you']), 0],
    ['overlap re-covers up to three accepted words', () => f.followerAcceptedOverlap(3, ['thank', 'you', 'for', 'coming']), 3],
    ['continuation through a five-token number', () => f.followerContinuation(5, ['two', 'thousand', 'and', 'twenty', 'six', 'to']),
      { covered: 2, cuts: [5, 6] }],
    ['too short to be an unfinished word', () => f.followerUnfinished(5, ['tw']), false],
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
  const g = makeFollower('we meet in 2026 we hope');
  g.say('we meet in');
  assert.equal(g.say('two thousand and twenty'), undefined);
  assert.equal(g.followerExpects(3, ['six']), true, 'a carry of four tokens');
});

test('matcher: a near continuation takes homophones, never a lone sound-alike of an ordinary word', () => {
  const f = makeFollower('the nation votes to stay');
  assert.equal(f.followerContinuation(1, ['nashun', 'votes'], true), null);
  assert.deepEqual(f.followerContinuation(3, ['too', 'stay'], true), { covered: 2, cuts: [1, 2] });
});

test('developer hook: matcher members exist only with kv_dev', () => {
  for (const dev of [true, false]) {
    const window = {};
    const store = { get: (key, fallback) => (key === 'kv_dev' ? dev : fallback) };
    const f = makeFollower('hello (waves) there friend', { extra: ['index/dev/test-hook.js'], globals: { window, store } });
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
