// ---- Camera recording panel ----
// Starts and stops recording on cameras that a camera bridge service controls. Only later camera
// state confirms recording: an accepted command says nothing about a take. The panel connects to the
// built-in service at page load, but asks the service's state (every 3 s) only while its dialog is
// open on a shown page or a camera is in use (a record command in flight, or a camera reported
// recording): a closed panel costs the service nothing. An answer that says what the list already
// shows leaves the list and its status line alone, so an open dialog draws nothing while nothing
// changes; "status updated" is the time the state last changed. Service texts (labels, reasons,
// alarms, errors) go in as text only.
import { $ } from '../page/elements.js';
import { pageHooks } from '../page/hooks.js';
import { testHookAdd } from '../dev/test-hook.js';

let bridgeSession = null; // {address, token} of the connected service
let bridgeGeneration = 0; // every connect and disconnect; older replies are dropped
let bridgeTimer = null; // the pending poll
let bridgeCameras = [];
const bridgeSelected = new Set();
let bridgeBusy = false; // a record command is in flight
let bridgeFresh = false; // the last poll succeeded
let bridgePreviewGeneration = 0;
let bridgePreviewTimer = null;
let bridgePreviewUrl = null;
let bridgeAlarms = []; // the alarms of the last good state reply
let bridgeShown = null; // what the list and status line show since the last poll drew them; null: redraw

const BRIDGE_POLL_MS = 3000;
const BRIDGE_FRAME_MS = 500;

function bridgeHook() {
  return window.SV_LENSFERRY || null;
}

function bridgeErrorText(e) {
  if (e && typeof e === 'object' && typeof e.message === 'string' && e.message) return e.message;
  return String(e);
}

function bridgeSetText(id, text) {
  const el = $(id);
  if (el) el.textContent = text;
}

function bridgeCameraName(cam) {
  if (!cam) return '';
  for (const key of ['label', 'name', 'id']) {
    if (cam[key] !== undefined && cam[key] !== null && cam[key] !== '') return String(cam[key]);
  }
  return '';
}

// Record failures and the preview name a camera by its label or id.
function bridgeShortName(cam) {
  if (cam && cam.label !== undefined && cam.label !== null && cam.label !== '') return String(cam.label);
  return cam ? String(cam.id) : '';
}

function bridgeLive(cam) {
  return bridgeFresh && !!cam && cam.state === 'connected';
}

function bridgeStatusOf(cam) {
  return cam && cam.status && typeof cam.status === 'object' ? cam.status : {};
}

function bridgeRecordCapability(cam) {
  const caps = cam && cam.capabilities && typeof cam.capabilities === 'object' ? cam.capabilities : {};
  return caps.record && typeof caps.record === 'object' ? caps.record : {};
}

// Recording state is known unless the camera reports a state code other than 0 or 1.
function bridgeKnown(cam) {
  if (!bridgeLive(cam)) return false;
  const rs = bridgeStatusOf(cam).recordingState;
  return rs === undefined || rs === null || typeof rs !== 'number' || !Number.isFinite(rs) || rs === 0 || rs === 1;
}

function bridgeRecordingText(cam) {
  if (!bridgeKnown(cam)) return 'Recording state unknown';
  const rec = bridgeStatusOf(cam).recording;
  if (rec === true) return '● Recording on camera';
  if (rec === false) return 'Not recording';
  return 'Recording state unavailable';
}

function bridgeDetailText(cam) {
  let text = (cam.model ? String(cam.model) : '') + ' · ';
  if (bridgeLive(cam)) {
    text += bridgeRecordCapability(cam).available === true ? 'Recording control available' : 'Recording control unavailable';
    const battery = bridgeStatusOf(cam).battery;
    if (typeof battery === 'number' && Number.isFinite(battery) && battery >= 0) text += ' · Battery ' + battery + '%';
  } else {
    text += cam.state ? String(cam.state) : 'unavailable';
  }
  return text;
}

function bridgeSelectedCameras() {
  return bridgeCameras.filter((cam) => bridgeSelected.has(cam.id));
}

function bridgeUpdateButtons() {
  const chosen = bridgeSelectedCameras();
  const ready = !bridgeBusy && bridgeFresh && chosen.length > 0 && chosen.length === bridgeSelected.size;
  // A camera whose recording state is unknown blocks both.
  const connected = (cam) => cam.state === 'connected' && bridgeKnown(cam);
  const canRecord = (cam) => bridgeRecordCapability(cam).available === true;
  const recording = (cam) => bridgeStatusOf(cam).recording === true;
  const start = $('bridgeStart');
  const stop = $('bridgeStop');
  if (start) start.disabled = !(ready && chosen.every((c) => connected(c) && canRecord(c) && !recording(c)));
  if (stop) stop.disabled = !(ready && chosen.every((c) => connected(c) && (canRecord(c) || recording(c))));
}

function bridgeRender(alarms) {
  bridgeShown = null;
  const list = $('bridgeCameras');
  if (!list) return;
  list.replaceChildren();
  const alarmList = Array.isArray(alarms) ? alarms : [];
  for (const cam of bridgeCameras) {
    const item = document.createElement('div');
    item.className = 'bridge-camera';
    item.dataset.cameraId = String(cam.id);
    const head = document.createElement('label');
    const box = document.createElement('input');
    box.type = 'checkbox';
    box.checked = bridgeSelected.has(cam.id);
    box.disabled = bridgeBusy;
    box.addEventListener('change', () => {
      if (box.checked) bridgeSelected.add(cam.id);
      else bridgeSelected.delete(cam.id);
      bridgeUpdateButtons();
    });
    head.append(box, document.createTextNode(' ' + bridgeCameraName(cam) + ' · ' + bridgeRecordingText(cam)));
    item.appendChild(head);
    const detail = document.createElement('small');
    detail.className = 'bridge-detail';
    detail.textContent = bridgeDetailText(cam);
    item.appendChild(detail);
    const live = bridgeLive(cam);
    const record = bridgeRecordCapability(cam);
    if (live && record.available === false) {
      const reason = document.createElement('p');
      reason.className = 'status-text bridge-reason';
      reason.textContent = record.reason ? String(record.reason) : 'Recording control is not available for this camera.';
      item.appendChild(reason);
    }
    const caps = cam.capabilities && typeof cam.capabilities === 'object' ? cam.capabilities : {};
    const liveView = caps.liveView && typeof caps.liveView === 'object' ? caps.liveView : null;
    if (live && liveView && liveView.available !== false) {
      const preview = document.createElement('button');
      preview.type = 'button';
      preview.className = 'ghost bridge-preview-btn';
      preview.textContent = liveView.available === true ? 'Preview' : 'Try preview';
      preview.addEventListener('click', () => bridgePreviewStart(cam));
      item.appendChild(preview);
    }
    for (const alarm of alarmList) {
      if (!alarm || alarm.cameraId !== cam.id) continue;
      const line = document.createElement('p');
      line.className = 'status-text bridge-alarm';
      line.setAttribute('role', 'status');
      line.textContent = (alarm.level === 'critical' ? '⚠ ' : '') + String(alarm.message === undefined ? '' : alarm.message);
      item.appendChild(line);
    }
    list.appendChild(item);
  }
  bridgeUpdateButtons();
}

// Whether the service's state is wanted now: the dialog is open on a shown page, or a camera is in use.
function bridgeWanted() {
  if ((bridgeDialogOpen() && !document.hidden) || bridgeBusy) return true;
  return bridgeCameras.some((cam) => bridgeStatusOf(cam).recording === true);
}

function bridgeCancelPoll() {
  if (bridgeTimer !== null) clearTimeout(bridgeTimer);
  bridgeTimer = null;
}

function bridgeTime() {
  return new Date().toLocaleTimeString();
}

// Draws a poll's outcome unless the list and status line show that very outcome already.
function bridgeShow(key, draw) {
  if (key === bridgeShown) return;
  draw();
  bridgeShown = key;
}

async function bridgePoll(generation) {
  if (!bridgeSession || generation !== bridgeGeneration) return;
  const hook = bridgeHook();
  const session = bridgeSession;
  let answer;
  let failure = null;
  try {
    answer = await hook.state(session.address, session.token);
    if (!answer || !answer.view || !Array.isArray(answer.view.cameras)) {
      failure = 'This address did not return Lensferry camera state.';
    }
  } catch (e) {
    failure = bridgeErrorText(e);
  }
  if (generation !== bridgeGeneration) return;
  if (failure === null) {
    bridgeCameras = answer.view.cameras.filter((c) => c && typeof c === 'object');
    bridgeFresh = true;
    const present = new Set(bridgeCameras.map((c) => c.id));
    for (const id of [...bridgeSelected]) if (!present.has(id)) bridgeSelected.delete(id);
    bridgeAlarms = Array.isArray(answer.alarms) ? answer.alarms : [];
    bridgeShow(JSON.stringify([bridgeCameras, bridgeAlarms]), () => {
      bridgeRender(bridgeAlarms);
      bridgeSetText(
        'bridgeStatus',
        bridgeCameras.length
          ? 'Camera service online · status updated ' + bridgeTime()
          : 'No cameras added yet. Choose Add or manage cameras to get started.',
      );
    });
  } else {
    bridgeFresh = false;
    bridgeAlarms = [];
    bridgeShow(JSON.stringify(['failed', failure]), () => {
      bridgeRender([]);
      bridgeSetText('bridgeStatus', 'Unavailable — camera recording state is unknown. ' + failure);
    });
  }
  bridgeCancelPoll();
  if (bridgeWanted()) bridgeTimer = setTimeout(() => bridgePoll(generation), BRIDGE_POLL_MS);
}

// The dialog opened (or its page was shown again): ask at once (the last answer may be old), draw
// the answer whatever it is, and go on polling while it is open.
function bridgeResume() {
  if (!bridgeSession || bridgeBusy) return;
  bridgeShown = null;
  bridgeCancelPoll();
  bridgePoll(bridgeGeneration);
}

// The dialog closed or its page was hidden: nothing more is asked unless a camera is in use.
function bridgePause() {
  if (!bridgeWanted()) bridgeCancelPoll();
}

function bridgeSetConnectedControls(connected) {
  for (const id of ['bridgeAddress', 'bridgeToken', 'bridgeConnect']) {
    const el = $(id);
    if (el) el.disabled = connected;
  }
  const disconnect = $('bridgeDisconnect');
  if (disconnect) disconnect.disabled = !connected;
}

// Connect: the first poll's promise (it schedules the later ones).
function bridgeConnect() {
  const hook = bridgeHook();
  if (!hook) {
    bridgeSetText('bridgeStatus', 'Use the updated Scrollvane desktop app to connect to Lensferry on your local network.');
    return Promise.resolve();
  }
  bridgeGeneration++;
  bridgeCancelPoll();
  const address = $('bridgeAddress');
  const token = $('bridgeToken');
  bridgeSession = { address: address ? address.value.trim() : '', token: token ? token.value : '' };
  bridgeFresh = false;
  bridgeBusy = false;
  bridgeSetConnectedControls(true);
  bridgeSetText('bridgeStatus', 'Connecting…');
  bridgeUpdateButtons();
  // At page load the dialog is closed: the first poll waits until it opens.
  return bridgeWanted() ? bridgePoll(bridgeGeneration) : Promise.resolve();
}

function bridgeDisconnect() {
  bridgeGeneration++;
  bridgeCancelPoll();
  bridgeSession = null;
  bridgeFresh = false;
  bridgeBusy = false;
  bridgePreviewEnd();
  bridgeCameras = [];
  bridgeAlarms = [];
  bridgeSelected.clear();
  const token = $('bridgeToken');
  if (token) token.value = '';
  bridgeSetConnectedControls(false);
  bridgeSetText('bridgeStatus', 'Disconnected. Cameras may continue recording; disconnect does not stop them.');
  bridgeSetText('bridgeCommandStatus', '');
  bridgeRender([]);
}

async function bridgeUseBundled() {
  const hook = bridgeHook();
  if (!hook || typeof hook.bundled !== 'function') {
    bridgeSetText('bridgeBuiltInStatus', 'Install Scrollvane desktop to use its built-in camera service.');
    return;
  }
  const button = $('bridgeBuiltIn');
  if (button) button.disabled = true;
  bridgeSetText('bridgeBuiltInStatus', 'Starting built-in cameras…');
  try {
    const info = await hook.bundled();
    const address = $('bridgeAddress');
    const token = $('bridgeToken');
    if (address) address.value = info && info.address !== undefined ? String(info.address) : '';
    if (token) token.value = info && info.token !== undefined ? String(info.token) : '';
    await bridgeConnect();
    bridgeSetText('bridgeBuiltInStatus', 'Camera controls are built into Scrollvane.');
  } catch (e) {
    bridgeSetText('bridgeBuiltInStatus', bridgeErrorText(e));
  } finally {
    if (button) button.disabled = false;
  }
}

async function bridgeRecord(start) {
  if (bridgeBusy || !bridgeFresh || !bridgeSession) return;
  const chosen = bridgeSelectedCameras();
  if (!chosen.length) return;
  const generation = bridgeGeneration;
  const session = bridgeSession;
  const hook = bridgeHook();
  bridgeBusy = true;
  bridgeCancelPoll();
  bridgeRender(bridgeAlarms);
  bridgeSetText(
    'bridgeCommandStatus',
    'Sending ' + (start ? 'start' : 'stop') + ' to ' + chosen.length + ' selected camera(s)…',
  );
  const outcomes = await Promise.all(
    chosen.map((cam) =>
      Promise.resolve()
        .then(() => hook.record(session.address, session.token, cam.id, start))
        .then(
          () => null,
          (e) => bridgeShortName(cam) + ': ' + bridgeErrorText(e),
        ),
    ),
  );
  if (generation !== bridgeGeneration) return;
  bridgeBusy = false;
  const failures = outcomes.filter((o) => o !== null);
  bridgeSetText(
    'bridgeCommandStatus',
    failures.length
      ? failures.join(' · ')
      : 'Command accepted. Check each camera’s reported recording state below; acceptance does not confirm a take.',
  );
  await bridgePoll(generation);
}

function bridgeReleaseUrl() {
  if (bridgePreviewUrl) URL.revokeObjectURL(bridgePreviewUrl);
  bridgePreviewUrl = null;
}

function bridgePreviewEnd() {
  bridgePreviewGeneration++;
  if (bridgePreviewTimer !== null) clearTimeout(bridgePreviewTimer);
  bridgePreviewTimer = null;
  bridgeReleaseUrl();
  const img = $('bridgePreview');
  if (img) {
    img.removeAttribute('src');
    img.hidden = true;
  }
  const wrap = $('bridgePreviewWrap');
  if (wrap) wrap.hidden = true;
}

function bridgeDialogOpen() {
  const dialog = $('cameraSettings');
  return !!(dialog && dialog.open);
}

async function bridgePreviewFrame(generation, cam) {
  bridgePreviewTimer = null;
  if (generation !== bridgePreviewGeneration) return;
  if (!bridgeDialogOpen() || document.hidden || !bridgeSession) {
    bridgePreviewEnd();
    return;
  }
  const session = bridgeSession;
  const name = bridgeShortName(cam);
  try {
    const bytes = await bridgeHook().frame(session.address, session.token, cam.id);
    if (generation !== bridgePreviewGeneration) return;
    const url = URL.createObjectURL(new Blob([bytes], { type: 'image/jpeg' }));
    bridgeReleaseUrl();
    bridgePreviewUrl = url;
    const img = $('bridgePreview');
    if (img) {
      img.src = url;
      img.hidden = false;
    }
    bridgeSetText('bridgePreviewStatus', name + ' · frame received ' + bridgeTime());
    bridgePreviewTimer = setTimeout(() => bridgePreviewFrame(generation, cam), BRIDGE_FRAME_MS);
  } catch (_) {
    if (generation !== bridgePreviewGeneration) return;
    const img = $('bridgePreview');
    if (img) img.hidden = true;
    bridgeSetText(
      'bridgePreviewStatus',
      'The camera is not sending a preview. Check its remote-control mode and close other camera apps, then try again.',
    );
  }
}

function bridgePreviewStart(cam) {
  bridgePreviewEnd();
  if (!bridgeSession || !bridgeFresh) return;
  const wrap = $('bridgePreviewWrap');
  if (wrap) wrap.hidden = false;
  bridgeSetText('bridgePreviewStatus', 'Opening ' + bridgeShortName(cam) + ' preview…');
  bridgePreviewFrame(bridgePreviewGeneration, cam);
}

function bridgeOpenSetup() {
  const hook = bridgeHook();
  if (!hook || typeof hook.open !== 'function') {
    bridgeSetText('bridgeBuiltInStatus', 'Camera setup is built into Scrollvane desktop.');
    return;
  }
  Promise.resolve()
    .then(() => hook.open())
    .catch((e) => bridgeSetText('bridgeBuiltInStatus', bridgeErrorText(e)));
}

function openCameraSettings() {
  const dialog = $('cameraSettings');
  if (!bridgeHook() || !dialog || dialog.open) return;
  dialog.showModal();
}

function bridgeWire() {
  const on = (id, fn) => {
    const el = $(id);
    if (el) el.addEventListener('click', fn);
  };
  on('bridgeConnect', () => bridgeConnect());
  on('bridgeDisconnect', bridgeDisconnect);
  on('bridgeBuiltIn', () => bridgeUseBundled());
  on('bridgeSetup', bridgeOpenSetup);
  on('bridgeStart', () => bridgeRecord(true));
  on('bridgeStop', () => bridgeRecord(false));
  on('bridgePreviewStop', bridgePreviewEnd);
  on('cameraSettingsClose', () => {
    const dialog = $('cameraSettings');
    if (dialog && dialog.open) dialog.close();
  });
  const dialog = $('cameraSettings');
  if (dialog) {
    dialog.addEventListener('close', bridgePreviewEnd);
    // However the dialog is opened or closed, its open attribute says so.
    let wasOpen = dialog.open;
    new MutationObserver(() => {
      if (dialog.open === wasOpen) return;
      wasOpen = dialog.open;
      if (wasOpen) bridgeResume();
      else bridgePause();
    }).observe(dialog, { attributes: true, attributeFilter: ['open'] });
  }
  document.addEventListener('visibilitychange', () => {
    if (document.hidden) {
      bridgePreviewEnd();
      bridgePause();
    } else if (bridgeDialogOpen()) {
      bridgeResume();
    }
  });
  window.SV_OPEN_CAMERA_SETTINGS = openCameraSettings;
  pageHooks.endBridgePreview = () => {
    bridgePreviewEnd();
    return Promise.resolve();
  };
  if (bridgeHook() && typeof bridgeHook().bundled === 'function') {
    bridgeUseBundled();
  } else {
    window.addEventListener('sv:lensferry-ready', () => bridgeUseBundled(), { once: true });
  }
  bridgeUpdateButtons();
}

bridgeWire();

testHookAdd({
  bridge: () => ({
    session: bridgeSession ? { ...bridgeSession } : null,
    generation: bridgeGeneration,
    busy: bridgeBusy,
    fresh: bridgeFresh,
    selected: [...bridgeSelected],
    previewUrl: bridgePreviewUrl,
    polling: bridgeTimer !== null,
  }),
});
