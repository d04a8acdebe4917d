// ---- Camera: start and stop, permission, the device list and the feed in the reader ----
import { $, note } from '../page/elements.js';
import { pageHooks } from '../page/hooks.js';
import { saveSettings, settings } from '../page/settings.js';
import { pdoc, popupAlive } from '../reader/window.js';
import { listDevices, stopTracks } from '../voice/mic.js';
import {
  CAMERA_RELEASE_MS, CAMERA_RETRY_MS, CAMERA_WATCHDOG_MS, cameraListRequest, cameraProbe, cameraRequest,
  camStream, recPhase, setCameraListRequest, setCameraProbe, setCameraRequest, setCamStream,
} from './state.js';
import { paintRecording, stopRecording } from './recorder.js';

const CAMERA_HINT_STARTING = 'starting\u2026';
const CAMERA_HINT_TIMEOUT = 'camera didn\u2019t start \u2014 try again';
const CAMERA_HINT_BLOCKED = 'camera blocked';

export function camHint(text) {
  const hint = $('camHint');
  if (hint) hint.textContent = text;
}

export function recordingNote(text, bad) {
  if (!note) return;
  note.textContent = text;
  note.classList.toggle('bad', !!bad);
}

export function liveVideoTrack(stream) {
  if (!stream || typeof stream.getVideoTracks !== 'function') return null;
  return stream.getVideoTracks().find((t) => t.readyState === 'live') || null;
}

// The negotiated size, e.g. "1920×1080"; empty when the track does not report it.
export function camSize() {
  const track = liveVideoTrack(camStream);
  const s = track && typeof track.getSettings === 'function' ? track.getSettings() : null;
  return s && s.width && s.height ? s.width + '\u00d7' + s.height : '';
}

function cameraError(name, message) {
  const err = new Error(message);
  err.name = name;
  return err;
}

// One attempt at a camera stream: a time-out turns a hanging start into a failure, and a stream
// that comes too late, or for a request no longer current, is stopped at once.
function cameraAttempt(constraints, isCurrent) {
  return new Promise((resolve, reject) => {
    if (!isCurrent()) {
      reject(cameraError('AbortError', 'Camera request cancelled'));
      return;
    }
    let settled = false;
    const timer = setTimeout(() => {
      if (settled) return;
      settled = true;
      reject(cameraError('TimeoutError', 'camera did not start'));
    }, CAMERA_WATCHDOG_MS);
    navigator.mediaDevices.getUserMedia(constraints).then(
      (stream) => {
        if (settled || !isCurrent()) {
          stopTracks(stream);
          if (!settled) {
            settled = true;
            clearTimeout(timer);
            reject(cameraError('AbortError', 'Camera request cancelled'));
          }
          return;
        }
        settled = true;
        clearTimeout(timer);
        resolve(stream);
      },
      (err) => {
        if (settled) return;
        settled = true;
        clearTimeout(timer);
        reject(err);
      },
    );
  });
}

function permissionDenied(err) {
  return !!err && (err.name === 'NotAllowedError' || err.name === 'SecurityError');
}

async function requestCameraStream(constraints, isCurrent) {
  try {
    return await cameraAttempt(constraints, isCurrent);
  } catch (err) {
    if (!isCurrent() || permissionDenied(err)) throw err;
    await new Promise((resolve) => setTimeout(resolve, CAMERA_RETRY_MS));
    return cameraAttempt(constraints, isCurrent);
  }
}

// The last failed camera start, said as a sentence where a status word in the hint would not read.
export let cameraFailureReason = '';

function cameraFailureSentence(err) {
  const name = err && err.name;
  if (name === 'TimeoutError') return 'The camera did not start in time.';
  if (name === 'NotAllowedError' || name === 'SecurityError') return 'Access to the camera was refused.';
  if (name === 'NotFoundError' || name === 'OverconstrainedError') return 'The chosen camera was not found.';
  return 'The camera could not be opened.';
}

function cameraFailureHint(err) {
  cameraFailureReason = cameraFailureSentence(err);
  camHint(err && err.name === 'TimeoutError' ? CAMERA_HINT_TIMEOUT : CAMERA_HINT_BLOCKED);
}

function stopCameraStream() {
  const stream = camStream;
  setCamStream(null);
  stopTracks(stream);
}

export async function startCamera(deviceId) {
  if (recPhase !== 'idle') return false;
  stopCameraStream();
  setCameraRequest(cameraRequest + 1);
  const req = cameraRequest;
  const isCurrent = () => req === cameraRequest;
  camHint(CAMERA_HINT_STARTING);
  const video = { width: { ideal: 1920 }, height: { ideal: 1080 } };
  if (deviceId) video.deviceId = { exact: deviceId };
  let stream;
  try {
    stream = await requestCameraStream({ video, audio: false }, isCurrent);
  } catch (err) {
    if (isCurrent()) cameraFailureHint(err);
    paintRecording();
    return false;
  }
  if (!isCurrent()) {
    stopTracks(stream);
    return false;
  }
  setCamStream(stream);
  cameraFailureReason = '';
  for (const track of stream.getVideoTracks()) track.addEventListener('ended', () => paintRecording());
  // The camera list shows the camera that runs, also when none was chosen (the system's default).
  const running = runningCameraId();
  if (running && running !== settings.camId) {
    settings.camId = running;
    saveSettings();
  }
  await populateCams();
  const sel = $('camSel');
  if (isCurrent() && sel && running && sel.value !== running && Array.from(sel.options).some((o) => o.value === running)) sel.value = running;
  if (isCurrent()) {
    attachCamToPopup();
    camHint(camSize());
  }
  paintRecording();
  return true;
}

export function stopCamera() {
  setCameraRequest(cameraRequest + 1);
  if (cameraProbe) {
    stopTracks(cameraProbe);
    setCameraProbe(null);
  }
  if (recPhase !== 'idle') stopRecording();
  stopCameraStream();
  camHint('');
  if (pdoc) {
    const feed = pdoc.getElementById('camFeed');
    if (feed) feed.srcObject = null;
    if (pdoc.body) pdoc.body.classList.remove('cam');
  }
  paintRecording();
}

function attachCamToPopup() {
  if (!popupAlive() || !pdoc) return;
  const feed = pdoc.getElementById('camFeed');
  const body = pdoc.body;
  if (!feed || !body) return;
  if (camStream) {
    feed.srcObject = camStream;
    feed.classList.toggle('selfie', !!settings.mirrorCam);
    body.classList.toggle('selfie', !!settings.mirrorCam);
    body.classList.add('cam');
    const playing = feed.play();
    if (playing && typeof playing.catch === 'function') playing.catch(() => {});
  } else {
    feed.srcObject = null;
    body.classList.remove('cam', 'selfie');
    feed.classList.remove('selfie');
  }
}

function runningCameraId() {
  const track = liveVideoTrack(camStream);
  const s = track && typeof track.getSettings === 'function' ? track.getSettings() : null;
  return s && s.deviceId ? String(s.deviceId) : '';
}

function hasRealCamera() {
  const sel = $('camSel');
  return !!sel && Array.from(sel.options).some((o) => o.value);
}

export async function populateCams() {
  setCameraListRequest(cameraListRequest + 1);
  const req = cameraListRequest;
  try {
    await listDevices('camSel', 'videoinput', 'Off (no camera)', 'Camera', settings.camId, () => req === cameraListRequest);
  } catch (_) {
    /* no device list: the select keeps what it shows */
  }
  const perm = $('camPermBtn');
  if (perm) perm.hidden = hasRealCamera();
}

async function requestCameraAccess() {
  if (recPhase !== 'idle') return false;
  if (liveVideoTrack(camStream)) return true;
  stopCamera();
  setCameraRequest(cameraRequest + 1);
  const req = cameraRequest;
  const isCurrent = () => req === cameraRequest;
  camHint('requesting\u2026');
  let firstCamera = '';
  try {
    setCameraProbe(await requestCameraStream({ video: true, audio: false }, isCurrent));
    await populateCams();
    const sel = $('camSel');
    const option = sel ? Array.from(sel.options).find((o) => o.value) : null;
    firstCamera = option ? option.value : '';
  } catch (err) {
    if (isCurrent()) {
      cameraFailureHint(err);
      recordingNote(
        err && err.name === 'TimeoutError'
          ? 'Camera did not start. Try Allow camera access again.'
          : 'Your browser blocked camera access. Allow it in the address-bar permissions icon, then try again.',
        true,
      );
    }
    return false;
  } finally {
    stopTracks(cameraProbe);
    setCameraProbe(null);
  }
  camHint('');
  await new Promise((resolve) => setTimeout(resolve, CAMERA_RELEASE_MS));
  if (!isCurrent()) return false;
  const sel = $('camSel');
  if (sel && !sel.value && firstCamera) sel.value = firstCamera;
  if (sel && sel.value && !camStream) await onCameraChoice();
  return !!camStream;
}

export async function onCameraChoice() {
  const sel = $('camSel');
  const chosen = sel ? sel.value : '';
  settings.camId = chosen;
  saveSettings();
  if (chosen) return startCamera(chosen);
  stopCamera();
  return false;
}

(function wireCamera() {
  const sel = $('camSel');
  if (sel) {
    sel.addEventListener('change', () => {
      onCameraChoice();
    });
    sel.addEventListener('mousedown', (e) => {
      if (hasRealCamera()) return;
      e.preventDefault();
      requestCameraAccess();
    });
  }
  const perm = $('camPermBtn');
  if (perm) perm.addEventListener('click', () => requestCameraAccess());
  pageHooks.attachCamToPopup = attachCamToPopup;
  pageHooks.stopCamera = stopCamera;
})();
