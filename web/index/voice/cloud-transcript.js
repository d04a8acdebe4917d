// ---- Cloud transcripts: the relay's revisable hypotheses become words for the matcher ----
// One transcript state per relay socket. No word is delivered twice, a revision that moves earlier
// words loses no fresh one, words the reader rejected are offered again once corrected (only while
// the reader has not moved), and the tracking mode decides how early a provisional word may move
// the reader. What was delivered is not what was accepted: the matcher's evidence snapshots tell.
import { settings } from '../page/settings.js';
import { norm } from '../words/normalise.js';
import { wordsEqual } from '../words/equality.js';
import { currentIdx, spkPosAtOrAfter, words } from '../words/script-build.js';
import {
  alignFollowerEnd, followerAcceptedOverlap, followerConsumedPrefix, followerContinuation, followerExactRun,
  followerExpects, heardBuf, spokenCount, spokenWord, TAIL, withoutFillers,
} from '../matcher/matcher.js';
import { advanceWith } from '../matcher/advance.js';
import {
  followerEvidenceEpoch, restoreRejectedFollowerEvidence, snapshotFollowerEvidence,
} from '../matcher/follower-evidence.js';
import { refreshContext } from './cloud-resilience.js';
import { proStats } from '../diagnostics/session-log.js';

const PRO_CONFIDENCE_HOLD = 0.6;
const REVISION_CELLS_MAX = 65536;
const FINAL_EPSILON_S = 0.001;

export function newTranscriptState() {
  return {
    consumed: 0,
    previous: [],
    stableReady: 0,
    finalEnd: -1,
    checkpoint: null,
    checkpointBoundary: 0,
    checkpointTokens: [],
    checkpointTimes: null,
    partialFinal: null,
  };
}

export function resetTurn(st) {
  st.consumed = 0;
  st.previous = [];
  st.stableReady = 0;
  st.checkpoint = null;
  st.checkpointTimes = null;
}

function snapshotValid(snap) {
  return !!snap && snap.epoch === followerEvidenceEpoch && snap.script === words && snap.idx === currentIdx;
}

// The tracking mode in use; anything unknown waits for stable words.
export function proTrackingMode() {
  const mode = settings.proMode;
  return mode === 'instant' || mode === 'quick' ? mode : 'thinking';
}

// Canonical forms of transcript words: successive hypotheses repeat most of their words.
const TOKEN_MEMO = new Map();
const TOKEN_MEMO_MAX = 4096;

function normMemo(w) {
  let t = TOKEN_MEMO.get(w);
  if (t === undefined) {
    if (TOKEN_MEMO.size >= TOKEN_MEMO_MAX) TOKEN_MEMO.clear();
    t = norm(w);
    TOKEN_MEMO.set(w, t);
  }
  return t;
}

function transcriptTokens(text) {
  return String(text || '')
    .split(/\s+/)
    .map((w) => (w ? normMemo(w) : ''))
    .filter(Boolean);
}

// [start, end] per token when the alternative's word times can be trusted, else null.
function trustedTimes(alt, tokens) {
  const list = alt && Array.isArray(alt.words) ? alt.words : null;
  if (!list || !tokens.length || list.length !== tokens.length) return null;
  const out = [];
  let lastStart = -Infinity;
  for (let i = 0; i < list.length; i++) {
    const w = list[i] || {};
    const text = typeof w.word === 'string' && w.word ? w.word : typeof w.punctuated_word === 'string' ? w.punctuated_word : '';
    if (text !== tokens[i] && normMemo(text) !== tokens[i]) return null;
    const { start, end } = w;
    if (!Number.isFinite(start) || !Number.isFinite(end) || !(end > start) || start < lastStart) return null;
    lastStart = start;
    out.push([start, end]);
  }
  return out;
}

function sameTimes(a, b, count) {
  for (let i = 0; i < count; i++) if (a[i][0] !== b[i][0] || a[i][1] !== b[i][1]) return false;
  return true;
}

function sameTokens(a, b, count) {
  for (let i = 0; i < count; i++) if (a[i] !== b[i]) return false;
  return true;
}

// Maps the consumed boundary of the earlier hypothesis onto the current one: a count of current tokens.
function revisedBoundary(prev, cur, consumed, accepted = false) {
  const done = Math.min(consumed | 0, prev.length);
  if (done <= 0 || !prev.length) return 0;
  const same = (a, b) => a === b || (accepted && wordsEqual(a, b));
  if (done <= cur.length) {
    let i = 0;
    while (i < done && same(prev[i], cur[i])) i++;
    if (i === done) return done;
  }
  if (prev.length * cur.length > REVISION_CELLS_MAX) return cur.length;
  if (accepted && done <= cur.length) {
    for (let off = 1; off + done <= cur.length; off++) {
      let i = 0;
      while (i < done && same(prev[i], cur[off + i])) i++;
      if (i === done) return off + done;
    }
  }
  return alignedBoundary(prev, cur, done);
}

// Edit-distance alignment (insert or delete 1, substitute 2) traced back from the ends.
function alignedBoundary(prev, cur, done) {
  const m = prev.length;
  const n = cur.length;
  const w = n + 1;
  const d = new Uint16Array((m + 1) * w);
  for (let j = 0; j <= n; j++) d[j] = j;
  for (let i = 1; i <= m; i++) {
    d[i * w] = i;
    for (let j = 1; j <= n; j++) {
      const diag = d[(i - 1) * w + j - 1] + (prev[i - 1] === cur[j - 1] ? 0 : 2);
      d[i * w + j] = Math.min(diag, d[(i - 1) * w + j] + 1, d[i * w + j - 1] + 1);
    }
  }
  let best = 0;
  let i = m;
  let j = n;
  while (i > 0 || j > 0) {
    const here = d[i * w + j];
    if (i > 0 && j > 0 && here === d[(i - 1) * w + j - 1] + (prev[i - 1] === cur[j - 1] ? 0 : 2)) {
      if (i <= done) best = Math.max(best, j);
      i -= 1;
      j -= 1;
    } else if (i > 0 && here === d[(i - 1) * w + j] + 1) {
      i -= 1;
    } else {
      if (i < done) best = Math.max(best, j);
      j -= 1;
    }
  }
  return best;
}

// The suffix after a short final continues the accepted audio: script words from `pos`, in time order.
function continuesAccepted(pos, tokens, times, from) {
  const suffix = tokens.length - from;
  if (suffix > TAIL) return false;
  for (let k = 0; k < suffix; k++) {
    const p = pos + k;
    if (p >= spokenCount() || spokenWord(p).norm !== tokens[from + k]) return false;
    if (from + k > 0 && times[from + k][0] < times[from + k - 1][1]) return false;
  }
  return true;
}

// Two exact fresh words may bridge one recognition error at the reading position.
function quickProbeAligns(probe, pos) {
  const stop = Math.min(spokenCount(), pos + probe.length + 1);
  for (let end = pos + 1; end < stop; end++) {
    const r = alignFollowerEnd(probe, end, pos, 0, pos);
    if (!r || r.start > pos + 1 || r.edits > 1 || r.unreadMatched < 2 || r.exact !== r.matched) continue;
    if (end - pos + 1 - r.unreadCovered > 1 || r.matched < probe.length - 1) continue;
    return true;
  }
  return false;
}

function checkpointTimesOf(times, count) {
  if (!times || count > times.length) return null;
  for (let i = 0; i < count; i++) {
    if (times[i][0] < 0 || (i > 0 && times[i][0] < times[i - 1][1])) return null;
  }
  return times.slice(0, count);
}

// Heard words to the matcher (one place, so a test can watch what is delivered).
function deliverCloudWords(list, fast) {
  return advanceWith(list, fast);
}

export function countPro(name) {
  if (proStats) proStats[name] = (proStats[name] || 0) + 1;
}

// One "Results" message of a live relay socket whose transcript state is `st`.
export function handleCloudResult(st, msg) {
  const alt = msg && msg.channel && Array.isArray(msg.channel.alternatives) ? msg.channel.alternatives[0] : null;
  const transcript = alt && typeof alt.transcript === 'string' ? alt.transcript : '';
  const isFinal = !!(msg && msg.is_final === true);
  if (!transcript.trim()) {
    if (isFinal) {
      resetTurn(st);
      st.partialFinal = null;
    }
    return;
  }
  const mode = proTrackingMode();
  const fast = mode !== 'thinking';
  if (proStats) {
    countPro('results');
    proStats.lastResultAt = Date.now();
    proStats.trackingMode = mode;
  }
  const tokens = transcriptTokens(transcript);
  const n = tokens.length;
  const times = trustedTimes(alt, tokens);
  const end = times ? times[n - 1][1] : null;
  const partial = st.partialFinal;
  st.partialFinal = null;

  // Audio a final already closed.
  if (end !== null && end <= st.finalEnd + FINAL_EPSILON_S) return;

  // A short final over words already accepted at these exact spans: not offered again.
  const cb = st.checkpointBoundary;
  if (
    isFinal && times && snapshotValid(st.checkpoint) && st.checkpointTimes && st.checkpointTimes.length === cb &&
    n < cb && sameTokens(tokens, st.checkpointTokens, n) && sameTimes(times, st.checkpointTimes, n)
  ) {
    st.partialFinal = { checkpoint: st.checkpoint, tokens: st.checkpointTokens.slice(0, cb), times: st.checkpointTimes };
    resetTurn(st);
    st.finalEnd = end;
    return;
  }

  const pos = spkPosAtOrAfter(currentIdx);
  // A continuation of such a short final resumes its turn.
  if (partial && times && snapshotValid(partial.checkpoint)) {
    const k = partial.tokens.length;
    if (
      n >= k && sameTokens(tokens, partial.tokens, k) && sameTimes(times, partial.times, k) &&
      continuesAccepted(pos, tokens, times, k)
    ) {
      st.previous = partial.tokens.slice();
      st.consumed = k;
      st.stableReady = k;
      st.checkpoint = partial.checkpoint;
      st.checkpointBoundary = k;
      st.checkpointTokens = partial.tokens.slice();
      st.checkpointTimes = partial.times;
    }
  }

  // Stability: words kept by a different later hypothesis; a repeated frame confirms nothing.
  const prev = st.previous;
  let common = 0;
  while (common < prev.length && common < n && prev[common] === tokens[common]) common++;
  if (prev.length !== n || common < n) st.stableReady = Math.min(common, Math.max(0, n - 1));
  let ready = isFinal || fast ? n : st.stableReady;

  let boundary = revisedBoundary(prev, tokens, st.consumed);
  const valid = snapshotValid(st.checkpoint);
  const acceptedMap = valid ? revisedBoundary(st.checkpointTokens, tokens, st.checkpointBoundary, true) : 0;
  boundary = Math.max(boundary, acceptedMap);

  // A revision of accepted words: fresh speech may hide behind the reader's last accepted words.
  if (fast && n) {
    const cbNow = st.checkpointBoundary;
    const revised =
      !!st.checkpoint && cbNow > 0 && tokens.slice(0, cbNow).join(' ') !== st.checkpointTokens.slice(0, cbNow).join(' ');
    if (revised) {
      const overlap = followerAcceptedOverlap(pos, tokens);
      if (overlap > 0 && overlap < boundary && followerContinuation(pos, tokens.slice(overlap, boundary))) boundary = overlap;
      else boundary = Math.max(boundary, overlap);
    }
  }

  const prefixHolds = () => boundary === 0 || (!!st.checkpoint && boundary <= st.checkpointBoundary);
  const exactRun = fast && !isFinal && prefixHolds() && followerExactRun(pos, withoutFillers(tokens.slice(boundary)));

  // Confidence holds.
  if (!isFinal && mode !== 'instant') {
    if (Number.isFinite(alt.confidence) && alt.confidence < PRO_CONFIDENCE_HOLD) {
      ready = 0;
    } else if (!exactRun && Array.isArray(alt.words) && alt.words.length === n) {
      for (let i = acceptedMap; i < n; i++) {
        const c = alt.words[i] && alt.words[i].confidence;
        if (Number.isFinite(c) && c < PRO_CONFIDENCE_HOLD) {
          ready = Math.min(ready, i);
          break;
        }
      }
    }
  }

  // A correction inside delivered words, while the reader stands still: offer them again.
  if (common < st.consumed && restoreRejectedFollowerEvidence(st.checkpoint)) {
    boundary = acceptedMap;
    st.consumed = boundary;
    countPro('correctedRetries');
  }

  // Words a final already closed are never fresh.
  if (times && st.finalEnd >= 0) {
    let closed = 0;
    while (closed < n && times[closed][1] <= st.finalEnd + FINAL_EPSILON_S) closed++;
    boundary = Math.max(boundary, closed);
  }

  let early = false;
  if (mode === 'quick' && !isFinal && ready >= n) {
    const pending = withoutFillers(tokens.slice(boundary));
    let expected = prefixHolds() && pending.length > 0 && followerExpects(pos, pending);
    if (!expected) {
      const validNow = snapshotValid(st.checkpoint);
      const retryFrom = validNow ? Math.min(boundary, acceptedMap) : boundary;
      const probe = withoutFillers(tokens.slice(retryFrom));
      if ((prefixHolds() || validNow) && probe.length >= 2 && probe.length <= TAIL) {
        if (followerContinuation(pos, probe) || quickProbeAligns(probe, pos)) {
          expected = true;
          if (retryFrom < boundary && restoreRejectedFollowerEvidence(st.checkpoint)) boundary = retryFrom;
        }
      }
    }
    if (!expected) ready = Math.min(ready, n - 1);
    else early = ready >= n && n > boundary;
  }

  let fresh = ready > boundary ? tokens.slice(boundary, ready) : [];
  if (fresh.length && !st.checkpoint) {
    st.checkpoint = snapshotFollowerEvidence();
    st.checkpointBoundary = boundary;
    st.checkpointTokens = tokens.slice();
  }
  st.consumed = Math.max(boundary, ready);
  st.previous = tokens;

  const idxBefore = currentIdx;
  const extra = early ? snapshotFollowerEvidence() : null;
  let rec = fresh.length ? deliverCloudWords(fresh, fast) : undefined;
  if (early && currentIdx === idxBefore && restoreRejectedFollowerEvidence(extra)) {
    fresh = fresh.slice(0, -1);
    rec = fresh.length ? deliverCloudWords(fresh, true) : undefined;
    ready -= 1;
    st.consumed -= 1;
  } else if (early && currentIdx !== idxBefore && rec && rec.accepted < fresh.length && heardBuf.length <= followerConsumedPrefix) {
    st.consumed = boundary + rec.accepted;
  }

  if (currentIdx !== idxBefore) {
    countPro('confirmedUpdates');
    if (proStats) proStats.lastProgressAt = Date.now();
    const count = boundary + (rec ? rec.accepted : fresh.length);
    st.checkpoint = snapshotFollowerEvidence();
    st.checkpointBoundary = count;
    st.checkpointTokens = tokens.slice();
    st.checkpointTimes = checkpointTimesOf(times, count);
  } else {
    countPro('heldUpdates');
  }

  if (isFinal) {
    resetTurn(st);
    if (end !== null) st.finalEnd = end;
  }
  refreshContext();
}
