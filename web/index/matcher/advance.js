// ---- Delivery: one batch of heard tokens moves the reader, or waits for more speech ----
import {
  followerEqual, followerExact, followerHeardGroup, followerNearLone, followerScriptGroup, markerAt,
} from '../words/equality.js';
import { currentIdx, setCurrentIdx, spkPosAtOrAfter, words } from '../words/script-build.js';
import {
  alignFollowerEnd, ANCHOR_ENDS, ANCHOR_HEAD, ANCHOR_MATCHED, CONTEXT_REACH, followerConsumedPrefix,
  followerContinuation, followerUnfinished, HEARD_SILENCE_MS, heardBuf, isEcho, isFiller, lastHeardAt,
  LONG_DELIVERY, MAX_AUTO_ADVANCE, PIECE_TOKENS, refillShared, rememberMatched, setFollowerConsumedPrefix,
  setLastHeardAt, SPENT_CONTEXT, spokenCount, spokenNorms, spokenWord, STOP, TAIL, withoutFillers,
  wordIndexAfter, WPS_MAX, WPS_MIN,
} from './matcher.js';
import {
  clearFollowerFinish, clearLostPosition, followerFinished, highlightIdx, markFollowerFinished,
  recoverAnchorAt, setRecoverAnchorAt,
} from './follower-evidence.js';
import { recoverPush, recoverStep } from './recovery.js';
import { followerHost } from './follower-page.js';

// The speaker's pace in words per second, eased over the moves, and the time (ms) of the last move.
export let wpsEst = 2.8;
export let lastAdvTs = 0;
export function setLastAdvTs(value) {
  lastAdvTs = value;
}

// A strong run of this many words or more tells that the reader has its place again. A shorter one
// (two words one ahead of the reader: "and thank" heard in a misheard sentence) moves the reader but
// is no proof of the place: the far search keeps its words and its time since the place was last
// known, so that a long run heard later where the speaker really is can still be taken.
const PLACE_FOUND_MATCHED = 3;

export function advanceWith(tokens, quick = false) {
  if (!followerHost.readerOpen() || !words.length) return undefined;
  const spoken = withoutFillers(tokens);
  const start = spkPosAtOrAfter(currentIdx);
  if (spoken.length > LONG_DELIVERY) {
    const fed = feedVerifiedLong(spoken, start, tokens, quick);
    if (fed) return fed;
    const anchored = feedAnchoredLong(spoken, start, tokens, quick);
    if (anchored) return anchored;
  }
  return deliverHeard(tokens, quick);
}

// A long final result that continues the script exactly is fed in pieces of about six tokens,
// never splitting a joined group.
function feedVerifiedLong(spoken, start, tokens, quick) {
  const cont = followerContinuation(start, spoken, false);
  if (!cont) return null;
  let prev = 0;
  for (const cut of cont.cuts) {
    if (cut - prev >= PIECE_TOKENS || cut === spoken.length) {
      advanceWith(spoken.slice(prev, cut), quick);
      prev = cut;
    }
  }
  return { accepted: tokens.length };
}

function bestAnchoredHead(head, start) {
  let best = null;
  const last = Math.min(start + ANCHOR_ENDS - 1, spokenCount() - 1);
  for (let end = start; end <= last; end++) {
    const c = alignFollowerEnd(head, end, start);
    if (!c || c.start !== start || c.matched < ANCHOR_MATCHED || c.exact < c.matched - 1) continue;
    if (!best || c.score > best.score) best = c;
  }
  return best;
}

// Count of delivered tokens (fillers included) that come before spoken token number `count`.
function tokensBeforeSpoken(tokens, count) {
  let seen = 0;
  for (let i = 0; i < tokens.length; i++) {
    if (isFiller(tokens[i])) continue;
    if (seen === count) return i;
    seen++;
  }
  return tokens.length;
}

function feedAnchoredLong(spoken, start, tokens, quick) {
  const head = spoken.slice(0, ANCHOR_HEAD);
  if (!bestAnchoredHead(head, start)) return null;
  const before = currentIdx;
  const first = advanceWith(head, quick);
  if (!first && currentIdx === before) return null;
  const rest = advanceWith(spoken.slice(ANCHOR_HEAD), quick);
  const count = (first ? first.accepted : ANCHOR_HEAD) + (rest ? rest.accepted : 0);
  return { accepted: tokensBeforeSpoken(tokens, count) };
}

function heardIntake(tokens, now) {
  if (now - lastHeardAt > HEARD_SILENCE_MS) heardBuf.length = 0;
  setLastHeardAt(now);
  if (!heardBuf.length) setFollowerConsumedPrefix(0);
  for (const t of tokens) heardBuf.push(t);
  if (heardBuf.length > TAIL) {
    const drop = heardBuf.length - TAIL;
    heardBuf.splice(0, drop);
    setFollowerConsumedPrefix(Math.max(0, followerConsumedPrefix - drop));
  }
}

function markerTailOf(tail) {
  let n = 0;
  for (;;) {
    const h = tail.length - 1 - n;
    const m = h >= 0 ? markerAt(tail, h) : 0;
    if (!m || h - m + 1 < 1) return n;
    n += m;
  }
}

function followerTrims(markerTail, tailLength) {
  const out = [];
  for (const t of [0, markerTail, 1, 2, 3]) {
    if (t <= tailLength - 1 && out.indexOf(t) < 0) out.push(t);
  }
  return out.sort((a, b) => a - b);
}

function freshNeeded(distance) {
  if (distance <= 1) return 2;
  if (distance <= 8) return 3;
  if (distance <= 16) return 4;
  return 5;
}

// The thresholds a run must pass to move the reader. Returns the record with its trailing trim
// and adjusted score, or null.
function followerRunFilter(ctx, t) {
  return function (c) {
    const { pos0, quick, tail, markerTail } = ctx;
    const distance = c.start - pos0;
    const needed = freshNeeded(distance);
    const exact = c.exact + (quick ? c.staleInexact : 0);
    const uncovered = c.pos - pos0 + 1 - c.unreadCovered;
    const quickCont = quick && distance >= -1 && distance <= 1 && c.edits <= 1 &&
      c.unreadMatched >= 2 && exact === c.matched && uncovered <= 1;
    if (c.unreadMatched < needed || c.matched < needed || exact < c.matched - 1) return null;
    if (!quickCont && c.matched < 2 + 1.5 * (c.edits + c.nears - c.staleNears)) return null;
    if (c.pos - Math.max(pos0, c.start) + 1 - c.unreadCovered > 2) return null;
    const ignorable = t <= markerTail ||
      (t > 0 && followerUnfinished(c.pos + 1, tail.slice(tail.length - t)));
    if (t > 2 && !ignorable) return null;
    if (t > 0 && !ignorable && (c.start > pos0 || c.pos < pos0 + 1 || c.matched < 4)) return null;
    if (distance > 1 && isEcho(spokenNorms(c.start, c.pos))) return null;
    return Object.assign({}, c, { score: c.score - (ignorable ? 0 : t), trailing: t });
  };
}

function alignCandidates(ctx) {
  const { pos0, autoLimit, tail, freshFrom, markerTail } = ctx;
  const earliest = Math.max(0, pos0 - CONTEXT_REACH);
  const found = [];
  for (const t of followerTrims(markerTail, tail.length)) {
    const evidence = tail.slice(0, tail.length - t);
    const accept = followerRunFilter(ctx, t);
    for (let end = pos0; end < autoLimit; end++) {
      const c = alignFollowerEnd(evidence, end, earliest, freshFrom, pos0, accept);
      if (c) found.push(c);
    }
  }
  return found.sort((a, b) => (b.score - a.score) || (a.start - b.start));
}

function followerStrongRun(ctx, cands) {
  let cand = cands[0] || null;
  const anchored = cands.find((c) => c.start <= ctx.pos0 && c.matched >= 2);
  if (anchored && (!cand || anchored.score >= cand.score - 2)) cand = anchored;
  if (!cand) return null;
  const ambiguous = cand.start > ctx.pos0 + 1 && cands.some((o) =>
    Math.abs(o.pos - cand.pos) > 1 && Math.abs(o.score - cand.score) < 2);
  return ambiguous ? null : cand;
}

// One fresh word confirms the current word, or the few words it spells as one token.
function followerWeakMatch(ctx) {
  const { pos0, tail, freshFrom, markerTail, visibleLimit, quick } = ctx;
  const tries = [tail.length - 1];
  if (markerTail > 0) tries.push(tail.length - 1 - markerTail);
  for (let t = 1; t <= 3 && t < tail.length; t++) {
    if (followerUnfinished(pos0 + 1, tail.slice(tail.length - t))) tries.push(tail.length - 1 - t);
  }
  if (pos0 < visibleLimit) {
    const w = spokenWord(pos0);
    for (const h of tries) {
      // A try on spent speech ends the search.
      if (h < freshFrom) break;
      const latest = tail[h];
      if (followerEqual(w, latest) || followerNearLone(w, latest) ||
          followerHeardGroup(w, tail, h, freshFrom)) return { pos: pos0, end: h };
      for (let k = 2; k <= 4 && pos0 + k - 1 < visibleLimit; k++) {
        if (followerScriptGroup(pos0 + k - 1, latest, pos0) === k) return { pos: pos0 + k - 1, end: h };
      }
    }
    // The recogniser often drops a short function word ("of", "the", "your"): the one fresh word,
    // a content word said exactly, confirms the word after one or two such words, and passes them.
    const h = tail.length - 1;
    const latest = tail[h];
    if (h === freshFrom && !STOP.has(latest) && latest.length > 2) {
      for (let k = 1; k <= 2 && pos0 + k < visibleLimit && STOP.has(spokenWord(pos0 + k - 1).norm); k++) {
        if (followerExact(spokenWord(pos0 + k), latest)) return { pos: pos0 + k, end: h };
      }
    }
  }
  return quick ? followerQuickPair(ctx) : null;
}

// "too stay" for "to stay": a homophone of the current word followed by the exact next word.
function followerQuickPair(ctx) {
  const { pos0, tail, freshFrom, visibleLimit } = ctx;
  const n = tail.length;
  if (n < 2 || n - 2 < freshFrom || pos0 + 1 >= visibleLimit) return null;
  if (!followerNearLone(spokenWord(pos0), tail[n - 2])) return null;
  if (!followerExact(spokenWord(pos0 + 1), tail[n - 1])) return null;
  return { pos: pos0 + 1, end: n - 1 };
}

function followerRate(now, dw) {
  if (lastAdvTs > 0) {
    const dt = (now - lastAdvTs) / 1000;
    if (dt >= 0.08 && dt < 3 && dw > 0) {
      wpsEst = Math.min(WPS_MAX, Math.max(WPS_MIN, 0.75 * wpsEst + 0.25 * dw / dt));
    }
  }
  lastAdvTs = now;
}

// How many of this delivery's tokens lie up to and including spoken token `endpoint` of heardBuf.
function followerAccepted(tokens, endpoint) {
  let seen = -1;
  let at = -1;
  for (let i = 0; i < heardBuf.length; i++) {
    if (isFiller(heardBuf[i])) continue;
    seen++;
    if (seen === endpoint) { at = i; break; }
  }
  const firstOfDelivery = heardBuf.length - tokens.length;
  return Math.min(tokens.length, Math.max(0, at - firstOfDelivery + 1));
}

function followerMoveTo(ctx, best, endpoint, tokens, now) {
  const { pos0, tail } = ctx;
  followerRate(now, best - pos0 + 1);
  const after = tail.slice(endpoint + 1);
  const pending = after.length && followerUnfinished(best + 1, after) ? after : [];
  const accepted = followerAccepted(tokens, endpoint);
  const spent = tail.slice(Math.max(0, endpoint + 1 - SPENT_CONTEXT), endpoint + 1);
  refillShared(heardBuf, spent.concat(pending));
  setFollowerConsumedPrefix(spent.length);
  rememberMatched(spokenNorms(pos0, best));
  setCurrentIdx(wordIndexAfter(best));
  if (best === spokenCount() - 1) markFollowerFinished();
  else clearFollowerFinish();
  followerHost.showHighlight(highlightIdx());
  return { accepted };
}

function deliverHeard(tokens, quick) {
  const now = followerHost.now();
  heardIntake(tokens, now);
  const tail = withoutFillers(heardBuf);
  const freshFrom = withoutFillers(heardBuf.slice(0, followerConsumedPrefix)).length;
  if (freshFrom >= tail.length) return undefined;
  const pos0 = spkPosAtOrAfter(currentIdx);
  if (pos0 >= spokenCount()) return undefined;
  const lastVisible = Math.min(followerHost.lastVisibleIdx() + 1, words.length);
  const ctx = {
    pos0, quick, tail, freshFrom, markerTail: markerTailOf(tail),
    visibleLimit: spkPosAtOrAfter(lastVisible),
    autoLimit: Math.min(pos0 + MAX_AUTO_ADVANCE, spokenCount()),
  };
  const strong = followerStrongRun(ctx, alignCandidates(ctx));
  const weak = strong ? null : followerWeakMatch(ctx);
  if (!recoverAnchorAt) setRecoverAnchorAt(now);
  const fresh = recoverPush(tokens);
  if (strong) {
    if (strong.matched >= PLACE_FOUND_MATCHED) clearLostPosition(now);
  } else if (recoverStep(pos0, ctx.autoLimit, fresh)) {
    return { accepted: tokens.length };
  }
  if (strong) return followerMoveTo(ctx, strong.pos, tail.length - 1 - strong.trailing, tokens, now);
  if (weak) return followerMoveTo(ctx, weak.pos, weak.end, tokens, now);
  return undefined;
}

// The speaker paused (an utterance ended) after a few words the reader did not take while it stood
// on the script's last spoken word: nothing is left to read, so those words were that word, misheard,
// and the reader finishes. More than three such words are speech of another kind, and change nothing.
const FINISH_AT_PAUSE_MAX = 3;

export function followerFinishAtPause(untaken) {
  if (!followerHost.readerOpen() || !words.length || followerFinished()) return false;
  const heard = withoutFillers(untaken);
  const last = spokenCount() - 1;
  if (spkPosAtOrAfter(currentIdx) !== last || !heard.length || heard.length > FINISH_AT_PAUSE_MAX) return false;
  const now = followerHost.now();
  followerRate(now, 1);
  rememberMatched(spokenNorms(last, last));
  setCurrentIdx(wordIndexAfter(last));
  markFollowerFinished();
  heardBuf.length = 0;
  setFollowerConsumedPrefix(0);
  clearLostPosition(now);
  followerHost.showHighlight(highlightIdx());
  return true;
}
