// ---- Capture graph: microphone audio in fixed blocks, off the page's main thread ----
// The "kv-capture" audio worklet (the page asset audio-capture.js) hands over 2048-sample blocks with
// their audio-clock time and acknowledges each one, so at most one block is in flight and a few wait;
// where the worklet cannot load, a script processor of the same block size stands in. The graph runs
// only during a cloud-engine session; `waNode` (speech input state) is non-null while it runs.
import { note } from '../page/elements.js';
import { micStream, setWaNode, waNode } from './state.js';
import { voiceNote } from './mic.js';
import { voiceGen } from './engine-choice.js';

const CAPTURE_BLOCK = 2048; // samples per block, on both paths
const CAPTURE_MODULE = '/audio-capture.js?v=2';
const CAPTURE_START_MS = 3000; // a suspended context that does not start within this gives up
const CAPTURE_STALE_S = 0.3; // audio older than this on the audio clock is skipped, never replayed
const CAPTURE_BUSY_NOTICE_MS = 10000; // at most one busy notice per this many ms
const CAPTURE_BUSY_TEXT =
  'Voice tracking skipped delayed audio because this device is busy. Keep reading to resync, or click your current word.';
export const CAPTURE_FAILED_TEXT = 'Microphone audio could not start. Press Listen again to retry.';

// The installed graph's audio context, source on micStream and zero-gain node (script processor only).
export let waCtx = null;
export let waSource = null;
let waZero = null;
let captureBusyNoticeAt = 0;

function disconnectQuietly(node) {
  if (!node) return;
  try {
    node.disconnect();
  } catch (_) {
    /* not connected */
  }
}

function closeContextQuietly(ctx) {
  if (!ctx) return;
  try {
    Promise.resolve(ctx.close()).catch(() => {});
  } catch (_) {
    /* already closed */
  }
}

function withTimeout(promise, ms, message) {
  let timer = null;
  const timeout = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(message)), ms);
  });
  return Promise.race([promise, timeout]).finally(() => clearTimeout(timer));
}

// Points a running capture graph at a new stream; true when there is no graph or it followed.
export function rebindCapture(stream) {
  if (!waCtx || !waNode) return true;
  try {
    const source = waCtx.createMediaStreamSource(stream);
    source.connect(waNode);
    disconnectQuietly(waSource);
    waSource = source;
    return true;
  } catch (_) {
    console.warn('[voice] microphone rebind failed');
    return false;
  }
}

// One record of the worklet, on the page. Stale audio is dropped: the audio clock runs on while a
// busy page (video encoding) blocks the main thread. Every record is acknowledged.
function onCaptureRecord(record, ctx, node, onFrame, owns) {
  try {
    if (!owns() || waCtx !== ctx || !record) return;
    const stale = ctx.currentTime - record.capturedAt > CAPTURE_STALE_S;
    if ((stale || record.dropped > 0) && Date.now() - captureBusyNoticeAt > CAPTURE_BUSY_NOTICE_MS) {
      captureBusyNoticeAt = Date.now();
      if (note) note.textContent = CAPTURE_BUSY_TEXT;
    }
    if (!stale && record.samples) onFrame(record.samples, (record.samples.length / ctx.sampleRate) * 1000);
  } finally {
    try {
      node.port.postMessage('ack');
    } catch (_) {
      /* the node is gone */
    }
  }
}

// The worklet node on `source`, or null when the worklet cannot load here.
async function captureWorklet(ctx, source, onFrame, owns) {
  if (!ctx.audioWorklet || typeof AudioWorkletNode !== 'function') return null;
  let node = null;
  try {
    await ctx.audioWorklet.addModule(CAPTURE_MODULE);
    if (!owns()) return null;
    node = new AudioWorkletNode(ctx, 'kv-capture', {
      numberOfInputs: 1,
      numberOfOutputs: 0,
      processorOptions: { boundedBacklog: true },
    });
    node.port.onmessage = (e) => onCaptureRecord(e.data, ctx, node, onFrame, owns);
    source.connect(node);
    return node;
  } catch (_) {
    if (node) {
      node.port.onmessage = null;
      disconnectQuietly(node);
    }
    if (owns()) console.warn('[voice] AudioWorklet unavailable; using compatibility capture');
    return null;
  }
}

// The compatibility path: a script processor kept pulled through a silent gain node.
function captureScriptProcessor(ctx, source, onFrame) {
  const node = ctx.createScriptProcessor(CAPTURE_BLOCK, 1, 1);
  const zero = ctx.createGain();
  zero.gain.value = 0;
  node.onaudioprocess = (e) => {
    if (waCtx !== ctx) return;
    const samples = e.inputBuffer.getChannelData(0);
    onFrame(samples, (samples.length / ctx.sampleRate) * 1000);
  };
  source.connect(node);
  node.connect(zero);
  zero.connect(ctx.destination);
  return { node, zero };
}

// Builds the capture graph on micStream. The start owns it while `gen` is absent or still voiceGen;
// everything is built locally and installed only at the end, so a lost start leaves nothing behind.
export async function startAudioCapture(onFrame, gen) {
  const owns = () => gen === undefined || gen === null || gen === voiceGen;
  let ctx = null;
  let source = null;
  let node = null;
  let zero = null;
  const dispose = () => {
    if (node && node.port) node.port.onmessage = null;
    if (node) node.onaudioprocess = null;
    [source, node, zero].forEach(disconnectQuietly);
    closeContextQuietly(ctx);
    return false;
  };

  try {
    ctx = new AudioContext();
    if (ctx.state !== 'running') await withTimeout(ctx.resume(), CAPTURE_START_MS, 'audio start timed out');
    if (!owns()) return dispose();
    if (ctx.state !== 'running') throw new Error('audio context not running');
    source = ctx.createMediaStreamSource(micStream);
  } catch (_) {
    if (owns()) voiceNote(CAPTURE_FAILED_TEXT, true);
    return dispose();
  }

  node = await captureWorklet(ctx, source, onFrame, owns);
  if (!owns()) return dispose();
  try {
    if (!node) ({ node, zero } = captureScriptProcessor(ctx, source, onFrame));
  } catch (_) {
    if (owns()) voiceNote(CAPTURE_FAILED_TEXT, true);
    return dispose();
  }
  if (!owns() || ctx.state !== 'running') return dispose();

  waCtx = ctx;
  waSource = source;
  setWaNode(node);
  waZero = zero;
  return true;
}

// Takes the capture graph down: the node, the source and the zero-gain node disconnected, the
// context closed, all four handles null. Safe at any time.
export function stopAudioCapture() {
  if (waNode && waNode.port) waNode.port.onmessage = null;
  [waNode, waSource, waZero].forEach(disconnectQuietly);
  closeContextQuietly(waCtx);
  setWaNode(null);
  waSource = null;
  waZero = null;
  waCtx = null;
}

// Resampling for the wire: a box average per block, no state carried between blocks. Below 16 kHz
// (an 8 kHz headset) each output sample interpolates linearly between its neighbours, so the
// stream has no gaps.
export function downsampleTo16k(samples, rate) {
  if (rate === 16000) return samples;
  const ratio = rate / 16000;
  const length = Math.floor(samples.length / ratio);
  const out = new Float32Array(length);
  if (ratio < 1) {
    const last = samples.length - 1;
    for (let i = 0; i < length; i++) {
      const at = i * ratio;
      const lo = Math.floor(at);
      const hi = Math.min(lo + 1, last);
      out[i] = samples[lo] + (samples[hi] - samples[lo]) * (at - lo);
    }
    return out;
  }
  for (let i = 0; i < length; i++) {
    const from = Math.floor(i * ratio);
    const to = Math.min(Math.floor((i + 1) * ratio), samples.length);
    let sum = 0;
    for (let j = from; j < to; j++) sum += samples[j];
    out[i] = to > from ? sum / (to - from) : 0;
  }
  return out;
}

// Float samples to 16-bit: clamped to [-1, 1], negatives scaled by 32768, the rest by 32767,
// truncated toward zero.
export function floatToInt16(samples) {
  const out = new Int16Array(samples.length);
  for (let i = 0; i < samples.length; i++) {
    const s = Math.max(-1, Math.min(1, samples[i]));
    out[i] = s < 0 ? s * 32768 : s * 32767;
  }
  return out;
}
