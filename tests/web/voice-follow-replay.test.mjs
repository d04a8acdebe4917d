// A reading's recorded recogniser results replayed through the Basic engine into the real follower,
// on one virtual clock: the result events of a noisy reading (flite voice, pink noise at 10 dB) whose
// first sentences were misheard, so that the reader stood lost near the start for almost a minute.
// The fixture holds the run's final results once and, per event, its time (ms), how many finals the
// list had and its interim result.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { voicePage, settle } from './fixtures/voice-page.mjs';
import { makeFollower } from './fixtures/matcher-follower.mjs';

const LOST = JSON.parse(fs.readFileSync(new URL('./fixtures/lighthouse-lost-results.json', import.meta.url), 'utf8'));

// The Basic engine of a page whose matcher is the real follower on `script`; `at(ms)` sets both clocks.
async function followingPage(script) {
  const f = makeFollower(script, { t0: 0 });
  const p = voicePage({
    extra: {
      advanceWith: (tokens, quick) => f.advanceWith(tokens, quick),
      snapshotFollowerEvidence: () => f.snapshotFollowerEvidence(),
      restoreRejectedFollowerEvidence: (snap) => f.restoreRejectedFollowerEvidence(snap),
      followerFinishAtPause: (untaken) => f.followerFinishAtPause(untaken),
      followerTakeBack: (tokens) => f.followerTakeBack(tokens),
    },
  });
  await p.startListening('Ready.', null);
  await settle();
  const rec = p.sr.instances[p.sr.instances.length - 1];
  const start = p.clock.now();
  const at = (ms) => {
    p.clock.tick(start + ms - p.clock.now());
    f.clock.t = p.clock.now();
  };
  return { f, p, rec, at };
}

test('a reader lost from the first sentence is found again where the speaker is', async () => {
  const { f, p, rec, at } = await followingPage(LOST.script);
  const results = ([, finals, interim]) =>
    LOST.finals.slice(0, finals).map((t) => [t, true]).concat(interim === undefined ? [] : [[interim, false]]);
  for (const event of LOST.events) {
    at(event[0]);
    rec.result(results(event));
  }
  assert.equal(p.sr.instances.length, 1, 'one recogniser run throughout');
  // The last events heard "i want to thank marguerite oyelaran and her team of thirty five": the
  // reader waits on the word after "team of 35".
  assert.equal(f.current(), 'volunteers,');
  assert.ok(f.log.diag.some((e) => e.kind === 'follower-recovered'), 'found again by the far search');
});
