// ---- The record studio ("Set up your next take.") ----
import { $ } from '../page/elements.js';
import { pageHooks } from '../page/hooks.js';
import { settings } from '../page/settings.js';
import { pdoc, popupAlive } from '../reader/window.js';
import { populateMics } from '../voice/mic.js';
import { camStream, recordStudioRequest, recPhase, setRecordStudioRequest } from './state.js';
import {
  cameraFailureReason, camSize, liveVideoTrack, onCameraChoice, populateCams, recordingNote, startCamera,
  stopCamera,
} from './camera.js';
import { paintRecording, startRecording, stopRecording } from './recorder.js';
import { openVideoLibrary } from './library-dialog.js';

function controlViewActive() {
  const view = $('controlView');
  return !!view && view.classList.contains('active');
}

function copyOptions(fromId, toId) {
  const from = $(fromId);
  const to = $(toId);
  if (!from || !to) return;
  to.replaceChildren(...Array.from(from.options).map((o) => new Option(o.textContent, o.value)));
  to.value = from.value;
}

function copyStudioState() {
  copyOptions('camSel', 'studioCamera');
  copyOptions('micSel', 'studioMic');
  const preview = $('recordPreview');
  if (preview) {
    preview.srcObject = camStream;
    preview.style.transform = settings.mirrorCam ? 'scaleX(-1)' : '';
  }
  const status = $('recordStatus');
  if (status) {
    status.textContent = liveVideoTrack(camStream)
      ? 'Camera ready \u00b7 ' + camSize()
      : 'Camera is off. Turn it on to record; you can still prompt without a camera.';
  }
  paintRecording();
}

async function openRecordStudio() {
  setRecordStudioRequest(recordStudioRequest + 1);
  const req = recordStudioRequest;
  const doc = pdoc;
  const valid = () => req === recordStudioRequest && pdoc === doc && popupAlive() && controlViewActive();
  const refuse = () => {
    if (controlViewActive() && !popupAlive()) recordingNote('Reopen the reader to record.', true);
  };
  if (!valid()) {
    refuse();
    return;
  }
  await Promise.all([populateCams(), populateMics()]);
  if (!valid()) {
    refuse();
    return;
  }
  copyStudioState();
  const dialog = $('recordStudio');
  if (dialog && !dialog.open) dialog.showModal();
}

export function closeRecordStudio() {
  setRecordStudioRequest(recordStudioRequest + 1);
  const dialog = $('recordStudio');
  if (dialog && dialog.open) dialog.close();
  const preview = $('recordPreview');
  if (preview) preview.srcObject = null;
}

async function onStudioEnableCamera() {
  const sel = $('studioCamera');
  const started = await startCamera(sel ? sel.value : '');
  await populateCams();
  copyStudioState();
  if (!started) {
    const status = $('recordStatus');
    if (status) {
      status.textContent = (
        'Camera unavailable. Check browser/OS permission, connect a webcam or capture input, and try again. ' + cameraFailureReason
      ).trim();
    }
  }
}

(function wireRecordStudio() {
  const on = (id, type, fn) => {
    const el = $(id);
    if (el) el.addEventListener(type, fn);
  };
  on('recordSetupBtn', 'click', () => {
    if (recPhase === 'recording') stopRecording();
    else if (recPhase === 'idle') openRecordStudio();
  });
  on('recordSettingsBtn', 'click', () => openRecordStudio());
  on('closeRecordStudio', 'click', closeRecordStudio);
  on('recordStudio', 'cancel', (e) => {
    e.preventDefault();
    closeRecordStudio();
  });
  on('studioEnableCamera', 'click', onStudioEnableCamera);
  on('studioCamera', 'change', async () => {
    const cam = $('camSel');
    const studio = $('studioCamera');
    if (cam && studio) cam.value = studio.value;
    await onCameraChoice();
    copyStudioState();
  });
  on('studioMic', 'change', () => {
    const mic = $('micSel');
    const studio = $('studioMic');
    if (!mic || !studio) return;
    mic.value = studio.value;
    mic.dispatchEvent(new Event('change'));
  });
  on('recordDestination', 'change', paintRecording);
  on('studioCameraOff', 'click', () => {
    stopCamera();
    copyStudioState();
  });
  on('studioVideos', 'click', () => openVideoLibrary());
  on('recBtn', 'click', () => {
    if (recPhase === 'recording') stopRecording();
    else if (recPhase === 'idle') startRecording();
  });
  pageHooks.closeRecordStudio = closeRecordStudio;
  pageHooks.closeRecordSetup = closeRecordStudio;
  paintRecording();
})();
