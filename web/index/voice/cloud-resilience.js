// ---- Cloud engine resilience: reconnecting, keyterm refresh, back-pressure ----
// A dropped relay socket is replaced with a fresh token after a bounded back-off; a reader far from
// where the live stream's keyterms were built gets a new stream (make before break: the old one
// keeps the audio until the new one is admitted, and stays 4 s in case it fails); a slow connection
// drops audio rather than building a backlog, and is replaced after 2 s of it.
import { micState, note } from '../page/elements.js';
import { currentIdx } from '../words/script-build.js';
import { dgLive, waNode } from './state.js';
import { setMicLabel, voiceNote } from './mic.js';
import { fallbackToBasic, voiceGen } from './engine-choice.js';
import { countPro } from './cloud-transcript.js';
import {
  closeQuietly, connectWhisperSocket, descriptorFor, detachSocket, DG_AUTH_REFUSED, DG_CLOSES_KEPT,
  DG_CONNECT_MS, DG_RECONNECTING_NOTE, dgDenied, dgGen, dgStarting, finiteOrNull, mintVoiceAuth,
  parseRelayMessage, setDgDenied, setDgFirstBlockLogged, setWaSocket, waSocket, wireSocket,
} from './cloud-engine.js';
import { mode, running } from '../session/state.js';
import { diagEvent, latStats, proStats } from '../diagnostics/session-log.js';

const MAX_RECONNECT_ATTEMPTS = 6;
export const RETRY_AFTER_CAP_MS = 60000;
const RECONNECT_BACKOFF_MAX_MS = 20000;
// A stream counts as working (and the attempt budget starts again) once it delivered a transcript
// or stayed up this long after its admission.
const DG_PROVEN_MS = 30000;
const KT_REFRESH_WORDS = 800;
const KT_MIN_INTERVAL_MS = 30000;
const KT_RATE_WAIT_MS = 300000;
const KT_ADMIT_MS = 8000;
const KT_PREV_GRACE_MS = 4000;
const KT_MAX_FAILED = 3;
const DG_QUEUE_BYTES = 24000;
const DG_PRESSURE_MS = 2000;

const DG_DROPPED_WARNING =
  'Voice tracking dropped — still retrying in the background. Scrolling is manual until it returns; you can switch Engine if you prefer.';
const DG_SLOW_WARNING = 'Voice tracking skipped audio because the connection is slow. Keep reading to resync, or click your current word.';
const DG_TOO_SLOW_WARNING = 'Voice tracking is reconnecting because the connection is too slow. Some speech was skipped.';
const DG_REAUTH_FAILED = 'Cloud voice could not be authorised. Basic voice recognition works meanwhile.';

export let dgReconnecting = false;
export let dgUnadmittedTries = 0;
export let dgRetryAfterMs = 0;
export function setDgRetryAfterMs(value) {
  dgRetryAfterMs = value;
}
let dgRetryWhy = '';
export function setDgRetryWhy(value) {
  dgRetryWhy = value;
}
let dgRetryTimer = null;
let dgProvenTimer = null;
export let ktAnchorIdx = 0;
let ktPrevAnchor = 0;
let ktLastOpenAt = 0;
let ktRotating = false;
export let ktRefreshOff = false;
let ktFailed = 0;
export const dgSidecars = new Set();
let dgPrevSocket = null;
let dgPrevTimer = null;
let dgPressureSocket = null;
let dgPressureSince = 0;

// Every cloud start begins with a clean slate; the keyterms were built around `anchor`.
export function resetCloudSession(anchor) {
  dgReconnecting = false;
  setDgDenied(false);
  dgRetryAfterMs = 0;
  dgUnadmittedTries = 0;
  dgRetryWhy = '';
  ktAnchorIdx = anchor;
  ktPrevAnchor = anchor;
  ktLastOpenAt = Date.now();
  ktRotating = false;
  ktRefreshOff = false;
  ktFailed = 0;
  dgPressureSocket = null;
  dgPressureSince = 0;
  setDgFirstBlockLogged(false);
}

// Cancels every timer and closes every sidecar (the stop's part of resilience).
export function stopCloudResilience() {
  clearTimeout(dgRetryTimer);
  dgRetryTimer = null;
  clearTimeout(dgPrevTimer);
  dgPrevTimer = null;
  dgPrevSocket = null;
  clearTimeout(dgProvenTimer);
  dgProvenTimer = null;
  for (const ws of Array.from(dgSidecars)) closeSidecar(ws);
  dgSidecars.clear();
  dgReconnecting = false;
}

function cloudSessionLive() {
  return running && mode === 'voice' && dgLive;
}

function reconnectOwned(gen) {
  return gen === voiceGen && dgGen === gen && cloudSessionLive();
}

function refreshLive(gen) {
  return reconnectOwned(gen) && !dgDenied && !dgReconnecting;
}

// The relay admitted the live stream; its attempts are forgiven once it proves itself.
export function onStreamAdmitted(ws) {
  ws._admitted = true;
  clearTimeout(dgProvenTimer);
  dgProvenTimer = setTimeout(() => {
    dgProvenTimer = null;
    if (ws === waSocket && !ws._retired && ws.readyState === WebSocket.OPEN) streamProven(ws);
  }, DG_PROVEN_MS);
}

export function streamProven(ws) {
  if (ws._proven) return;
  ws._proven = true;
  dgUnadmittedTries = 0;
  dgRetryWhy = '';
}

function closeSidecar(ws) {
  if (!ws) return;
  dgSidecars.delete(ws);
  const abort = ws._abortWait;
  detachSocket(ws);
  ws._retired = true;
  closeQuietly(ws);
  if (abort) abort();
}

export function onLiveClose(ws, ev) {
  handleLiveClose(ws, ev.code, ev.reason || '', !!ev.wasClean);
}

function handleLiveClose(ws, code, reason, clean) {
  if (ws !== waSocket || dgDenied || !(dgStarting || dgLive)) return;
  const rec = { at: Date.now(), code, reason: reason || '', clean: !!clean, live: cloudSessionLive() };
  if (proStats) {
    proStats.closes.push(rec);
    if (proStats.closes.length > DG_CLOSES_KEPT) proStats.closes.splice(0, proStats.closes.length - DG_CLOSES_KEPT);
    proStats.lastClose = rec;
  }
  diagEvent('pro-close', rec);
  if (!(cloudSessionLive() && waNode)) return;
  if (revertRefresh('closed ' + code)) return;
  if (dgReconnecting) return;
  dgReconnecting = true;
  if (micState) micState.classList.add('reconnecting');
  const gen = dgGen;
  if (dgRetryAfterMs > 0 || dgUnadmittedTries >= MAX_RECONNECT_ATTEMPTS) queueReconnect(gen);
  else reconnectAttempt(gen);
}

// Ends the loop of start `gen`; a loop left over from an earlier session touches nothing.
function endReconnect(gen) {
  if (gen !== dgGen) return;
  dgReconnecting = false;
  clearTimeout(dgRetryTimer);
  dgRetryTimer = null;
}

function queueReconnect(gen) {
  if (!reconnectOwned(gen)) return endReconnect(gen);
  if (dgUnadmittedTries >= MAX_RECONNECT_ATTEMPTS) {
    endReconnect(gen);
    const why = dgRetryWhy ? ' (' + dgRetryWhy + ')' : '';
    fallbackToBasic(
      'Cloud voice could not reconnect after six attempts' + why +
        '. Basic voice recognition works meanwhile; press Pause, then Listen to try cloud voice again.',
      gen,
    );
    return undefined;
  }
  const backoff = Math.min(RECONNECT_BACKOFF_MAX_MS, 500 * 2 ** Math.min(dgUnadmittedTries, 6));
  const wait = Math.min(RETRY_AFTER_CAP_MS, Math.max(backoff, dgRetryAfterMs));
  dgRetryAfterMs = 0;
  clearTimeout(dgRetryTimer);
  dgRetryTimer = setTimeout(() => {
    dgRetryTimer = null;
    reconnectAttempt(gen);
  }, wait);
  return undefined;
}

async function reconnectAttempt(gen) {
  if (!reconnectOwned(gen)) return endReconnect(gen);
  dgUnadmittedTries += 1;
  countPro('reconnectAttempts');
  const attempt = dgUnadmittedTries;
  diagEvent('pro-reconnect-attempt', { attempt });
  setMicLabel('reconnecting… (' + attempt + ')');
  if (attempt >= 4) voiceNote(DG_DROPPED_WARNING, true);

  const auth = await mintVoiceAuth();
  if (!reconnectOwned(gen)) return endReconnect(gen);
  if (auth.fatal && !auth.transient) {
    endReconnect(gen);
    setDgDenied(true);
    fallbackToBasic(auth.message || DG_REAUTH_FAILED, gen);
    return undefined;
  }
  if (auth.fatal) {
    voiceNote(DG_RECONNECTING_NOTE, true);
    return queueReconnect(gen);
  }
  const desc = descriptorFor(auth);
  if (!desc) return queueReconnect(gen);
  const anchor = currentIdx;
  const ws = await connectWhisperSocket(desc, DG_CONNECT_MS);
  if (!reconnectOwned(gen)) {
    if (ws) {
      detachSocket(ws);
      closeQuietly(ws);
    }
    return endReconnect(gen);
  }
  if (!ws) return queueReconnect(gen);

  ktAnchorIdx = anchor;
  ktLastOpenAt = Date.now();
  const old = waSocket;
  setWaSocket(ws);
  if (old && old !== ws) {
    detachSocket(old);
    closeQuietly(old);
  }
  wireSocket(ws);
  if (dgDenied) {
    endReconnect(gen);
    if (dgLive) fallbackToBasic(note ? note.textContent : DG_AUTH_REFUSED, gen);
    return undefined;
  }
  if (ws._closeInfo) return queueReconnect(gen);

  endReconnect(gen);
  countPro('opens');
  countPro('reconnected');
  diagEvent('pro-reconnected', { attempts: attempt });
  if (micState) {
    micState.classList.add('listening');
    micState.classList.remove('reconnecting');
  }
  setMicLabel('on air · orvalyn pro');
  voiceNote('', false);
  return undefined;
}

// ---- Keyterm refresh ----

function countFailedRefresh() {
  ktFailed += 1;
  if (ktFailed >= KT_MAX_FAILED && !ktRefreshOff) {
    ktRefreshOff = true;
    diagEvent('pro-rotate-off', { failed: ktFailed });
  }
}

function refreshFailed(why) {
  ktLastOpenAt = Date.now();
  countPro('refreshRejected');
  diagEvent('pro-rotate-rejected', { why });
  countFailedRefresh();
}

export function refreshContext() {
  const gen = dgGen;
  if (ktRotating || ktRefreshOff || !refreshLive(gen)) return;
  if (currentIdx - ktAnchorIdx < KT_REFRESH_WORDS || Date.now() - ktLastOpenAt < KT_MIN_INTERVAL_MS) return;
  ktRotating = true;
  runRefresh(gen)
    .catch(() => {})
    .finally(() => {
      if (gen === dgGen) ktRotating = false;
    });
}

async function runRefresh(gen) {
  let replacement = null;
  let switched = false;
  try {
    const auth = await mintVoiceAuth();
    if (!refreshLive(gen)) return;
    if (auth.fatal) {
      if (auth.rateLimited) {
        ktLastOpenAt = Date.now() + KT_RATE_WAIT_MS - KT_MIN_INTERVAL_MS;
        diagEvent('pro-rotate-rejected', { why: 'mint 429' });
        return;
      }
      refreshFailed('mint refused');
      if (!auth.transient && !ktRefreshOff) {
        ktRefreshOff = true;
        diagEvent('pro-rotate-off', { why: 'mint' });
      }
      return;
    }
    const anchor = currentIdx;
    const desc = descriptorFor(auth);
    replacement = desc ? await connectWhisperSocket(desc, DG_CONNECT_MS) : null;
    if (!replacement) {
      if (refreshLive(gen)) refreshFailed('unreachable');
      return;
    }
    if (!refreshLive(gen)) return;
    dgSidecars.add(replacement);
    const admission = await awaitAdmission(replacement);
    if (!refreshLive(gen) || !dgSidecars.has(replacement)) return;
    if (!admission.ok) {
      refreshFailed(admission.why);
      return;
    }
    switchToReplacement(replacement, anchor);
    switched = true;
  } finally {
    if (replacement && !switched) closeSidecar(replacement);
  }
}

function switchToReplacement(replacement, anchor) {
  ktFailed = 0;
  dgSidecars.delete(replacement);
  const old = waSocket;
  ktPrevAnchor = ktAnchorIdx;
  ktAnchorIdx = anchor;
  ktLastOpenAt = Date.now();
  replacement._switchedAt = Date.now();
  setWaSocket(replacement);
  dgPressureSocket = null;
  if (old) {
    // The old stream's close must not start a reconnect, nor its late results move the reader.
    detachSocket(old);
    if (dgPrevSocket && dgPrevSocket !== old) closeSidecar(dgPrevSocket);
    clearTimeout(dgPrevTimer);
    dgPrevSocket = old;
    dgSidecars.add(old);
    dgPrevTimer = setTimeout(() => {
      dgPrevTimer = null;
      const prev = dgPrevSocket;
      dgPrevSocket = null;
      closeSidecar(prev);
    }, KT_PREV_GRACE_MS);
  }
  countPro('opens');
  countPro('rotations');
  if (proStats) proStats.lastRotationAt = currentIdx;
  diagEvent('pro-rotate', { at: currentIdx });
  if (latStats.on) latStats.rotations.push({ at: currentIdx, t: performance.now() });
  wireSocket(replacement);
  const closed = replacement._closeInfo;
  if (closed && waSocket === replacement) handleLiveClose(replacement, closed.code, closed.reason, closed.clean);
}

// Resolves {ok, why} once the relay admitted or refused the replacement, or after KT_ADMIT_MS.
// The socket keeps buffering until it is attached, so attaching replays everything.
function awaitAdmission(ws) {
  return new Promise((resolve) => {
    let seen = 0;
    let settled = false;
    let timer = null;
    const finish = (ok, why) => {
      if (settled) return;
      settled = true;
      clearTimeout(timer);
      ws._notify = null;
      ws._abortWait = null;
      resolve({ ok, why });
    };
    const scan = () => {
      const list = ws._early || [];
      for (; seen < list.length && !settled; seen++) {
        const msg = parseRelayMessage(list[seen]);
        if (!msg) continue;
        if (msg.type === 'kv_denied') finish(false, 'denied ' + finiteOrNull(msg.code));
        else if (msg.type === 'kv_status') finish(true, 'status');
      }
      if (!settled && ws._closeInfo) finish(false, 'closed ' + ws._closeInfo.code);
    };
    ws._notify = scan;
    ws._abortWait = () => finish(false, 'stopped');
    timer = setTimeout(() => finish(false, 'no admission'), KT_ADMIT_MS);
    scan();
  });
}

// Goes back to the previous stream when its replacement failed within the grace; true when it did.
export function revertRefresh(why) {
  const failed = waSocket;
  const prev = dgPrevSocket;
  if (!failed || !failed._switchedAt || Date.now() - failed._switchedAt > KT_PREV_GRACE_MS) return false;
  if (!prev || prev.readyState !== WebSocket.OPEN) return false;
  clearTimeout(dgPrevTimer);
  dgPrevTimer = null;
  dgPrevSocket = null;
  dgSidecars.delete(prev);
  setWaSocket(prev);
  dgPressureSocket = null;
  prev._early = [];
  prev._closeInfo = null;
  if (prev._lat) prev._lat.comparable = false;
  wireSocket(prev);
  detachSocket(failed);
  failed._retired = true;
  closeQuietly(failed);
  countPro('refreshReverted');
  diagEvent('pro-rotate-reverted', { why });
  ktAnchorIdx = ktPrevAnchor;
  ktLastOpenAt = Date.now();
  countFailedRefresh();
  if (micState) {
    micState.classList.add('listening');
    micState.classList.remove('reconnecting');
  }
  return true;
}

// ---- Back-pressure: true when the frame may be sent ----

export function applyBackpressure(ws, length) {
  if (ws !== dgPressureSocket) {
    dgPressureSocket = ws;
    dgPressureSince = 0;
  }
  const buffered = ws.bufferedAmount || 0;
  if (buffered + length <= DG_QUEUE_BYTES) {
    dgPressureSince = 0;
    return true;
  }
  countPro('backpressureDrops');
  if (latStats.on) latStats.backpressureDrops += 1;
  const now = Date.now();
  if (!dgPressureSince) {
    dgPressureSince = now;
    diagEvent('pro-network-pressure', { buffered });
    voiceNote(DG_SLOW_WARNING, true);
  } else if (now - dgPressureSince >= DG_PRESSURE_MS) {
    countPro('backpressureReconnects');
    diagEvent('pro-network-reconnect', { buffered });
    voiceNote(DG_TOO_SLOW_WARNING, true);
    ws._retired = true;
    detachSocket(ws);
    closeQuietly(ws, 1000, 'network backlog');
    dgPressureSocket = null;
    dgPressureSince = 0;
    handleLiveClose(ws, 1000, 'network backlog', false);
  }
  return false;
}
