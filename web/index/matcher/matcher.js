// ---- Matcher: turns heard canonical tokens into a reading position ----
// Positions are matcher positions (indices into matcherIdx); distances count spoken words only.
// Page services (clock, reader state, layout, highlight, chip, diagnostics) come in through
// followerHost, so everything here also runs outside the page.
import { canonAlts } from '../words/normalise.js';
import {
  followerEqual, followerExact, followerHeardGroup, followerNear, followerNearLone, followerScriptGroup,
  formsOf, GROUP_MAX, markerAt, NUM_GROUP_MAX,
} from '../words/equality.js';
import { matcherIdx, words } from '../words/script-build.js';

export const TAIL = 12;
export const MAX_AUTO_ADVANCE = 24;
export const HEARD_SILENCE_MS = 10000;
export const CONTEXT_REACH = 8;
export const SPENT_CONTEXT = 8;
const RECENT_MATCHES = 24;
export const LONG_DELIVERY = 12;
export const PIECE_TOKENS = 6;
export const ANCHOR_HEAD = 8;
export const ANCHOR_ENDS = 10;
export const ANCHOR_MATCHED = 6;
const ALIGN_MAX_EDITS = 2;
export const WPS_MIN = 1.2;
export const WPS_MAX = 7;

const DISFLUENCY = new Set(['um', 'uh', 'er', 'erm', 'uhm', 'hmm', 'ah', 'mm']);
export const STOP = new Set(['the', 'a', 'an', 'and', 'to', 'of', 'in', 'it', 'is', 'i', 'you', 'that', 'on',
  'for', 'at', 'as', 'we', 'be', 'so', 'if', 'or', 'but', 'my', 'your', 'this']);

// Heard tokens not yet spent on a move, and the word indices matched most recently.
export let heardBuf = [];
export let recentMatched = [];
export let followerConsumedPrefix = 0;
export function setFollowerConsumedPrefix(value) {
  followerConsumedPrefix = value;
}
export let lastHeardAt = 0;
export function setLastHeardAt(value) {
  lastHeardAt = value;
}

export function spokenCount() { return matcherIdx.length; }
export function spokenWord(p) { return words[matcherIdx[p]]; }
export function isFiller(tok) { return DISFLUENCY.has(tok); }
export function withoutFillers(list) { return list.filter((t) => !isFiller(t)); }
export function spokenNorms(from, to) {
  const out = [];
  for (let p = from; p <= to; p++) out.push(spokenWord(p).norm);
  return out;
}

// Word index that follows a run ending at matcher position p; past the last spoken word it is
// the word after it, capped at the last word (a trailing stage direction is passed, not parked on).
export function wordIndexAfter(p) {
  if (p + 1 < spokenCount()) return matcherIdx[p + 1];
  return Math.min(matcherIdx[p] + 1, words.length - 1);
}

// heardBuf and recentMatched are shared page lists: they are changed in place, never replaced.
export function refillShared(list, items) {
  list.length = 0;
  for (const x of items) list.push(x);
}

export function rememberMatched(norms) {
  refillShared(recentMatched, recentMatched.concat(norms).slice(-RECENT_MATCHES));
}

// ---- Continuation helpers (also used by the cloud transcript reconciliation) ----

function heardGroupForward(w, heard, h) {
  const forms = formsOf(w);
  const limit = w.num ? NUM_GROUP_MAX : GROUP_MAX;
  let joined = heard[h];
  for (let k = 2; k <= limit && h + k - 1 < heard.length; k++) {
    joined += heard[h + k - 1];
    if (forms.indexOf(joined) >= 0) return k;
    if (!forms.some((f) => f.startsWith(joined))) return 0;
  }
  return 0;
}

function scriptGroupForward(p, tok) {
  const heardForms = [tok].concat(canonAlts(tok));
  let joined = spokenWord(p).norm;
  for (let k = 2; k <= GROUP_MAX && p + k - 1 < spokenCount(); k++) {
    joined += spokenWord(p + k - 1).norm;
    if (heardForms.indexOf(joined) >= 0) return k;
    if (!heardForms.some((f) => f.startsWith(joined))) return 0;
  }
  return 0;
}

export function followerContinuation(pos, heard, near = false) {
  let p = pos;
  let h = 0;
  const cuts = [];
  while (h < heard.length) {
    if (p < 0 || p >= spokenCount()) return null;
    const w = spokenWord(p);
    const tok = heard[h];
    let k;
    if (followerEqual(w, tok) || (near && followerNearLone(w, tok))) {
      p += 1; h += 1;
    } else if ((k = heardGroupForward(w, heard, h))) {
      p += 1; h += k;
    } else if ((k = scriptGroupForward(p, tok))) {
      p += k; h += 1;
    } else {
      return null;
    }
    cuts.push(h);
  }
  return { covered: p - pos, cuts };
}

export function followerAcceptedOverlap(pos, heard) {
  for (let j = Math.min(3, pos); j >= 1; j--) {
    for (let k = Math.min(heard.length - 1, 4 * j); k >= 1; k--) {
      const c = followerContinuation(pos - j, heard.slice(0, k));
      if (c && c.covered === j) return k;
    }
  }
  return 0;
}

export function followerUnfinished(pos, heard) {
  if (pos < 0 || pos >= spokenCount() || !heard.length) return false;
  const w = spokenWord(pos);
  const joined = heard.join('');
  if (joined.length < 3 || followerEqual(w, joined)) return false;
  return formsOf(w).some((f) => f.length > joined.length && f.startsWith(joined));
}

export function followerExpects(pos, pending) {
  if (followerContinuation(pos, pending, true)) return true;
  const carry = withoutFillers(heardBuf.slice(followerConsumedPrefix));
  if (carry.length < 1 || carry.length > 7) return false;
  return !!followerContinuation(pos, carry.concat(pending), true);
}

export function followerExactRun(pos, heard) {
  if (heard.length < 2 || pos < 0 || pos + heard.length > spokenCount()) return false;
  return heard.every((tok, i) => tok === spokenWord(pos + i).norm);
}

export function isEcho(norms) {
  const n = norms.length;
  if (n > recentMatched.length) return false;
  for (let s = 0; s + n <= recentMatched.length; s++) {
    let i = 0;
    while (i < n && recentMatched[s + i] === norms[i]) i++;
    if (i === n) return true;
  }
  return false;
}

// ---- Alignment ----
// Depth-first search backwards from (end, last heard token), at most two edits. `accept`, when
// given, is asked about every candidate record: only records it returns (possibly adjusted) can
// become the best, so a rejected high scorer never hides an acceptable shorter alignment.

export function alignFollowerEnd(heard, end, earliest, freshFrom = 0, firstUnread = -Infinity, accept = null) {
  if (!heard.length || end < earliest || end < 0 || end >= spokenCount()) return null;
  let best = null;
  const seen = new Set();
  const usable = (p, h) => p < firstUnread || h >= freshFrom;

  function offer(p, s) {
    const rec = {
      start: p + 1, pos: end, matched: s.matched, exact: s.exact, edits: s.edits,
      score: 4 * s.matched - 3 * s.edits, unreadMatched: s.unreadMatched,
      unreadCovered: s.unreadCovered, nears: s.nears, staleNears: s.staleNears,
      staleInexact: s.staleInexact,
    };
    const kept = accept ? accept(rec) : rec;
    if (kept && (!best || kept.score > best.score)) best = kept;
  }

  function matchedState(s, m) {
    return {
      matched: s.matched + 1, exact: s.exact + m.exact, edits: s.edits, gap: 0, suffix: s.suffix + 1,
      unreadMatched: s.unreadMatched + m.unreadPieces, unreadCovered: s.unreadCovered + m.unreadWords,
      nears: s.nears, staleNears: s.staleNears, staleInexact: s.staleInexact + m.staleInexact,
    };
  }

  function visit(p, h, s) {
    if (s.nears > 0) {
      const key = [p, h, s.matched, s.exact, s.edits, s.gap, s.suffix, s.unreadMatched,
        s.unreadCovered, s.nears, s.staleNears, s.staleInexact].join(',');
      if (seen.has(key)) return;
      seen.add(key);
    }
    if (s.matched > 0) offer(p, s);
    if (p < earliest || h < 0) return;
    const w = spokenWord(p);
    const tok = heard[h];
    const unread = p >= firstUnread ? 1 : 0;

    if (usable(p, h) && followerEqual(w, tok)) {
      const ex = followerExact(w, tok) ? 1 : 0;
      const stale = !ex && h < freshFrom ? 1 : 0;
      visit(p - 1, h - 1, matchedState(s, { exact: ex, unreadPieces: unread, unreadWords: unread, staleInexact: stale }));
      return;
    }
    let grouped = false;
    const hk = followerHeardGroup(w, heard, h, unread ? freshFrom : 0);
    if (hk) {
      grouped = true;
      visit(p - 1, h - hk, matchedState(s, { exact: 1, unreadPieces: unread, unreadWords: unread, staleInexact: 0 }));
    }
    if (usable(p, h)) {
      const sk = followerScriptGroup(p, tok, earliest);
      if (sk) {
        grouped = true;
        const lo = p - sk + 1;
        const unreadWords = Math.max(0, p - Math.max(lo, firstUnread) + 1);
        visit(p - sk, h - 1, matchedState(s, { exact: 1, unreadPieces: unread, unreadWords, staleInexact: 0 }));
      }
    }
    if (grouped || s.matched === 0) return;

    const m = markerAt(heard, h);
    if (m) visit(p, h - m, s);
    if (usable(p, h) && followerNear(w, tok)) {
      visit(p - 1, h - 1, Object.assign({}, s, {
        nears: s.nears + 1, staleNears: s.staleNears + (h < freshFrom ? 1 : 0),
      }));
    }
    if (s.edits >= ALIGN_MAX_EDITS) return;
    const supported = s.gap === 0 || s.suffix >= 3;
    const edited = Object.assign({}, s, { edits: s.edits + 1, gap: s.gap + 1 });
    if (supported || STOP.has(w.norm)) visit(p - 1, h, edited);
    if (supported) {
      visit(p, h - 1, edited);
      visit(p - 1, h - 1, edited);
    }
  }

  visit(end, heard.length - 1, {
    matched: 0, exact: 0, edits: 0, gap: 0, suffix: 0, unreadMatched: 0, unreadCovered: 0,
    nears: 0, staleNears: 0, staleInexact: 0,
  });
  return best;
}
