// ---- The recorder: a take of the camera and the microphone, one recorder per part ----
import { $, note } from '../page/elements.js';
import { pageHooks } from '../page/hooks.js';
import { activeScript } from '../words/script-build.js';
import { pdoc } from '../reader/window.js';
import { micStream, setMicStream } from '../voice/state.js';
import { acquireMic, hasLiveAudio, stopTracks } from '../voice/mic.js';
import { running } from '../session/state.js';
import { twoDigits } from '../session/session-timer.js';
import {
  camStream, failureText, mediaRec, REC_BITRATE, REC_TIMESLICE_MS, REC_TYPES, recCurrentPart, recFailure,
  recFilePath, recMixed, recOwnMic, recPart, recPhase, recRequest, recSink, recStart, recTimer,
  recTrackCleanup, recType, setMediaRec, setRecBase, setRecBytes, setRecCurrentPart, setRecExt,
  setRecFailure, setRecFilePath, setRecMixed, setRecMulti, setRecOwnMic, setRecPart, setRecParts,
  setRecPhase, setRecRequest, setRecRotating, setRecRotationWork, setRecSink, setRecStart, setRecTimer,
  setRecTrackCleanup, setRecType, setRecWarned, TAKE_INCOMPLETE_SUFFIX,
} from './state.js';
import { camHint, camSize, liveVideoTrack, recordingNote } from './camera.js';
import { makeLibrarySink } from './take-store.js';
import {
  discardSink, failTake, finishRetiredPart, onPartData, openFileSink, partName, takeStopWork,
} from './sinks.js';
import { closeRecordStudio } from './studio.js';

function recordingSupported(type) {
  try {
    return typeof MediaRecorder !== 'undefined' && MediaRecorder.isTypeSupported(type);
  } catch (_) {
    return false;
  }
}

// The first recording type the recorder supports, or '' (its default).
function chooseRecordingType() {
  return REC_TYPES.find(recordingSupported) || '';
}

// The file-name base: the script's name reduced to letters, digits, "_", "-" and single dashes for
// white space, then the UTC time to the second.
export function recordingBase(scriptName, now = new Date()) {
  let base = String(scriptName || 'scrollvane')
    .replace(/[^A-Za-z0-9_\s-]/g, '')
    .trim()
    .replace(/\s+/g, '-')
    .slice(0, 60);
  const stamp = now.toISOString().slice(0, 19).replace(/[:T]/g, '-');
  return base + '-' + stamp;
}

function elapsedText() {
  const s = Math.max(0, Math.floor((Date.now() - recStart) / 1000));
  return twoDigits(Math.floor(s / 60)) + ':' + twoDigits(s % 60);
}

function readerElement(id) {
  return pdoc ? pdoc.getElementById(id) : null;
}

function tickRecording() {
  const time = elapsedText();
  const rt = readerElement('recTime');
  if (rt) rt.textContent = time;
  const size = camSize();
  camHint('recording ' + time + (size ? ' \u00b7 ' + size : ''));
  const setup = $('recordSetupBtn');
  if (setup) setup.textContent = '\u25a0 ' + time;
  const status = $('recordStatus');
  if (status) status.textContent = 'Recording \u00b7 ' + time;
}

function stopRecTimer() {
  if (recTimer !== null) clearInterval(recTimer);
  setRecTimer(null);
}

function destinationLabel() {
  const sel = $('recordDestination');
  const option = sel && sel.selectedIndex >= 0 ? sel.options[sel.selectedIndex] : null;
  return option ? option.textContent : '';
}

export function paintRecording() {
  const live = !!liveVideoTrack(camStream);
  const idle = recPhase === 'idle';
  const btn = $('recBtn');
  if (btn) {
    btn.textContent = { recording: 'Stop & save', idle: 'Start recording', starting: 'Preparing\u2026', saving: 'Saving\u2026' }[recPhase];
    btn.disabled = recPhase === 'starting' || recPhase === 'saving' || (idle && !live);
  }
  const off = $('studioCameraOff');
  if (off) off.hidden = !live;
  const enable = $('studioEnableCamera');
  if (enable) enable.hidden = live;
  const ready = $('recordReadiness');
  if (ready) {
    const size = camSize();
    const lines = [
      live ? 'Camera: ready \u00b7 ' + size : 'Camera: off \u2014 turn on a webcam or capture input to record.',
      hasLiveAudio(micStream) ? 'Microphone: permission granted' : 'Microphone: access requested when you start recording.',
      'Save to: ' + destinationLabel(),
    ];
    ready.replaceChildren(
      ...lines.map((text) => {
        const li = document.createElement('li');
        li.textContent = text;
        return li;
      }),
    );
  }
  const setup = $('recordSetupBtn');
  if (setup) {
    setup.classList.toggle('is-recording', !idle);
    if (recPhase !== 'recording') setup.textContent = { idle: '\u25cf Record', starting: 'Preparing\u2026', saving: 'Saving\u2026' }[recPhase];
  }
  for (const id of ['studioCamera', 'studioMic', 'recordDestination', 'studioCameraOff', 'camSel', 'micSel', 'camPermBtn', 'studioEnableCamera']) {
    const el = $(id);
    if (el) el.disabled = !idle;
  }
}

// A recorder for the next part on the mixed stream; null when it cannot start. A rotation's failed
// start leaves the take's failure alone: the current part keeps recording.
export function createRecorder(type, rotating = false) {
  let recorder;
  try {
    recorder = type ? new MediaRecorder(recMixed, { mimeType: type, videoBitsPerSecond: REC_BITRATE }) : new MediaRecorder(recMixed);
  } catch (_) {
    recordingNote('Recording is not supported in this browser.', true);
    return null;
  }
  const part = {
    recorder,
    sink: recSink,
    chunks: [],
    bytes: 0,
    n: recPart,
    name: partName(recPart),
    started: Date.now(),
    noRotate: false,
    type: recorder.mimeType || type || '',
  };
  recorder.addEventListener('dataavailable', (e) => onPartData(part, e.data));
  recorder.addEventListener('stop', () => {
    if (part === recCurrentPart) takeStopWork(part);
    else finishRetiredPart(part);
  });
  recorder.addEventListener('error', () => {
    if (part !== recCurrentPart) return;
    failTake('The camera recorder reported an error. Check the saved take before continuing.');
  });
  try {
    recorder.start(REC_TIMESLICE_MS);
  } catch (e) {
    if (!rotating) setRecFailure(failureText(e));
    return null;
  }
  setRecCurrentPart(part);
  setMediaRec(recorder);
  return recorder;
}

function startCancelled(req) {
  return req !== recRequest || recPhase !== 'starting';
}

function onTrackEnded() {
  failTake('Camera or microphone disconnected. The take was stopped; check it before using.');
}

function buildMixedStream() {
  const audio = micStream.getAudioTracks().filter((t) => t.readyState === 'live').map((t) => t.clone());
  setRecMixed(new MediaStream([...camStream.getVideoTracks(), ...audio]));
  for (const track of recMixed.getTracks()) {
    track.addEventListener('ended', onTrackEnded);
    recTrackCleanup.push(() => track.removeEventListener('ended', onTrackEnded));
  }
}

export async function startRecording() {
  if (recPhase !== 'idle') return;
  if (!liveVideoTrack(camStream)) {
    recordingNote('Choose a camera first.', true);
    return;
  }
  setRecRequest(recRequest + 1);
  const req = recRequest;
  const camera = camStream;
  setRecPhase('starting');
  setRecFailure('');
  holdWindowClose(true);
  paintRecording();
  setRecType(chooseRecordingType());
  setRecExt(recType.includes('mp4') ? 'mp4' : 'webm');
  setRecBase(recordingBase(activeScript && activeScript.name));
  setRecPart(1);
  setRecBytes(0);
  setRecWarned(false);
  setRecMulti(false);
  setRecRotating(false);
  setRecRotationWork(null);
  setRecParts(new Set());
  setRecFilePath('');
  const dest = $('recordDestination');
  let sink;
  try {
    sink = dest && dest.value === 'file' ? await openFileSink(partName(1)) : await makeLibrarySink(partName(1));
  } catch (e) {
    setRecPhase('idle');
    paintRecording();
    recordingNote('Cannot open recording storage: ' + failureText(e), true);
    holdWindowClose(false);
    return;
  }
  if (startCancelled(req) || (sink && sink.cancelled)) {
    await discardSink(sink);
    settleTake();
    return;
  }
  setRecSink(sink);
  if (sink && (sink.native || sink.handle)) setRecFilePath(sink.path || sink.handle.name || '');
  try {
    if (!hasLiveAudio(micStream)) setRecOwnMic(await acquireMic());
    if (startCancelled(req)) throw new Error('Recording cancelled.');
    if (camStream !== camera || !liveVideoTrack(camStream)) throw new Error('Camera disconnected before recording started.');
    if (!hasLiveAudio(micStream)) throw new Error('Microphone access is required to record sound.');
    buildMixedStream();
    setRecStart(Date.now());
    if (!createRecorder(recType)) throw new Error(recFailure || 'Recording is not supported in this browser.');
  } catch (e) {
    if (req === recRequest) setRecFailure((e && e.message) || 'Could not start recording.');
    setRecSink(null);
    await discardSink(sink);
    // Discarding deleted the file: nothing was recorded there.
    setRecFilePath('');
    settleTake();
    return;
  }
  setRecPhase('recording');
  paintRecording();
  window.dispatchEvent(new Event('kv-recording-start'));
  closeRecordStudio();
  const btn = $('recBtn');
  if (btn) btn.classList.add('on');
  if (pdoc && pdoc.body) pdoc.body.classList.add('recording');
  tickRecording();
  setRecTimer(setInterval(tickRecording, 500));
}

export function stopRecording() {
  if (recPhase === 'idle' || recPhase === 'saving') return;
  if (recPhase === 'starting') {
    setRecRequest(recRequest + 1);
    return;
  }
  setRecPhase('saving');
  paintRecording();
  stopRecTimer();
  if (mediaRec && mediaRec.state !== 'inactive') {
    try {
      mediaRec.stop();
    } catch (_) {
      /* its stop event still settles the take */
    }
  }
}

// After the stop work, or a start that did not happen.
export function settleTake() {
  window.dispatchEvent(new Event('kv-recording-end'));
  for (const undo of recTrackCleanup) undo();
  setRecTrackCleanup([]);
  if (recMixed) for (const t of recMixed.getAudioTracks()) t.stop();
  setRecMixed(null);
  if (recOwnMic && (!running || micStream !== recOwnMic)) {
    if (micStream === recOwnMic) setMicStream(null);
    stopTracks(recOwnMic);
  }
  setRecOwnMic(null);
  setMediaRec(null);
  setRecCurrentPart(null);
  const btn = $('recBtn');
  if (btn) btn.classList.remove('on');
  stopRecTimer();
  setRecPhase('idle');
  paintRecording();
  if (pdoc && pdoc.body) pdoc.body.classList.remove('recording');
  camHint(camSize());
  if (recFailure) {
    // A take that went to a file left its bytes there, not in Recordings.
    const where = recFilePath ? ' What was recorded is in ' + recFilePath + '.' : TAKE_INCOMPLETE_SUFFIX;
    recordingNote(recFailure + where, true);
  } else {
    const status = $('recordStatus');
    if (status) status.textContent = (note && note.textContent) || 'Ready to record';
  }
  holdWindowClose(false);
}

// A normal close of the program waits while a take is not idle (the desktop shell's hold): asked to
// close, the take is stopped the way Stop does, and the close goes on once it is saved.
function holdWindowClose(on) {
  const hold = window.KV_HOLD_CLOSE;
  if (typeof hold === 'function') hold(on);
}

window.addEventListener('kv-close-requested', () => {
  if (recPhase === 'starting' || recPhase === 'recording') stopRecording();
});

// Asks the recorder for what it holds when the page is hidden, in case the system ends the capture.
document.addEventListener('visibilitychange', () => {
  if (document.hidden && recPhase === 'recording' && mediaRec && mediaRec.state === 'recording') {
    try {
      mediaRec.requestData();
    } catch (_) {
      /* nothing buffered */
    }
  }
});

pageHooks.recordingPhase = () => recPhase;
pageHooks.recordingError = () => recFailure;
pageHooks.stopRecording = stopRecording;
