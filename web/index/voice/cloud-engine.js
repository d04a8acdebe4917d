// ---- Cloud engine "Orvalyn Pro": the voice credential, the relay socket, its messages, start and stop ----
// The microphone streams to the speech relay over a WebSocket: a short-lived token from the web
// service authenticates each connection (as a subprotocol, never in the address), the first frame
// carries the keyterms, then one Base64 text frame per captured block. Only the live socket
// (`waSocket`) counts; messages of a replaced, retired or refused socket are dropped.
import { micState, note } from '../page/elements.js';
import { store } from '../page/store.js';
import { settings } from '../page/settings.js';
import { currentIdx } from '../words/script-build.js';
import { dgLive, setDgLive } from './state.js';
import { acquireSharedMic, micOpen, setMicLabel, showMicFailure, voiceNote } from './mic.js';
import {
  CAPTURE_FAILED_TEXT, downsampleTo16k, floatToInt16, startAudioCapture, stopAudioCapture, waCtx,
} from './capture.js';
import { announce, setGoLabel } from './basic-engine.js';
import {
  fallbackToBasic, setEngineBadge, voiceGen, voiceNoticeAcked, voiceNoticeRefused,
} from './engine-choice.js';
import { buildContextVocab } from './cloud-keyterms.js';
import {
  countPro, handleCloudResult, newTranscriptState, proTrackingMode, resetTurn,
} from './cloud-transcript.js';
import {
  applyBackpressure, dgRetryAfterMs, onLiveClose, onStreamAdmitted, resetCloudSession, RETRY_AFTER_CAP_MS,
  revertRefresh, setDgRetryAfterMs, setDgRetryWhy, stopCloudResilience, streamProven,
} from './cloud-resilience.js';
import { setRunning, setStartedAt } from '../session/state.js';
import { diagEvent, latStats, proStats, setProStats } from '../diagnostics/session-log.js';

const VOICE_TOKEN_PATH = '/api/voice-token';
const VOICE_TOKEN_DEADLINE_MS = 10000;
export const DG_CONNECT_MS = 5000;
const DG_PROTOCOL = 'scrollvane.v1';
const DG_TOKEN_PROTOCOL = 'sv-token.';
// A subprotocol is an HTTP token: a credential with other characters could never be sent.
const DG_PROTOCOL_TOKEN_RE = /^[!#$%&'*+\-.^_`|~0-9A-Za-z]+$/;
export const DG_CLOSES_KEPT = 60;
const DG_REASON_MAX = 160;

const MINT_SIGNED_OUT = 'Orvalyn Pro needs a signed-in account. Sign in again to use it.';
const MINT_UNCONFIRMED =
  'Confirm your email to use Orvalyn Pro — check your inbox for the link. Basic voice recognition works meanwhile.';
const MINT_RATE_LIMITED =
  'Too many voice sessions started just now — wait a minute, then press Listen again. Basic voice recognition works meanwhile.';
const MINT_UNREACHABLE =
  'Orvalyn Pro could not reach the account service. Check your connection and try again. Basic voice recognition works meanwhile.';
export const DG_AUTH_REFUSED = 'Voice tracking could not be authorised. Sign in again to use Orvalyn Pro.';
export const DG_RECONNECTING_NOTE = 'Voice tracking is reconnecting — keep going, scrolling continues.';
export const DG_UNAVAILABLE = 'Orvalyn Pro is unavailable.';
const DG_NOT_SET_UP = 'Orvalyn Pro is not set up in this build.';

// The live socket, and the state of the current cloud start: the start's generation, still
// building the capture graph, refused for good, the reason a failed start wrote (empty: none).
export let waSocket = null;
export function setWaSocket(value) {
  waSocket = value;
}
export let dgGen = -1;
export let dgStarting = false;
export let dgDenied = false;
export function setDgDenied(value) {
  dgDenied = value;
}
export let dgStartReason = '';
// The failed start could not open the microphone (its failure is shown already).
export let dgMicFailed = false;
let dgFirstBlockLogged = false;
export function setDgFirstBlockLogged(value) {
  dgFirstBlockLogged = value;
}
// Latency probe: streams numbered across the page's life.
let dgStreamCount = 0;

// The relay is set up when an address other than the build's placeholder is in force.
export function cloudVoiceConfigured() {
  const url = String(settings.deepgramUrl || '').trim();
  const placeholder =
    typeof BUILD_SETTINGS !== 'undefined' ? BUILD_SETTINGS.voicePlaceholder : 'wss://voice.scrollvane.example/v1/listen';
  return !!url && url !== placeholder;
}

function mintFailure(message, extra = {}) {
  return Object.assign({ fatal: true, message, rateLimited: false, transient: false }, extra);
}

// One request for a voice token; one deadline covers the answer and its body, and a late answer is
// dropped (the desktop layer's request need not honour the abort).
export function mintVoiceAuth() {
  const unreachable = mintFailure(MINT_UNREACHABLE, { transient: true });
  const ctrl = typeof AbortController === 'function' ? new AbortController() : null;
  let timer = null;
  const deadline = new Promise((resolve) => {
    timer = setTimeout(() => {
      try {
        if (ctrl) ctrl.abort(new Error('voice authorisation timed out'));
      } catch (_) {
        /* nothing to abort */
      }
      resolve(unreachable);
    }, VOICE_TOKEN_DEADLINE_MS);
  });
  const request = (async () => {
    const res = await fetch(VOICE_TOKEN_PATH, { method: 'POST', credentials: 'same-origin', signal: ctrl ? ctrl.signal : undefined });
    if (res.status === 401) return mintFailure(MINT_SIGNED_OUT);
    if (res.status === 403) return mintFailure(MINT_UNCONFIRMED);
    if (res.status === 429) return mintFailure(MINT_RATE_LIMITED, { rateLimited: true });
    if (res.status < 200 || res.status > 299) return unreachable;
    const body = await res.json();
    const token = body && typeof body.token === 'string' ? body.token : '';
    if (!token || !DG_PROTOCOL_TOKEN_RE.test(token)) return unreachable;
    return { param: 't=' + encodeURIComponent(token) };
  })().catch(() => unreachable);
  return Promise.race([request, deadline]).finally(() => clearTimeout(timer));
}

function isLoopbackHost(host) {
  return host === '127.0.0.1' || host === 'localhost' || host === '[::1]';
}

// The connection descriptor for a credential; throws when the relay address cannot be used.
function buildUrl(auth) {
  const url = new URL(String(settings.deepgramUrl || '').trim(), location.href);
  if (url.protocol !== 'wss:' && !(url.protocol === 'ws:' && isLoopbackHost(url.hostname))) {
    throw new Error('the relay address is not a secure WebSocket address');
  }
  for (const key of ['t', 'key', 'keyterm']) url.searchParams.delete(key);
  if (latStats.on) url.searchParams.set('lat', '1');
  const token = decodeURIComponent(String(auth.param || '').replace(/^t=/, ''));
  if (!token) throw new Error('no token');
  const keytermsOff = !!store.get('kv_dev', false) && !!store.get('kv_keyterms_off', false);
  return {
    url: url.href,
    protocols: [DG_PROTOCOL, DG_TOKEN_PROTOCOL + token],
    config: { type: 'kv_config', keyterms: keytermsOff ? [] : buildContextVocab() },
  };
}

export function descriptorFor(auth) {
  try {
    return buildUrl(auth);
  } catch (_) {
    return null;
  }
}

export function closeQuietly(ws, code, reason) {
  try {
    if (code) ws.close(code, reason);
    else ws.close();
  } catch (_) {
    /* already closed */
  }
}

// Removes every handler of a socket the page no longer listens to.
export function detachSocket(ws) {
  if (!ws) return;
  ws.onopen = null;
  ws.onmessage = null;
  ws.onclose = null;
  ws.onerror = null;
  ws._notify = null;
}

// Opens a relay socket; resolves it once open (its first frame sent), or null. Until the engine
// attaches, messages and a close are kept on the socket so a refusal's reason is not lost.
export function connectWhisperSocket(desc, timeoutMs = 3500) {
  return new Promise((resolve) => {
    let ws;
    try {
      ws = new WebSocket(desc.url, desc.protocols);
    } catch (_) {
      resolve(null);
      return;
    }
    let settled = false;
    let timer = null;
    const done = (value) => {
      if (settled) return;
      settled = true;
      clearTimeout(timer);
      resolve(value);
    };
    ws.binaryType = 'arraybuffer';
    ws._early = [];
    ws._closeInfo = null;
    ws._retired = false;
    ws._tx = null;
    ws._notify = null;
    ws.onmessage = (e) => {
      if (ws._early) ws._early.push(e.data);
      if (ws._notify) ws._notify();
    };
    ws.onclose = (e) => {
      ws._closeInfo = { code: e.code, reason: e.reason || '', clean: !!e.wasClean };
      if (ws._notify) ws._notify();
      done(null);
    };
    ws.onerror = () => done(null);
    ws.onopen = () => {
      try {
        ws.send(JSON.stringify(desc.config));
        done(ws);
      } catch (_) {
        closeQuietly(ws);
        done(null);
      }
    };
    timer = setTimeout(() => {
      detachSocket(ws);
      closeQuietly(ws);
      done(null);
    }, timeoutMs);
  });
}

export function finiteOrNull(v) {
  return Number.isFinite(v) ? v : null;
}

function newProStats() {
  return {
    engine: 'deepgram',
    trackingMode: proTrackingMode(),
    startedAt: Date.now(),
    opens: 1,
    closes: [],
    lastClose: null,
    relayReconnecting: 0,
    relayReconnected: 0,
    reconnectAttempts: 0,
    reconnected: 0,
    rotations: 0,
    backpressureDrops: 0,
    backpressureReconnects: 0,
    denied: [],
    results: 0,
    confirmedUpdates: 0,
    heldUpdates: 0,
    correctedRetries: 0,
    lastResultAt: 0,
    lastProgressAt: 0,
  };
}

// The remark in the last parentheses at the end of a refusal reason, without them; else empty.
function refusalRemark(reason) {
  const m = /\(([^()]{1,160})\)\s*$/.exec(reason);
  return m && m[1].length <= DG_REASON_MAX ? m[1] : '';
}

// The relay refused this session for good: said once; the live session falls back, a start fails.
function refuseSession(reason) {
  dgDenied = true;
  const text = typeof reason === 'string' && reason.trim() ? reason : DG_AUTH_REFUSED;
  voiceNote(text, true);
  dgStartReason = text;
  setMicLabel('voice tracking unavailable');
  if (!dgStarting && dgLive) fallbackToBasic(text, dgGen);
}

function onRelayDenied(ws, msg) {
  const code = finiteOrNull(msg.code);
  const reason = typeof msg.reason === 'string' ? msg.reason : '';
  if (proStats) proStats.denied.push({ at: Date.now(), code, reason });
  diagEvent('pro-denied', { code, reason });
  if (/expired/i.test(reason)) {
    const wait = Number(msg.retryAfterMs);
    if (Number.isFinite(wait) && wait > 0) setDgRetryAfterMs(Math.max(dgRetryAfterMs, Math.min(RETRY_AFTER_CAP_MS, wait)));
    setDgRetryWhy(refusalRemark(reason));
    voiceNote(DG_RECONNECTING_NOTE, true);
    setMicLabel('reconnecting…');
    return;
  }
  if (revertRefresh('denied ' + code)) return;
  refuseSession(reason);
}

export function parseRelayMessage(data) {
  if (typeof data !== 'string') return null;
  try {
    const msg = JSON.parse(data);
    return msg && typeof msg === 'object' && !Array.isArray(msg) ? msg : null;
  } catch (_) {
    return null;
  }
}

function resultHasText(msg) {
  const alt = msg.channel && Array.isArray(msg.channel.alternatives) ? msg.channel.alternatives[0] : null;
  return !!(alt && typeof alt.transcript === 'string' && alt.transcript.trim());
}

function onRelayMessage(ws, data) {
  if (ws._retired || ws !== waSocket || dgDenied || !(dgStarting || dgLive)) return;
  const msg = parseRelayMessage(data);
  if (!msg) return;
  switch (msg.type) {
    case 'kv_status':
      onStreamAdmitted(ws);
      break;
    case 'kv_ready':
      diagEvent('pro-ready', {
        handshakeMs: finiteOrNull(msg.handshakeMs),
        prerollMs: finiteOrNull(msg.prerollMs),
        droppedMs: finiteOrNull(msg.droppedMs),
        colo: typeof msg.colo === 'string' ? msg.colo : null,
      });
      break;
    case 'kv_reconnecting':
      countPro('relayReconnecting');
      diagEvent('pro-relay-reconnecting', {
        attempt: finiteOrNull(msg.attempt),
        retryInMs: finiteOrNull(msg.retryInMs),
        cause: typeof msg.cause === 'string' ? msg.cause : null,
      });
      setMicLabel('reconnecting…');
      if (micState) micState.classList.add('reconnecting');
      break;
    case 'kv_reconnected':
      resetTurn(ws._tx);
      ws._tx.finalEnd = -1;
      ws._tx.partialFinal = null;
      if (ws._lat) ws._lat.comparable = false;
      countPro('relayReconnected');
      diagEvent('pro-relay-reconnected');
      if (micState) micState.classList.remove('reconnecting');
      setMicLabel('on air · orvalyn pro');
      voiceNote('', false);
      break;
    case 'kv_denied':
      onRelayDenied(ws, msg);
      break;
    case 'kv_upstream_error':
      console.warn('[voice] upstream refused', msg.status, typeof msg.body === 'string' ? msg.body.slice(0, 300) : msg.body);
      break;
    case 'kv_lat':
      latencyRecordLat(ws, msg);
      break;
    case 'Results':
      onRelayResult(ws, msg);
      break;
    default:
      break;
  }
}

function onRelayResult(ws, msg) {
  const now = Date.now();
  if (window.KV_DG_DEBUG) {
    console.log('[voice] result', now - (ws._lastResultAt || ws._wiredAt), 'ms since last,', now - ws._wiredAt, 'ms since wired,', msg.is_final ? 'final' : 'interim');
  }
  ws._lastResultAt = now;
  latencyRecordResult(ws, msg);
  handleCloudResult(ws._tx, msg);
  if (ws === waSocket && resultHasText(msg)) streamProven(ws);
}

// Attaches the engine to a socket that becomes live: its buffered messages are replayed in order.
export function wireSocket(ws) {
  const early = ws._early || [];
  ws._early = null;
  ws._notify = null;
  if (!ws._tx) ws._tx = newTranscriptState();
  ws._wiredAt = Date.now();
  if (latStats.on && !ws._lat) ws._lat = { stream: ++dgStreamCount, sentMs: 0, comparable: true };
  ws.onmessage = (e) => onRelayMessage(ws, e.data);
  ws.onclose = (e) => onLiveClose(ws, e);
  ws.onerror = null;
  for (const data of early) {
    try {
      onRelayMessage(ws, data);
    } catch (_) {
      /* one bad message does not stop the replay */
    }
  }
  const closed = ws._closeInfo;
  if (closed && closed.code === 4001 && !/expired/i.test(closed.reason) && !dgDenied && ws === waSocket) {
    refuseSession(closed.reason);
  }
}

// The Base64 text of 16-bit samples in memory order (little-endian here).
function b64FromInt16(pcm) {
  const bytes = new Uint8Array(pcm.buffer, pcm.byteOffset, pcm.byteLength);
  let bin = '';
  for (let i = 0; i < bytes.length; i += 0x8000) {
    bin += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
  }
  return btoa(bin);
}

// One captured block to the live socket (never resent: a lost block is lost).
function sendCloudFrame(samples) {
  if (dgGen !== voiceGen) return;
  const ws = waSocket;
  if (!ws || ws.readyState !== WebSocket.OPEN) return;
  const rate = waCtx ? waCtx.sampleRate : 16000;
  const pcm = floatToInt16(downsampleTo16k(samples, rate));
  if (!dgFirstBlockLogged) {
    dgFirstBlockLogged = true;
    console.log('[voice] capture', rate, 'Hz, block', samples.length, 'samples ->', pcm.length, 'samples,', pcm.byteLength, 'bytes');
  }
  if (!pcm.length) return;
  const text = b64FromInt16(pcm);
  if (!applyBackpressure(ws, text.length)) return;
  const t0 = performance.now();
  try {
    ws.send(text);
  } catch (_) {
    return;
  }
  latencyRecordSend(ws, pcm.byteLength, performance.now() - t0);
}

function failStart(text) {
  voiceNote(text, true);
  dgStartReason = text;
  return false;
}

// Starts a cloud session under the voice-start generation `gen`; true once on air.
export async function startDeepgram(gen) {
  dgStartReason = '';
  dgMicFailed = false;
  const owns = () => gen === voiceGen;
  if (!cloudVoiceConfigured()) return failStart(DG_NOT_SET_UP);
  if (!voiceNoticeAcked()) {
    voiceNoticeRefused();
    return false;
  }
  // The microphone first: a slow permission prompt must not outlast the token.
  if (!micOpen()) {
    try {
      await acquireSharedMic();
    } catch (err) {
      if (!owns()) return false;
      // No engine listens without a microphone: the start ends here, without a fallback.
      showMicFailure(err);
      dgMicFailed = true;
      return false;
    }
    if (!owns()) return false;
  }
  const auth = await mintVoiceAuth();
  if (!owns()) return false;
  if (auth.fatal) return failStart(auth.message);
  const desc = descriptorFor(auth);
  if (!desc) return false;
  const anchor = currentIdx;
  const ws = await connectWhisperSocket(desc, DG_CONNECT_MS);
  if (!owns()) {
    if (ws) {
      detachSocket(ws);
      closeQuietly(ws);
    }
    return false;
  }
  if (!ws) return false;

  waSocket = ws;
  dgGen = gen;
  resetCloudSession(anchor);
  dgStarting = true;
  setProStats(newProStats());
  diagEvent('pro-start', { mode: proStats.trackingMode });
  wireSocket(ws);
  if (dgDenied) {
    dgStarting = false;
    stopWhisper();
    return false;
  }

  let captured = false;
  try {
    captured = await startAudioCapture(sendCloudFrame, gen);
  } catch (_) {
    captured = false;
  }
  dgStarting = false;
  if (!owns()) {
    if (waSocket === ws) {
      detachSocket(ws);
      closeQuietly(ws);
      waSocket = null;
    }
    return false;
  }
  if (!captured || dgDenied || waSocket !== ws || ws.readyState !== WebSocket.OPEN) {
    if (!captured && note && note.textContent === CAPTURE_FAILED_TEXT) dgStartReason = CAPTURE_FAILED_TEXT;
    stopWhisper();
    return false;
  }

  setRunning(true);
  setStartedAt(Date.now());
  setDgLive(true);
  announce('kv-session-start');
  if (micState) {
    micState.classList.add('listening');
    micState.classList.remove('reconnecting');
  }
  setMicLabel('on air · cloud');
  setEngineBadge('whisper');
  setGoLabel('Pause');
  voiceNote('', false);
  return true;
}

// Ends the cloud engine at once; safe at any time. Every stop of the transport passes here, so the
// end of a session is announced also when nothing was running.
export function stopWhisper() {
  const steps = [
    () => {
      setDgLive(false);
    },
    () => stopCloudResilience(),
    () => announce('kv-session-end'),
    () => stopAudioCapture(),
    () => {
      const ws = waSocket;
      waSocket = null;
      if (ws) {
        detachSocket(ws);
        closeQuietly(ws);
      }
    },
  ];
  for (const step of steps) {
    try {
      step();
    } catch (_) {
      /* each step on its own */
    }
  }
}

// ---- Latency probe (only with ?lat=1) ----

function latencyRecordSend(ws, bytes, sendMs) {
  if (!latStats.on) return;
  const now = performance.now();
  if (ws._lat) ws._lat.sentMs += bytes / 32;
  latStats.sentMs += bytes / 32;
  latStats.sendWait.push(sendMs);
  if (latStats.lastFrameAt) latStats.frameGaps.push(now - latStats.lastFrameAt);
  latStats.lastFrameAt = now;
  latStats.maxBuffered = Math.max(latStats.maxBuffered, ws.bufferedAmount || 0);
}

function latencyGeneration(ws, generation) {
  if (ws._lat && Number.isFinite(generation) && generation > 1) ws._lat.comparable = false;
}

function latencyRecordResult(ws, msg) {
  if (!latStats.on || !ws._lat || msg.is_final) return;
  const k = msg._kv_latency;
  if (!resultHasText(msg) || !Number.isFinite(msg.start) || !Number.isFinite(msg.duration)) return;
  if (!k || !Number.isInteger(k.generation) || k.generation < 1 || !Number.isInteger(k.result) || k.result < 1) return;
  latencyGeneration(ws, k.generation);
  const end = (msg.start + msg.duration) * 1000;
  const lag = ws._lat.comparable && k.generation === 1 ? ws._lat.sentMs - end : null;
  latStats.msgs.push({ at: performance.now(), stream: ws._lat.stream, generation: k.generation, result: k.result, end, lag });
}

function latencyRecordLat(ws, msg) {
  if (!latStats.on || !ws._lat || msg.final) return;
  if (![msg.generation, msg.result, msg.end, msg.workerLagMs].every(Number.isFinite)) return;
  latencyGeneration(ws, msg.generation);
  latStats.workerLags.push({ stream: ws._lat.stream, generation: msg.generation, result: msg.result, workerLagMs: msg.workerLagMs });
}
