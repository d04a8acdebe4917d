// ---- Follower evidence: recovery state, snapshots, the finish flag ----
import { currentIdx, words } from '../words/script-build.js';
import { followerConsumedPrefix, heardBuf, isFiller, refillShared, setFollowerConsumedPrefix } from './matcher.js';
import { followerCandidate, followerHint } from './recovery.js';
import { followerHost } from './follower-page.js';

export const RECOVER_RUN = 5;
export const RECOVER_CONFIRM = 12;
export const RECOVER_DELIVERIES = 3;
export const RECOVER_MAX_WPS = 5;
export const RECOVER_MAX_MISSES = 2;
export const RECOVER_OFFER_MS = 20000;
export const RECOVER_BUF = 24;
export const RECOVER_EDITS = 2;

export let followerEvidenceEpoch = 0;
export let recoverBuf = [];
export function setRecoverBuf(value) {
  recoverBuf = value;
}          // last heard tokens offered to recovery, fillers removed
export let recoverCandidate = null;
export function setRecoverCandidate(value) {
  recoverCandidate = value;
}  // {start, pos, matched, ambiguous, deliveries, misses, at}
export let recoverOffer = null;
export function setRecoverOffer(value) {
  recoverOffer = value;
}      // {pos, at}: a dropped candidate, kept for a manual jump
export let recoverAnchorAt = 0;
export function setRecoverAnchorAt(value) {
  recoverAnchorAt = value;
}      // when the follower last had its place (0: the next delivery sets it)
let followerFinish = null;    // {script, index}

function evidenceCopy(rec) { return rec ? Object.assign({}, rec) : null; }

export function snapshotFollowerEvidence() {
  return {
    epoch: followerEvidenceEpoch,
    script: words,
    idx: currentIdx,
    heard: heardBuf.slice(),
    consumed: followerConsumedPrefix,
    recovery: recoverBuf.slice(),
    candidate: evidenceCopy(recoverCandidate),
    offer: evidenceCopy(recoverOffer),
    anchor: recoverAnchorAt,
  };
}

export function restoreRejectedFollowerEvidence(snap) {
  if (!snap || snap.epoch !== followerEvidenceEpoch || snap.script !== words || snap.idx !== currentIdx) {
    return false;
  }
  refillShared(heardBuf, snap.heard);
  setFollowerConsumedPrefix(snap.consumed);
  recoverBuf = snap.recovery.slice();
  recoverCandidate = evidenceCopy(snap.candidate);
  recoverOffer = evidenceCopy(snap.offer);
  recoverAnchorAt = snap.anchor;
  followerHint(followerCandidate());
  return true;
}

// The recogniser took back the last words it gave (`tokens`, in the order heard). Those the reader
// has not spent leave the heard words and the recovery's words, so that what it hears in their place
// follows the words before them instead of a word that was never said ("three hundred hundred
// eighty" for "three hundred eighty").
export function followerTakeBack(tokens) {
  let h = heardBuf.length;
  let r = recoverBuf.length;
  for (let k = tokens.length - 1; k >= 0; k--) {
    const tok = tokens[k];
    if (!tok) continue;
    if (h <= followerConsumedPrefix || heardBuf[h - 1] !== tok) break;
    h--;
    if (!isFiller(tok) && r > 0 && recoverBuf[r - 1] === tok) r--;
  }
  heardBuf.length = h;
  recoverBuf = recoverBuf.slice(0, r);
}

export function followerFinished() {
  return !!followerFinish && followerFinish.script === words && followerFinish.index === currentIdx;
}
export function markFollowerFinished() { followerFinish = { script: words, index: currentIdx }; }
export function clearFollowerFinish() { followerFinish = null; }
export function highlightIdx() { return followerFinished() ? words.length : currentIdx; }

export function resetFollowerRecovery(anchor = followerHost.now()) {
  followerEvidenceEpoch++;
  recoverBuf = [];
  recoverCandidate = null;
  recoverOffer = null;
  recoverAnchorAt = anchor;
  followerHint(null);
}

// A strong match near the reader: the follower has its place again.
export function clearLostPosition(now) {
  recoverBuf = [];
  recoverCandidate = null;
  recoverOffer = null;
  recoverAnchorAt = now;
  followerHint(null);
}
