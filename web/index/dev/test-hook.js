// ---- Developer test hook (only with the developer flag kv_dev) ----
// Later blocks add their members to window.__KV_TEST__; nothing replaces it.
import { store } from '../page/store.js';
import { norm } from '../words/normalise.js';
import { currentIdx, words } from '../words/script-build.js';
import { advanceWith } from '../matcher/advance.js';
import { highlightIdx } from '../matcher/follower-evidence.js';
import { followerCandidate } from '../matcher/recovery.js';

function kvDevOn() {
  return typeof store !== 'undefined' && !!store.get('kv_dev', false);
}

export function testHookAdd(members) {
  if (!kvDevOn() || typeof window === 'undefined') return;
  const hook = window.__KV_TEST__ || (window.__KV_TEST__ = {});
  Object.assign(hook, members);
}

testHookAdd({
  // words: raw or canonical words (an array, or one text split at white space)
  advance(list, quick = false) {
    const raw = Array.isArray(list) ? list : String(list).split(/\s+/);
    return advanceWith(raw.map(norm).filter(Boolean), !!quick);
  },
  state() {
    const w = words[currentIdx];
    return {
      idx: currentIdx,
      count: words.length,
      spoken: Math.min(highlightIdx(), words.length),
      raw: w ? w.raw : null,
      paren: !!(w && w.paren),
    };
  },
  followerCandidate: () => followerCandidate(),
  normAt: (i) => (words[i] ? words[i].norm : null),
});
