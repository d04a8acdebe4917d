// ---- Lost-position recovery: find a reader who went far beyond the automatic window ----
import { canonAlts } from '../words/normalise.js';
import { followerEqual, followerStep, formsOf, markerAt, wordsEqual } from '../words/equality.js';
import { currentIdx, matcherIdx, setCurrentIdx, words } from '../words/script-build.js';
import {
  heardBuf, isEcho, MAX_AUTO_ADVANCE, rememberMatched, setFollowerConsumedPrefix, spokenCount, spokenNorms,
  spokenWord, withoutFillers, wordIndexAfter,
} from './matcher.js';
import { setLastAdvTs } from './advance.js';
import {
  clearFollowerFinish, highlightIdx, markFollowerFinished, RECOVER_BUF, RECOVER_CONFIRM, RECOVER_DELIVERIES,
  RECOVER_EDITS, RECOVER_MAX_MISSES, RECOVER_MAX_WPS, RECOVER_OFFER_MS, RECOVER_RUN, recoverAnchorAt,
  recoverBuf, recoverCandidate, recoverOffer, setRecoverAnchorAt, setRecoverBuf, setRecoverCandidate,
  setRecoverOffer,
} from './follower-evidence.js';
import { followerHost } from './follower-page.js';
import { mode, running } from '../session/state.js';

const ENDPOINT_MEMO_MAX = 4096;
const OTHER_LETTER = 26;

let vocabFor = null;      // the matcherIdx the index below was built for
let vocabExact = null;    // form -> matcher positions
let vocabByLength = null; // length -> Map(norm -> {positions, counts})
let endpointMemo = new Map();

function vocabLetterCounts(s) {
  const counts = new Array(27).fill(0);
  for (let i = 0; i < s.length; i++) {
    const c = s.charCodeAt(i) - 97;
    counts[c >= 0 && c < 26 ? c : OTHER_LETTER]++;
  }
  return counts;
}

// A lower bound of the edit distance.
function bagDistance(a, b) {
  let pos = 0;
  let neg = 0;
  for (let i = 0; i < 27; i++) {
    const d = a[i] - b[i];
    if (d > 0) pos += d; else neg -= d;
  }
  return Math.max(pos, neg);
}

function vocabPush(map, key, p) {
  let list = map.get(key);
  if (!list) map.set(key, (list = []));
  if (list[list.length - 1] !== p) list.push(p);
}

function ensureVocabIndex() {
  if (vocabFor === matcherIdx) return;
  vocabFor = matcherIdx;
  vocabExact = new Map();
  vocabByLength = new Map();
  endpointMemo = new Map();
  for (let p = 0; p < matcherIdx.length; p++) {
    const w = spokenWord(p);
    for (const f of formsOf(w)) vocabPush(vocabExact, f, p);
    let bucket = vocabByLength.get(w.norm.length);
    if (!bucket) vocabByLength.set(w.norm.length, (bucket = new Map()));
    let entry = bucket.get(w.norm);
    if (!entry) bucket.set(w.norm, (entry = { positions: [], counts: vocabLetterCounts(w.norm) }));
    entry.positions.push(p);
  }
}

function tolerantLengths(n) {
  const out = [];
  if (n - 2 >= 8) out.push(n - 2);
  if (n - 1 >= 5) out.push(n - 1);
  if (n >= 5) out.push(n, n + 1);
  if (n >= 8) out.push(n + 2);
  return out;
}

function spellingPositions(tok) {
  const memo = endpointMemo.get(tok);
  if (memo) return memo;
  const counts = vocabLetterCounts(tok);
  let found = [];
  for (const len of tolerantLengths(tok.length)) {
    const bucket = vocabByLength.get(len);
    if (!bucket) continue;
    const allowed = Math.min(len, tok.length) >= 8 ? 2 : 1;
    bucket.forEach((entry, n) => {
      if (bagDistance(entry.counts, counts) <= allowed && wordsEqual(n, tok)) {
        found = found.concat(entry.positions);
      }
    });
  }
  if (endpointMemo.size >= ENDPOINT_MEMO_MAX) endpointMemo = new Map();
  endpointMemo.set(tok, found);
  return found;
}

// Positions at or after `first` where an alignment could end on the latest heard token.
function followerEndpoints(buf, first) {
  ensureVocabIndex();
  if (!buf.length) return [];
  const t = buf[buf.length - 1];
  const readings = [t].concat(canonAlts(t));
  const lists = readings.map((r) => vocabExact.get(r) || []);
  lists.push(spellingPositions(t));
  let joined = t;
  for (let j = 2; j <= 7 && j <= buf.length; j++) {
    joined = buf[buf.length - j] + joined;
    lists.push(vocabExact.get(joined) || []);
  }
  for (const r of readings) {
    for (let i = 2; i <= r.length - 2; i++) lists.push(vocabExact.get(r.slice(i)) || []);
  }
  const set = new Set();
  for (const list of lists) for (const p of list) if (p >= first) set.add(p);
  return Array.from(set).sort((a, b) => a - b);
}

// Greedy walk backwards from endpoint q: exact, equal and group matches, discourse markers for
// free, and at most two single edits (one dropped or one inserted word), never two in a row.
function recoverWalk(q, earliest) {
  let i = q;
  let k = recoverBuf.length - 1;
  let matched = 0;
  let exact = 0;
  let edits = 0;
  let lastEdit = false;
  while (k >= 0 && i >= earliest) {
    const step = followerStep(i, recoverBuf, k, earliest, 0);
    if (step) {
      matched++;
      if (step[2]) exact++;
      i -= step[0];
      k -= step[1];
      lastEdit = false;
      continue;
    }
    if (!matched) break;
    const m = markerAt(recoverBuf, k);
    if (m) { k -= m; continue; }
    if (edits >= RECOVER_EDITS || lastEdit || matched < 2) break;
    if (k > 0 && followerEqual(spokenWord(i), recoverBuf[k - 1])) {
      k--;
    } else if (i - 1 >= earliest && followerEqual(spokenWord(i - 1), recoverBuf[k])) {
      i--;
    } else {
      break;
    }
    edits++;
    lastEdit = true;
  }
  return { start: i + 1, pos: q, matched, exact };
}

function recoverBest(firstEnd, earliest) {
  if (recoverBuf.length < RECOVER_RUN) return null;
  let best = null;
  for (const q of followerEndpoints(recoverBuf, firstEnd)) {
    const run = recoverWalk(q, earliest);
    if (run.matched < RECOVER_RUN) continue;
    if (run.exact < run.matched - 1 - Math.floor(run.matched / 8)) continue;
    if (isEcho(spokenNorms(run.start, run.pos))) continue;
    if (!best || run.matched > best.matched) {
      best = { start: run.start, pos: run.pos, matched: run.matched, ambiguous: false };
    } else if (run.matched === best.matched) {
      best.ambiguous = true;
    }
  }
  return best;
}

export function recoverPush(tokens) {
  let k = Math.min(recoverBuf.length, tokens.length);
  for (; k >= 1; k--) {
    let i = 0;
    const off = recoverBuf.length - k;
    while (i < k && recoverBuf[off + i] === tokens[i]) i++;
    if (i === k) break;
  }
  const fresh = withoutFillers(tokens.slice(k));
  setRecoverBuf(recoverBuf.concat(fresh).slice(-RECOVER_BUF));
  return fresh;
}

function recoverDrop(now) {
  setRecoverOffer({ pos: recoverCandidate.pos, at: now });
  setRecoverCandidate(null);
}

function recoverTrack(run, freshCount, now) {
  const cand = recoverCandidate;
  if (!run) {
    if (cand && ++cand.misses >= RECOVER_MAX_MISSES) recoverDrop(now);
    return;
  }
  if (cand && run.pos === cand.pos) return;
  if (cand && run.pos > cand.pos && run.start <= cand.pos + 1 && run.pos <= cand.pos + freshCount + 2) {
    Object.assign(cand, {
      start: run.start, pos: run.pos, matched: run.matched, ambiguous: run.ambiguous,
      misses: 0, at: now, deliveries: cand.deliveries + 1,
    });
    return;
  }
  setRecoverCandidate(Object.assign({}, run, { deliveries: 1, misses: 0, at: now }));
  setRecoverOffer(null);
}

// Whether the heard words also make a run of `matched` words or more that ends at the reader's own
// place (from just before it to the automatic limit): a refrain read while the follower went word by
// word is the reader's own passage, not a far one.
function recoverHeardHere(pos0, autoLimit, matched) {
  for (const q of followerEndpoints(recoverBuf, Math.max(0, pos0 - 2))) {
    if (q >= autoLimit) break;
    if (recoverWalk(q, 0).matched >= matched) return true;
  }
  return false;
}

function recoverTakeable(pos0, now) {
  const c = recoverCandidate;
  if (!c || c.ambiguous || c.matched < RECOVER_CONFIRM || c.deliveries < RECOVER_DELIVERIES) return false;
  const secs = Math.max(0, (now - recoverAnchorAt) / 1000);
  return c.pos - pos0 + 1 <= MAX_AUTO_ADVANCE + RECOVER_MAX_WPS * secs;
}

// The best run beyond the automatic limit; ambiguous also when the reader's own place has one as long.
function recoverFar(pos0, autoLimit) {
  const run = recoverBest(autoLimit, pos0);
  if (run && !run.ambiguous && recoverHeardHere(pos0, autoLimit, run.matched)) run.ambiguous = true;
  return run;
}

function recoverTake(now) {
  const c = recoverCandidate;
  rememberMatched(spokenNorms(Math.max(c.start, c.pos - 23), c.pos));
  const from = currentIdx;
  setCurrentIdx(wordIndexAfter(c.pos));
  if (c.pos === spokenCount() - 1) markFollowerFinished();
  else clearFollowerFinish();
  heardBuf.length = 0;
  setFollowerConsumedPrefix(0);
  setRecoverBuf([]);
  setRecoverCandidate(null);
  setRecoverOffer(null);
  const afterSec = Math.round((now - recoverAnchorAt) / 1000);
  setLastAdvTs(now);
  setRecoverAnchorAt(now);
  followerHost.diag('follower-recovered', { from, to: currentIdx, words: c.matched, afterSec });
  followerHint(null);
  followerHost.showHighlight(highlightIdx());
}

// One recovery step for a delivery that found no strong run near the reader. True when the
// reader was relocated.
export function recoverStep(pos0, autoLimit, fresh) {
  const now = followerHost.now();
  const cand = recoverCandidate;
  if (cand && (cand.pos < autoLimit || now - cand.at > RECOVER_OFFER_MS)) recoverDrop(now);
  if (fresh.length) recoverTrack(recoverFar(pos0, autoLimit), fresh.length, now);
  if (recoverTakeable(pos0, now)) {
    recoverTake(now);
    return true;
  }
  followerHint(followerCandidate());
  return false;
}

// Where a manual resync would go: a word index, or null.
export function followerCandidate() {
  let src = recoverCandidate;
  if (!src && recoverOffer && followerHost.now() - recoverOffer.at < RECOVER_OFFER_MS) src = recoverOffer;
  if (!src || src.pos >= spokenCount()) return null;
  return wordIndexAfter(src.pos);
}

function followerHintText(target) {
  const raws = [];
  for (let i = target - 1; i >= 0 && raws.length < 5; i--) {
    if (!words[i].paren) raws.unshift(words[i].raw);
  }
  return 'Heard you further on: \u201C\u2026' + raws.join(' ') + '\u201D';
}

export function followerHint(target) {
  const show = target !== null && target !== undefined && mode === 'voice' && running && !!words[target];
  if (show) followerHost.showChip(followerHintText(target));
  else followerHost.hideChip();
}

export function acceptFollowerCandidate() {
  const target = followerCandidate();
  if (target === null) {
    followerHint(null);
    return false;
  }
  followerHost.diag('follower-manual-resync', { from: currentIdx, to: target });
  followerHost.setCurrent(target);
  followerHost.jumpToCurrent(mode !== 'voice');
  return true;
}
