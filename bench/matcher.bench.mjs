// Cost of the follower outside the page: one advanceWith delivery that the follower matches, on a
// 1,000-word and a 50,000-word script, and one recovery step whose latest heard word is "the".
// Run: node bench/matcher.bench.mjs
import { performance } from 'node:perf_hooks';
import { makeFollower } from '../tests/web/fixtures/matcher-follower.mjs';

function rng(seed) {
  let s = seed >>> 0;
  return () => ((s = (s * 1664525 + 1013904223) >>> 0) / 2 ** 32);
}

// Prose-like text: about one word in twelve is "the", a few other stop words, and a vocabulary
// of 4,000 made-up words of 3 to 10 letters.
function scriptText(n, seed = 7) {
  const r = rng(seed);
  const letters = 'bcdfghjklmnprstvwz';
  const vowels = 'aeiou';
  const vocab = [];
  for (let i = 0; i < 4000; i++) {
    let w = '';
    const len = 3 + Math.floor(r() * 8);
    for (let j = 0; j < len; j++) w += j % 2 ? vowels[Math.floor(r() * 5)] : letters[Math.floor(r() * 18)];
    vocab.push(w);
  }
  const stops = ['of', 'and', 'to', 'in', 'a', 'we', 'that'];
  const out = [];
  for (let i = 0; i < n; i++) {
    const x = r();
    out.push(x < 0.08 ? 'the' : x < 0.2 ? stops[Math.floor(r() * stops.length)] : vocab[Math.floor(r() * vocab.length)]);
  }
  return out;
}

function stats(samples) {
  const s = samples.slice().sort((a, b) => a - b);
  const at = (q) => s[Math.min(s.length - 1, Math.floor(q * s.length))];
  return { median: at(0.5), p99: at(0.99), n: s.length };
}

const fmt = (ms) => `${(ms * 1000).toFixed(1)} µs`;

function timeIt(fn) {
  const t = performance.now();
  fn();
  return performance.now() - t;
}

// Deliveries of three script words in reading order, each matched near the reader.
function benchFollowing(n, rounds = 8) {
  const text = scriptText(n);
  const f = makeFollower(text.join(' '));
  const samples = [];
  for (let round = 0; round < rounds; round++) {
    f.fixtureSetCurrent(0);
    for (let i = 0; i + 3 <= 990; i += 3) {
      const toks = text.slice(i, i + 3).map(f.norm);
      f.clock.t += 1000;
      const before = f.idx();
      samples.push(timeIt(() => f.advanceWith(toks)));
      if (f.idx() === before) throw new Error(`delivery at ${i} did not move the reader`);
    }
  }
  return stats(samples.slice(samples.length / rounds)); // first round warms up
}

// A reader on word 0 who is heard reading a passage far away that ends on "the".
function benchRecovery(n, iterations = 600) {
  const text = scriptText(n);
  const f = makeFollower(text.join(' '));
  let end = Math.floor(n / 2);
  while (text[end] !== 'the') end++;
  const passage = text.slice(end - 11, end + 1).map(f.norm);
  const indexBuild = timeIt(() => f.followerEndpoints(['the'], 0));
  const endpoints = f.followerEndpoints(['the'], 24).length;
  f.clock.t += 1000;
  f.advanceWith(passage.slice(0, 6));
  const snap = f.snapshotFollowerEvidence();
  const step = [];
  for (let i = 0; i < iterations; i++) {
    f.restoreRejectedFollowerEvidence(snap);
    f.clock.t += 10;
    step.push(timeIt(() => f.advanceWith(passage.slice(6))));
  }
  if (!f.fixtureView().candidate || f.fixtureView().candidate.pos !== end) {
    throw new Error('recovery did not find the passage');
  }
  return { indexBuild, endpoints, step: stats(step.slice(iterations / 3)) };
}

const follow1k = benchFollowing(1000);
const follow50k = benchFollowing(50000);
console.log('matched delivery (3 words), per call:');
console.log(`  1,000 words:  median ${fmt(follow1k.median)}  p99 ${fmt(follow1k.p99)}  (n=${follow1k.n})`);
console.log(`  50,000 words: median ${fmt(follow50k.median)}  p99 ${fmt(follow50k.p99)}  (n=${follow50k.n})`);
console.log(`  ratio 50k/1k: median ${(follow50k.median / follow1k.median).toFixed(2)}  p99 ${(follow50k.p99 / follow1k.p99).toFixed(2)}`);
for (const n of [1000, 50000]) {
  const r = benchRecovery(n);
  console.log(`recovery delivery ending on "the", ${n.toLocaleString('en')} words (${r.endpoints} endpoints):`);
  console.log(`  median ${fmt(r.step.median)}  p99 ${fmt(r.step.p99)}  (index build once: ${r.indexBuild.toFixed(1)} ms)`);
}
