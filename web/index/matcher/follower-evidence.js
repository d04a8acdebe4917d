// ---- Follower evidence: recovery state, snapshots, the finish flag ----

const RECOVER_RUN = 5;
const RECOVER_CONFIRM = 12;
const RECOVER_DELIVERIES = 3;
const RECOVER_MAX_WPS = 5;
const RECOVER_MAX_MISSES = 2;
const RECOVER_OFFER_MS = 20000;
const RECOVER_BUF = 24;
const RECOVER_EDITS = 2;

let followerEvidenceEpoch = 0;
let recoverBuf = [];          // last heard tokens offered to recovery, fillers removed
let recoverCandidate = null;  // {start, pos, matched, ambiguous, deliveries, misses, at}
let recoverOffer = null;      // {pos, at}: a dropped candidate, kept for a manual jump
let recoverAnchorAt = 0;      // when the follower last had its place (0: the next delivery sets it)
let followerFinish = null;    // {script, index}

function evidenceCopy(rec) { return rec ? Object.assign({}, rec) : null; }

function snapshotFollowerEvidence() {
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

function restoreRejectedFollowerEvidence(snap) {
  if (!snap || snap.epoch !== followerEvidenceEpoch || snap.script !== words || snap.idx !== currentIdx) {
    return false;
  }
  refillShared(heardBuf, snap.heard);
  followerConsumedPrefix = snap.consumed;
  recoverBuf = snap.recovery.slice();
  recoverCandidate = evidenceCopy(snap.candidate);
  recoverOffer = evidenceCopy(snap.offer);
  recoverAnchorAt = snap.anchor;
  followerHint(followerCandidate());
  return true;
}

function followerFinished() {
  return !!followerFinish && followerFinish.script === words && followerFinish.index === currentIdx;
}
function markFollowerFinished() { followerFinish = { script: words, index: currentIdx }; }
function clearFollowerFinish() { followerFinish = null; }
function highlightIdx() { return followerFinished() ? words.length : currentIdx; }

function resetFollowerRecovery(anchor = followerHost.now()) {
  followerEvidenceEpoch++;
  recoverBuf = [];
  recoverCandidate = null;
  recoverOffer = null;
  recoverAnchorAt = anchor;
  followerHint(null);
}

// A strong match near the reader: the follower has its place again.
function clearLostPosition(now) {
  recoverBuf = [];
  recoverCandidate = null;
  recoverOffer = null;
  recoverAnchorAt = now;
  followerHint(null);
}
