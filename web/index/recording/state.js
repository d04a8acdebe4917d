// ---- Recording state ----
// The camera, the take and its parts. All of it lives on the page's event loop; the counters make a
// late answer of an older request drop itself.
import { MIB } from '../page/store.js';

// Generation of the record studio's open request: a newer request makes an older one stale.
export let recordStudioRequest = 0;
export function setRecordStudioRequest(value) {
  recordStudioRequest = value;
}

// The camera: its live stream, the start and device-list counters, the permission probe.
export let camStream = null;
export function setCamStream(value) {
  camStream = value;
}
export let cameraRequest = 0;
export function setCameraRequest(value) {
  cameraRequest = value;
}
export let cameraProbe = null;
export function setCameraProbe(value) {
  cameraProbe = value;
}
export let cameraListRequest = 0;
export function setCameraListRequest(value) {
  cameraListRequest = value;
}

// The take: "idle", "starting", "recording" or "saving"; its failure text (empty: none).
export let recPhase = 'idle';
export function setRecPhase(value) {
  recPhase = value;
}
export let recFailure = '';
export function setRecFailure(value) {
  recFailure = value;
}
export let recStart = 0;
export function setRecStart(value) {
  recStart = value;
}
export let recTimer = null;
export function setRecTimer(value) {
  recTimer = value;
}
export let recRequest = 0;
export function setRecRequest(value) {
  recRequest = value;
}
// The recorder of the part now recording.
export let mediaRec = null;
export function setMediaRec(value) {
  mediaRec = value;
}
// What the recorder consumes: the camera's video and clones of the microphone's audio.
export let recMixed = null;
export function setRecMixed(value) {
  recMixed = value;
}
export let recOwnMic = null;
export function setRecOwnMic(value) {
  recOwnMic = value;
}
export let recTrackCleanup = [];
export function setRecTrackCleanup(value) {
  recTrackCleanup = value;
}
// File names: base, extension, the part's number and whether the take has rotated.
export let recBase = 'scrollvane';
export function setRecBase(value) {
  recBase = value;
}
export let recExt = 'webm';
export function setRecExt(value) {
  recExt = value;
}
export let recType = '';
export function setRecType(value) {
  recType = value;
}
export let recPart = 1;
export function setRecPart(value) {
  recPart = value;
}
export let recMulti = false;
export function setRecMulti(value) {
  recMulti = value;
}
// Sinks and rotation.
export let recSink = null;
export function setRecSink(value) {
  recSink = value;
}
export let recBytes = 0;
export function setRecBytes(value) {
  recBytes = value;
}
export let recWarned = false;
export function setRecWarned(value) {
  recWarned = value;
}
export let recRotating = false;
export function setRecRotating(value) {
  recRotating = value;
}
export let recRotationWork = null;
export function setRecRotationWork(value) {
  recRotationWork = value;
}
export let recParts = new Set();
export function setRecParts(value) {
  recParts = value;
}
export let recCurrentPart = null;
export function setRecCurrentPart(value) {
  recCurrentPart = value;
}
// The file a take to a file writes to (its bytes stay there when the take fails).
export let recFilePath = '';
export function setRecFilePath(value) {
  recFilePath = value;
}

export const REC_TIMESLICE_MS = 1000;
export const REC_BITRATE = 6000000;
export const CAMERA_WATCHDOG_MS = 8000;
export const CAMERA_RETRY_MS = 500;
export const CAMERA_RELEASE_MS = 400;
export const REC_TYPES = [
  'video/mp4;codecs=avc1,mp4a.40.2',
  'video/mp4',
  'video/webm;codecs=vp9,opus',
  'video/webm;codecs=vp8,opus',
  'video/webm',
];
export const TAKE_INCOMPLETE_SUFFIX = ' Any available data remains in Recordings.';

// The storage limits in bytes; `KV_REC_CAP` (a window value) replaces all three.
export function recLimits() {
  const cap = Number(window.KV_REC_CAP);
  if (Number.isFinite(cap) && cap > 0) return { libraryPart: cap, softWarn: 0.6 * cap, hardCap: cap };
  return { libraryPart: 128 * MIB, softWarn: 700 * MIB, hardCap: 1400 * MIB };
}

// The text of a failure: a plain text as it is (a native rejection), else its message.
export function failureText(e) {
  if (typeof e === 'string') return e;
  if (e && typeof e.message === 'string') return e.message;
  return String(e);
}

export function mibText(bytes, decimals) {
  return (bytes / MIB).toFixed(decimals);
}
