// The camera panels end to end: the real program and its built-in camera runtime, with a stand-in
// gphoto2 first on PATH. The recording panel connects at load; the camera settings dialog finds and
// adds a USB camera; the panel lists it, previews it and stops the preview on close; then the panel
// connects to a scripted bridge with a token and records on two cameras, one of which refuses.
// Screenshots of both dialogs go to build/e2e-screenshots/ (or SV_SCREENSHOT_DIR).
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { fakeGphotoEnv } from './fake-gphoto2.mjs';
import { startApp, until } from './harness.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const shots = process.env.SV_SCREENSHOT_DIR || path.join(root, 'build', 'e2e-screenshots');
const PLACEHOLDER = 'hhuvmmlkbs-ekzvzvr-bvjejrv';
const FOUND = { model: 'Canon EOS 80D', port: 'usb:001,004' };


// A bridge with two cameras; "b" refuses to record. Requests are logged.
function startBridge() {
  const seen = [];
  const camera = (id, label) => ({
    id,
    label,
    model: 'Bridge cam',
    state: 'connected',
    status: { recording: false, recordingState: 0, battery: 90 },
    capabilities: { record: { available: true }, liveView: { available: false } },
  });
  const server = http.createServer((req, res) => {
    seen.push({ method: req.method, url: req.url, auth: req.headers.authorization });
    const send = (value) => {
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end(JSON.stringify(value));
    };
    if (req.method === 'GET' && req.url === '/api/state') return send({ view: { cameras: [camera('a', 'Cam A'), camera('b', 'Cam B')] }, alarms: [] });
    if (req.method === 'POST' && req.url === '/api/cameras/a/actions/recordStart') return send({ ok: true });
    if (req.method === 'POST' && req.url === '/api/cameras/b/actions/recordStart') return send({ ok: false, error: 'Card full' });
    res.writeHead(404);
    res.end();
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({ server, seen, base: `http://127.0.0.1:${server.address().port}` })));
}

let dataDir;
let app;
let main;
let bridge;
before(async () => {
  dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'sv-camera-panels-'));
  fs.mkdirSync(shots, { recursive: true });
  bridge = await startBridge();
  app = await startApp({ dataDir, env: fakeGphotoEnv(dataDir, [FOUND]) });
  main = await app.page('main');
});
after(async () => {
  if (app) await app.stop();
  if (bridge) await new Promise((r) => bridge.server.close(r));
  fs.rmSync(dataDir, { recursive: true, force: true });
});

const value = (id) => main.$eval('#' + id, (e) => e.value);
const textOf = (id) => main.$eval('#' + id, (e) => e.textContent);

async function clickText(scope, label) {
  const handle = await main.evaluateHandle(
    (s, l) => [...document.querySelectorAll(s + ' button')].find((b) => b.textContent === l && !b.disabled) || null,
    scope,
    label,
  );
  assert.ok(handle.asElement(), `no enabled button "${label}" in ${scope}`);
  await handle.asElement().click();
}

test('at load the panel is connected to the built-in service with the placeholder', async () => {
  await until(async () => /^http:\/\/127\.0\.0\.1:\d+$/.test(await value('bridgeAddress')), 'the built-in address', 20000);
  assert.equal(await value('bridgeToken'), PLACEHOLDER);
  assert.equal(await main.$eval('#cameraSettings', (d) => d.open), false);
  await until(async () => (await textOf('bridgeStatus')).startsWith('No cameras added yet.'), 'the first poll');
});

// Counts the panel's camera calls: polls of the service's state, and preview frames asked for and
// answered; and notes how many polls had begun when the panel first listed a camera.
function countCameraCalls() {
  const hook = window.SV_LENSFERRY;
  const counts = { polls: 0, pollsWhenListed: null, frames: 0, framesAnswered: 0 };
  window.__cameraCalls = counts;
  const { state, frame } = hook;
  hook.state = (...args) => {
    counts.polls += 1;
    return state(...args);
  };
  hook.frame = (...args) => {
    counts.frames += 1;
    return frame(...args).finally(() => (counts.framesAnswered += 1));
  };
  new MutationObserver(() => {
    if (counts.pollsWhenListed === null && document.querySelector('#bridgeCameras small')) counts.pollsWhenListed = counts.polls;
  }).observe(document.getElementById('bridgeCameras'), { childList: true, subtree: true });
}
const cameraCalls = () => main.evaluate(() => ({ ...window.__cameraCalls }));

test('the settings dialog finds and adds the USB camera; the panel lists it and previews it until closed', async () => {
  await main.evaluate(countCameraCalls);
  await main.evaluate(() => window.SV_LENSFERRY.open());
  await until(() => main.$('#svCameraMenu h3'), 'the dialog rendered', 20000);
  await main.$eval('#svCameraMenu details[data-section="usb"]', (d) => (d.open = true));
  await clickText('#svCameraMenu', 'Find other USB cameras');
  const row = await until(
    () => main.$eval('#svCameraMenu details[data-section="usb"] .svc-found', (e) => e.textContent).catch(() => ''),
    'the found camera',
  );
  assert.ok(row.includes('Canon EOS 80D · usb:001,004'), row);
  await clickText('#svCameraMenu', 'Add USB camera');
  await until(() => main.$('#svCameraMenu .svc-card'), 'the camera card');
  assert.equal(await main.$eval('#svCameraMenu .svc-status', (e) => e.textContent), 'Camera added.');
  const pollsWhenAdded = (await cameraCalls()).polls;
  await main.$eval('#svCameraMenu .svc-card', (d) => (d.open = true));
  await main.screenshot({ path: path.join(shots, 'camera-settings.png') });

  // "Open recording controls" closes this dialog and opens the panel.
  await clickText('#svCameraMenu', 'Open recording controls');
  assert.equal(await main.$eval('#svCameraMenu', (d) => d.open), false);
  assert.equal(await main.$eval('#cameraSettings', (d) => d.open), true);
  const detail = await until(() => main.$eval('#bridgeCameras small', (e) => e.textContent).catch(() => ''), 'the camera in the panel');
  assert.equal(detail, 'Canon EOS 80D · Recording control unavailable');
  // Listed by the first poll begun after the camera was added, at the latest.
  assert.ok((await cameraCalls()).pollsWhenListed <= pollsWhenAdded + 1, JSON.stringify({ pollsWhenAdded, ...(await cameraCalls()) }));

  // Count the frames shown (each one rewrites the preview's status line).
  await main.evaluate(() => {
    window.__frames = 0;
    new MutationObserver(() => {
      if (document.getElementById('bridgePreviewStatus').textContent.includes('frame received')) window.__frames++;
    }).observe(document.getElementById('bridgePreviewStatus'), { childList: true, characterData: true, subtree: true });
  });
  await clickText('#bridgeCameras', 'Preview');
  await until(() => main.$eval('#bridgePreview', (e) => e.src.startsWith('blob:') && e.complete && e.naturalWidth > 0), 'a frame on show');
  assert.match(await textOf('bridgePreviewStatus'), /^Canon EOS 80D · frame received /);
  await until(() => main.evaluate(() => window.__frames >= 2), 'a second frame');
  // Closed between two frames (none on its way): a preview still running would ask for its next
  // frame from a page timer 500 ms on, which fires before a page timer of three times that set after
  // the close.
  const asked = await main.evaluate(
    () =>
      new Promise((resolve) => {
        const close = () => {
          const c = window.__cameraCalls;
          if (c.frames !== c.framesAnswered) return setTimeout(close, 0);
          document.getElementById('cameraSettingsClose').click();
          return resolve(c.frames);
        };
        close();
      }),
  );
  const frames = await main.evaluate(() => window.__frames);
  await main.evaluate(() => new Promise((r) => setTimeout(r, 1500)));
  assert.equal((await cameraCalls()).frames, asked, 'no frame asked for after the close');
  assert.ok((await main.evaluate(() => window.__frames)) <= frames + 1);
  assert.equal(await main.$eval('#bridgePreviewWrap', (e) => e.hidden), true);
});

test('connected to another bridge with a token: Record on two cameras names the one that refused', async () => {
  await main.evaluate(() => window.SV_OPEN_CAMERA_SETTINGS());
  await main.$eval('#cameraSettings details.bridge-remote', (d) => (d.open = true));
  await main.click('#bridgeDisconnect');
  await main.$eval('#bridgeAddress', (e, v) => (e.value = v), bridge.base);
  await main.type('#bridgeToken', 'bridge-token-1');
  await main.click('#bridgeConnect');
  await until(async () => (await main.$$('#bridgeCameras input[type=checkbox]')).length === 2, 'two cameras');
  for (const box of await main.$$('#bridgeCameras input[type=checkbox]')) await box.click();
  assert.equal(await main.$eval('#bridgeStart', (b) => b.disabled), false);
  await main.click('#bridgeStart');
  await until(async () => !(await textOf('bridgeCommandStatus')).startsWith('Sending'), 'the record answers');
  assert.equal(await textOf('bridgeCommandStatus'), 'Cam B: Lensferry did not accept the recording command. Check the camera in Lensferry.');
  const records = bridge.seen.filter((r) => r.method === 'POST').map((r) => r.url).sort();
  assert.deepEqual(records, ['/api/cameras/a/actions/recordStart', '/api/cameras/b/actions/recordStart']);
  assert.ok(bridge.seen.every((r) => r.auth === 'Bearer bridge-token-1'));
  await main.screenshot({ path: path.join(shots, 'camera-recording.png') });
});
