// ---- Microphone: the page's one stream, numbered requests, the device list and the device choice ----
// Overlapping requests never leave a stale device live: each request takes a number and may install
// its stream only while that number is still the latest.
import { $, micLabel, micState, note } from '../page/elements.js';
import { saveSettings, settings } from '../page/settings.js';
import { micStream, recognition, setMicStream, waNode } from './state.js';
import { rebindCapture, waSource } from './capture.js';
import { startVoice } from './engine-choice.js';
import { mode, running } from '../session/state.js';
import { diagEvent } from '../diagnostics/session-log.js';
import { stopTransport } from '../session/transport.js';

// Number of the latest microphone request and of the latest device-list refresh.
let micReq = 0;
let micListRequest = 0;
// The label shown before the pending requests began; a request that overlaps another one restores
// this, not the other request's "requesting mic…".
let micLabelBefore = '';
const MIC_REQUESTING = 'requesting mic…';
const MIC_SUPERSEDED = 'microphone request superseded';
const MIC_REFUSED_TEXT = 'Microphone access was refused, so voice tracking did not start. Press Listen to try again, or use Auto or Manual mode.';
const MIC_MISSING_TEXT = 'No microphone was found. Connect one, then press Listen again, or use Auto or Manual mode.';
const MIC_UNUSABLE_TEXT =
  'The microphone could not be opened: it may be in use by another program or was just unplugged. Check it, then press Listen again.';
// The newest request's promise: a start whose request was superseded waits for it.
let micLatest = null;

// The page's status line; `warning` gives it the warning style.
export function voiceNote(text, warning) {
  if (!note) return;
  note.textContent = text;
  note.classList.toggle('bad', !!warning);
}

export function setMicLabel(text) {
  if (micLabel) micLabel.textContent = text;
}

export function micLabelNow() {
  return micLabel ? micLabel.textContent : '';
}

export function stopTracks(stream) {
  if (!stream || typeof stream.getTracks !== 'function') return;
  for (const track of stream.getTracks()) {
    try {
      track.stop();
    } catch (_) {
      /* already stopped */
    }
  }
}

export function hasLiveAudio(stream) {
  if (!stream || typeof stream.getAudioTracks !== 'function') return false;
  return stream.getAudioTracks().some((t) => t.readyState === 'live');
}

// Whether a microphone is open: a stream whose audio tracks all ended (an unplugged device) is not.
export function micOpen() {
  return hasLiveAudio(micStream);
}

// The error of a request that a newer one, or a release, superseded.
function micCancelled() {
  const err = new Error(MIC_SUPERSEDED);
  err.name = 'AbortError';
  return err;
}

function micSuperseded(err) {
  return !!err && err.name === 'AbortError' && err.message === MIC_SUPERSEDED;
}

function askForAudio(constraints) {
  return navigator.mediaDevices.getUserMedia(constraints);
}

// Opens the microphone and makes it micStream. The old stream stays live until the new one is open
// and a running capture graph follows it, so a refused device leaves the session on the old one.
export function acquireMic() {
  const pending = openMicRequest();
  micLatest = pending;
  return pending;
}

async function openMicRequest() {
  const req = ++micReq;
  const sel = $('micSel');
  const deviceId = (sel && sel.value) || settings.micId || '';
  const constraints = deviceId ? { audio: { deviceId: { exact: deviceId } } } : { audio: true };
  if (micLabelNow() !== MIC_REQUESTING) micLabelBefore = micLabelNow();
  const labelText = micLabelBefore;
  setMicLabel(MIC_REQUESTING);

  let stream;
  let fellBack = false;
  try {
    try {
      stream = await askForAudio(constraints);
    } catch (err) {
      // A saved device may be unplugged: try the system default once, unless access was refused.
      if (!deviceId || req !== micReq || (err && err.name === 'NotAllowedError')) throw err;
      stream = await askForAudio({ audio: true });
      fellBack = true;
    }
  } catch (err) {
    if (req !== micReq) throw micCancelled();
    setMicLabel(labelText);
    throw err;
  }
  if (req !== micReq) {
    stopTracks(stream);
    throw micCancelled();
  }

  const old = micStream;
  setMicStream(stream);
  setMicLabel(labelText);
  if (!rebindCapture(stream)) diagEvent('mic-rebind-failed');
  if (old && old !== stream) stopTracks(old);
  watchMicTrack(stream);
  if (fellBack) voiceNote('The saved microphone is not available — using the system default.', true);
  await populateMics();
  return stream;
}

// Resolves once the newest microphone request has settled, with its error when it failed (null when
// it opened the microphone, or when a release ended it).
async function micSettled() {
  let seen = null;
  let failure = null;
  while (micLatest !== seen) {
    seen = micLatest;
    try {
      await seen;
      failure = null;
    } catch (err) {
      failure = micSuperseded(err) ? null : err;
    }
  }
  return failure;
}

// Opens the microphone for a voice start. A request superseded by a newer one (a recording opening
// the microphone at the same moment) is no failure when the newer one leaves a live stream to share;
// when the newer one failed, its error is this start's too.
export async function acquireSharedMic() {
  try {
    return await acquireMic();
  } catch (err) {
    if (!micSuperseded(err)) throw err;
    const failure = await micSettled();
    if (micOpen()) return micStream;
    throw failure || err;
  }
}

// What a voice start says when the microphone could not be opened: the label and the warning. A
// refusal, a missing device and a device that cannot be used are different failures.
function micOpenFailure(err) {
  const name = err && err.name;
  if (name === 'NotAllowedError' || name === 'PermissionDeniedError' || name === 'SecurityError') {
    return { label: 'mic blocked', text: MIC_REFUSED_TEXT };
  }
  if (name === 'NotFoundError' || name === 'DevicesNotFoundError' || name === 'OverconstrainedError') {
    return { label: 'no microphone', text: MIC_MISSING_TEXT };
  }
  return { label: 'mic unavailable', text: MIC_UNUSABLE_TEXT };
}

export function showMicFailure(err) {
  const failure = micOpenFailure(err);
  setMicLabel(failure.label);
  voiceNote(failure.text, true);
}

// Closes the microphone and invalidates any request still waiting for a device.
export function releaseMic() {
  micReq += 1;
  const stream = micStream;
  setMicStream(null);
  stopTracks(stream);
}

// A voice session that runs on the cloud engine's capture graph.
function cloudCaptureRunning() {
  return running && mode === 'voice' && !!waNode;
}

// The device was unplugged. Only a cloud session follows it to the system default; a Basic session
// listens on the system default anyway.
async function onMicEnded(stream) {
  if (stream !== micStream) return;
  diagEvent('mic-ended', { running, mode });
  if (!cloudCaptureRunning()) return;
  const sel = $('micSel');
  if (sel) sel.value = '';
  try {
    await acquireMic();
    voiceNote('Your microphone disconnected — switched to the system default.', true);
  } catch (err) {
    if (err && err.name === 'AbortError') return;
    setMicLabel('microphone disconnected');
    if (micState) micState.classList.remove('listening');
    voiceNote('Your microphone disconnected. Plug it back in or choose another, then press Listen.', true);
  }
}

function watchMicTrack(stream) {
  const track = stream && typeof stream.getAudioTracks === 'function' ? stream.getAudioTracks()[0] : null;
  if (!track) return;
  track.addEventListener('ended', () => {
    onMicEnded(stream);
  });
}

// Fills the select `id` with the devices of `kind`. False when a newer listing superseded this one.
export async function listDevices(id, kind, firstText, noLabelText, savedId, isCurrent) {
  const devices = await navigator.mediaDevices.enumerateDevices();
  if (!isCurrent()) return false;
  const sel = $(id);
  if (!sel) return true;
  const keep = sel.value || savedId || '';
  const addOption = (value, text) => {
    const option = document.createElement('option');
    option.value = value;
    option.textContent = text;
    sel.appendChild(option);
  };
  while (sel.firstChild) sel.removeChild(sel.firstChild);
  addOption('', firstText);
  const values = [''];
  for (const device of devices) {
    if (device.kind !== kind || !device.deviceId) continue;
    addOption(device.deviceId, device.label || noLabelText);
    values.push(device.deviceId);
  }
  sel.value = values.includes(keep) ? keep : '';
  return true;
}

// Refreshes the microphone list; never rejects.
export async function populateMics() {
  const req = ++micListRequest;
  try {
    await listDevices('micSel', 'audioinput', 'System default', 'Microphone', settings.micId, () => req === micListRequest);
  } catch (_) {
    /* no device list: the select keeps what it shows */
  }
}

// A microphone chosen in the settings: remembered, and applied at once when a microphone is open.
async function onMicChoice() {
  const sel = $('micSel');
  const chosen = sel ? sel.value : '';
  settings.micId = chosen;
  saveSettings();
  if (!micOpen()) return;
  const labelText = micLabelNow();
  try {
    const stream = await acquireMic();
    if (cloudCaptureRunning() && (!hasLiveAudio(stream) || !waSource || waSource.mediaStream !== stream)) {
      // The capture graph could not follow the new device: restart the session on it.
      diagEvent('mic-restart-session');
      stopTransport();
      startVoice();
      return;
    }
    setMicLabel(labelText);
    if (running && mode === 'voice' && !waNode && recognition && chosen) {
      voiceNote('Basic voice recognition listens on the system default microphone. Your choice applies to Orvalyn Pro and recordings.', false);
    }
  } catch (err) {
    if (err && err.name === 'AbortError') return;
    setMicLabel(labelText);
    const blocked = err && err.name === 'NotAllowedError' ? ' (access blocked)' : '';
    voiceNote('That microphone could not be opened' + blocked + ' — still using the previous one.', true);
  }
}

(function wireMicrophone() {
  const sel = $('micSel');
  if (sel) sel.addEventListener('change', onMicChoice);
  const media = typeof navigator !== 'undefined' ? navigator.mediaDevices : null;
  if (media && typeof media.addEventListener === 'function') media.addEventListener('devicechange', populateMics);
})();
