// The built-in camera runtime (lensferry/launcher.mjs) with a stand-in gphoto2 first on PATH
// (tests/fixtures/fake-gphoto2) and a folder of fake USB device nodes in place of /dev/bus/usb: its
// readiness line and token, the gphoto2 runs behind each route, the limits on those runs, when it
// detects cameras, and the cameras it keeps.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { test, beforeEach, afterEach } from 'node:test';
import { fileURLToPath } from 'node:url';
import { startRuntime, parseAutoDetect } from '../../lensferry/launcher.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const launcher = path.join(root, 'lensferry', 'launcher.mjs');
const fakeBin = path.join(root, 'tests', 'fixtures', 'fake-gphoto2');
const fixtureFrame = fs.readFileSync(path.join(root, 'tests', 'fixtures', 'camera-frame.jpg'));
const CAMERA = { model: 'Canon EOS 80D', port: 'usb:001,004' };

let dir;
let gphotoState;
let dataDir;
let usbDevices;
let runtimes;
beforeEach(() => {
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'sv-runtime-'));
  gphotoState = path.join(dir, 'gphoto');
  dataDir = path.join(dir, 'data');
  usbDevices = path.join(dir, 'usb');
  fs.mkdirSync(gphotoState);
  detect([CAMERA]);
  plug(CAMERA.port);
  process.env.PATH = `${fakeBin}${path.delimiter}${process.env.PATH}`;
  process.env.FAKE_GPHOTO2_STATE = gphotoState;
  runtimes = [];
});
afterEach(async () => {
  for (const r of runtimes) await r.close();
  process.env.PATH = process.env.PATH.split(path.delimiter).filter((d) => d !== fakeBin).join(path.delimiter);
  fs.rmSync(dir, { recursive: true, force: true });
});

function detect(cameras) {
  fs.writeFileSync(path.join(gphotoState, 'detected.json'), JSON.stringify(cameras));
}
// The device node of a USB port ("usb:001,004" -> usb/001/004) appears or goes, as the kernel
// makes and removes it when a device is plugged in or out.
function usbNode(port) {
  const [bus, device] = port.slice(4).split(',');
  return path.join(usbDevices, bus, device);
}
function plug(port) {
  fs.mkdirSync(path.dirname(usbNode(port)), { recursive: true });
  fs.writeFileSync(usbNode(port), '');
}
function unplug(port) {
  fs.rmSync(usbNode(port));
}
function calls() {
  const file = path.join(gphotoState, 'calls.jsonl');
  if (!fs.existsSync(file)) return [];
  return fs.readFileSync(file, 'utf8').trim().split('\n').map((l) => JSON.parse(l));
}
// The finished runs' argument lists, in order.
const finishedArgs = () => calls().filter((c) => c.end).map((c) => c.argv);
const portRuns = () => finishedArgs().filter((a) => a[0] === '--port');
const detections = () => calls().filter((c) => c.argv[0] === '--auto-detect' && !c.end).length; // runs started

async function runtime(options = {}) {
  const r = await startRuntime({ dataDir, token: 'secret-token', usbDevices, ...options });
  runtimes.push(r);
  const call = async (method, route, body, token = r.token) => {
    const res = await fetch(r.address + route, {
      method,
      headers: { ...(token ? { Authorization: `Bearer ${token}` } : {}), ...(body ? { 'Content-Type': 'application/json' } : {}) },
      body: body ? JSON.stringify(body) : undefined,
    });
    const bytes = Buffer.from(await res.arrayBuffer());
    const type = res.headers.get('content-type');
    return { status: res.status, type, bytes, json: type === 'application/json' ? JSON.parse(bytes.toString()) : null };
  };
  return { ...r, call };
}

async function addCamera(rt) {
  const added = await rt.call('POST', '/api/external/cameras', { provider: 'gphoto2', port: CAMERA.port });
  assert.equal(added.status, 200, JSON.stringify(added.json));
  return added.json.camera.id;
}

function alive(pid) {
  try {
    process.kill(pid, 0);
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2)[0] !== 'Z';
  } catch {
    return false;
  }
}

test('the program starts it: one readiness line, the token required, gone within 5 s of end of input', async () => {
  const child = spawn(process.execPath, [launcher, dataDir], { stdio: ['pipe', 'pipe', 'ignore'], env: process.env });
  const first = await new Promise((resolve) => readline.createInterface({ input: child.stdout }).once('line', resolve));
  const ready = JSON.parse(first);
  assert.deepEqual(Object.keys(ready).sort(), ['address', 'token']);
  assert.match(ready.address, /^http:\/\/127\.0\.0\.1:\d+$/);
  assert.ok(ready.token.length >= 32);
  for (const auth of [undefined, 'Bearer wrong', `Bearer ${ready.token}x`, ready.token, `bearer ${ready.token}`]) {
    const res = await fetch(`${ready.address}/api/state`, { headers: auth ? { Authorization: auth } : {} });
    assert.equal(res.status, 401, String(auth));
  }
  const res = await fetch(`${ready.address}/api/state`, { headers: { Authorization: `Bearer ${ready.token}` } });
  assert.equal(res.status, 200);
  assert.deepEqual(await res.json(), { view: { cameras: [] }, alarms: [] });

  const exited = new Promise((resolve) => child.once('exit', resolve));
  const t0 = Date.now();
  child.stdin.end();
  await exited;
  assert.ok(Date.now() - t0 < 5000);
});

test('auto-detect output is read by its columns', () => {
  const text =
    'Model                          Port\n----------------------------------------------------------\n' +
    'Canon EOS 80D                  usb:001,004\nNikon DSC D750 (PTP mode)      usb:002,007   \n' +
    'Mass Storage Camera            disk:/media/x\n';
  assert.deepEqual(parseAutoDetect(text), [
    { model: 'Canon EOS 80D', port: 'usb:001,004' },
    { model: 'Nikon DSC D750 (PTP mode)', port: 'usb:002,007' },
  ]);
});

test('each route runs gphoto2 with its own argument list', async () => {
  const rt = await runtime();
  const found = await rt.call('GET', '/api/external/discovered');
  assert.deepEqual(found.json, { cameras: [{ provider: 'gphoto2', ...CAMERA, added: false }] });
  const id = await addCamera(rt);

  const state = await rt.call('GET', '/api/state');
  assert.equal(state.json.view.cameras.length, 1);
  const cam = state.json.view.cameras[0];
  assert.equal(cam.id, id);
  assert.equal(cam.model, CAMERA.model);
  assert.equal(cam.capabilities.liveView.available, true);
  assert.equal(cam.capabilities.record.available, false);

  const frame = await rt.call('GET', `/api/cameras/${encodeURIComponent(id)}/liveview?single=1`);
  assert.equal(frame.status, 200);
  assert.equal(frame.type, 'image/jpeg');
  assert.deepEqual(frame.bytes, fixtureFrame);

  const refreshed = await rt.call('POST', `/api/external/cameras/${id}/refresh`, {});
  // The controls as the settings dialog reads them: choices by index, numbers with their range;
  // read-only ones left out.
  assert.deepEqual(refreshed.json.controls, [
    { key: '/main/settings/capturetarget', label: 'Capture Target', current: 'Memory card',
      choices: [{ index: 0, label: 'Internal RAM' }, { index: 1, label: 'Memory card' }] },
    { key: '/main/imgsettings/iso', label: 'ISO Speed', current: '100',
      choices: [{ index: 0, label: 'Auto' }, { index: 1, label: '100' }, { index: 2, label: '200' }, { index: 3, label: '400' }] },
    { key: '/main/capturesettings/exposurecompensation', label: 'Exposure Compensation', current: 0, min: -3, max: 3, step: 1 },
  ]);
  assert.deepEqual((await rt.call('GET', '/api/state')).json.view.cameras[0].external.controls, refreshed.json.controls);
  assert.equal((await rt.call('POST', `/api/external/cameras/${id}/set`, { key: '/main/imgsettings/iso', value: 3 })).status, 200);
  assert.equal((await rt.call('POST', `/api/external/cameras/${id}/set`, { key: '/main/imgsettings/iso', value: 9 })).status, 400);
  assert.equal((await rt.call('POST', `/api/external/cameras/${id}/set`, { key: '/main/capturesettings/exposurecompensation', value: -2 })).status, 200);
  assert.equal((await rt.call('POST', `/api/external/cameras/${id}/set`, { name: 'x', value: '$(touch pwned)' })).status, 200);
  assert.equal((await rt.call('POST', `/api/external/cameras/${id}/capture`, {})).status, 200);
  assert.deepEqual(portRuns(), [
    ['--port', CAMERA.port, '--capture-preview', '--stdout'],
    ['--port', CAMERA.port, '--list-all-config'],
    ['--port', CAMERA.port, '--set-config-index', '/main/imgsettings/iso=3'],
    ['--port', CAMERA.port, '--set-config-value', '/main/capturesettings/exposurecompensation=-2'],
    ['--port', CAMERA.port, '--set-config-value', 'x=$(touch pwned)'],
    ['--port', CAMERA.port, '--capture-image'],
  ]);
  assert.ok(finishedArgs().every((a) => a[0] === '--port' || (a.length === 1 && a[0] === '--auto-detect')));
  assert.equal(fs.existsSync('pwned'), false);

  // Control names and values that could be options or break lines are refused before any run.
  for (const body of [{ name: '--filename', value: 'x' }, { name: 'iso', value: 'a\nb' }, { name: 'iso', value: { a: 1 } }, {}]) {
    const refused = await rt.call('POST', `/api/external/cameras/${id}/set`, body);
    assert.equal(refused.status, 400, JSON.stringify(body));
  }
  assert.equal(portRuns().length, 6);

  const record = await rt.call('POST', `/api/cameras/${id}/actions/recordStart`);
  assert.equal(record.json.ok, false);
  assert.deepEqual((await rt.call('GET', '/_scrollvane/sony-status')).json, { available: false });
  assert.deepEqual((await rt.call('GET', '/api/ptz/catalog')).json, { profiles: [] });
  assert.deepEqual((await rt.call('GET', '/api/external/catalog')).json, { models: [] });
  assert.equal((await rt.call('GET', '/api/cameras/nope/liveview?single=1')).status, 404);
  assert.equal((await rt.call('DELETE', `/api/external/cameras/${id}`)).status, 200);
  assert.deepEqual((await rt.call('GET', '/api/state')).json.view.cameras, []);
});

test('a port that auto-detect does not list is never run', async () => {
  const rt = await runtime();
  const refused = await rt.call('POST', '/api/external/cameras', { provider: 'gphoto2', port: 'usb:009,009' });
  assert.equal(refused.status, 404);
  const id = await addCamera(rt);
  detect([]);
  unplug(CAMERA.port);
  const frame = await rt.call('GET', `/api/cameras/${id}/liveview?single=1`);
  assert.equal(frame.status, 409);
  assert.equal(frame.json.error, 'The camera is not connected');
  assert.deepEqual(portRuns(), []);
});

test('a hung gphoto2 is killed at its time limit, and runs on one camera never overlap', async () => {
  const rt = await runtime({ gphotoTimeoutMs: 1500 });
  const id = await addCamera(rt);
  fs.writeFileSync(path.join(gphotoState, 'hang'), '');
  const t0 = Date.now();
  const hung = await rt.call('GET', `/api/cameras/${id}/liveview?single=1`);
  assert.equal(hung.status, 504);
  assert.ok(Date.now() - t0 < 3000);
  const hungRun = calls().find((c) => c.argv[0] === '--port');
  await new Promise((r) => setTimeout(r, 100));
  assert.equal(alive(hungRun.pid), false);

  fs.rmSync(path.join(gphotoState, 'hang'));
  fs.writeFileSync(path.join(gphotoState, 'delay-ms'), '150');
  const frames = await Promise.all([1, 2, 3].map(() => rt.call('GET', `/api/cameras/${id}/liveview?single=1`)));
  assert.deepEqual(frames.map((f) => f.status), [200, 200, 200]);
  const runs = calls().filter((c) => c.end && c.argv[0] === '--port');
  assert.equal(runs.length, 3);
  runs.sort((a, b) => a.start - b.start);
  for (let i = 1; i < runs.length; i++) assert.ok(runs[i].start >= runs[i - 1].end, 'one run at a time');
});

test('cameras are kept across restarts', async () => {
  const first = await runtime();
  const id = await addCamera(first);
  await first.close();
  runtimes = [];
  const second = await runtime({ token: 'another' });
  const cams = (await second.call('GET', '/api/state')).json.view.cameras;
  assert.deepEqual(cams.map((c) => c.id), [id]);
  assert.equal(JSON.parse(fs.readFileSync(path.join(dataDir, 'cameras.json'), 'utf8')).length, 1);
});

// The state of one kept camera as the panels read it.
async function cameraState(rt) {
  const [cam] = (await rt.call('GET', '/api/state')).json.view.cameras;
  return { state: cam.state, liveView: cam.capabilities.liveView.available, port: cam.hostKey, id: cam.id };
}

test('state requests run no gphoto2: the first look detects, then only a new USB device does', async () => {
  const rt = await runtime();
  assert.deepEqual((await rt.call('GET', '/api/state')).json.view.cameras, []);
  assert.equal(detections(), 0, 'nothing kept, nothing to look for');
  const id = await addCamera(rt);
  await rt.close();
  runtimes = [];

  const again = await runtime();
  const before = detections();
  for (let i = 0; i < 5; i++) assert.equal((await cameraState(again)).state, 'connected');
  assert.equal(detections(), before + 1, 'the first look only');
  // A frame needs no new detection either.
  assert.equal((await again.call('GET', `/api/cameras/${id}/liveview?single=1`)).status, 200);
  assert.equal(detections(), before + 1);
  // Another USB device plugged in (a new node): the next look detects once more.
  plug('usb:002,001');
  await cameraState(again);
  await cameraState(again);
  assert.equal(detections(), before + 2);
});

test('an unplugged camera is reported gone at once, and comes back on its new port when plugged in again', async () => {
  const rt = await runtime({ hotplugSettleMs: 60000 });
  const id = await addCamera(rt);
  const before = detections();
  assert.deepEqual(await cameraState(rt), { state: 'connected', liveView: true, port: CAMERA.port, id });

  unplug(CAMERA.port);
  detect([]);
  assert.deepEqual(await cameraState(rt), { state: 'disconnected', liveView: false, port: CAMERA.port, id });
  assert.equal(detections(), before, 'gone without asking gphoto2');
  const frame = await rt.call('GET', `/api/cameras/${id}/liveview?single=1`);
  assert.equal(frame.status, 409);

  // Plugged in again, the device has a new number.
  const back = { ...CAMERA, port: 'usb:001,005' };
  detect([back]);
  plug(back.port);
  assert.deepEqual(await cameraState(rt), { state: 'connected', liveView: true, port: back.port, id });
  assert.equal(detections(), before + 1);
  assert.equal(JSON.parse(fs.readFileSync(path.join(dataDir, 'cameras.json'), 'utf8'))[0].port, back.port);
  assert.equal((await rt.call('GET', `/api/cameras/${id}/liveview?single=1`)).status, 200);
  assert.deepEqual(portRuns().at(-1), ['--port', back.port, '--capture-preview', '--stdout']);
});

// Without the watch, the detection it waits for never comes: the test's time limit ends it.
test('a USB device plugged in while nobody asks is detected by itself', { timeout: 30000 }, async () => {
  const rt = await runtime({ hotplugSettleMs: 10 });
  await addCamera(rt);
  const before = detections();
  unplug(CAMERA.port);
  const back = { ...CAMERA, port: 'usb:003,002' };
  detect([back]);
  plug(back.port); // a new bus folder and a node in it
  while (calls().filter((c) => c.argv[0] === '--auto-detect' && c.end).length === before) {
    await new Promise((r) => setTimeout(r, 20));
  }
  const after = detections();
  assert.equal((await cameraState(rt)).state, 'connected');
  assert.equal(detections(), after, 'the state request found the detection done');
});

test('without a USB device folder no gphoto2 runs for detection and kept cameras show as not connected', async () => {
  const first = await runtime();
  await addCamera(first);
  await first.close();
  runtimes = [];
  fs.rmSync(usbDevices, { recursive: true });
  const before = detections();
  const rt = await runtime();
  assert.equal((await cameraState(rt)).state, 'disconnected');
  assert.deepEqual((await rt.call('GET', '/api/external/discovered')).json, { cameras: [] });
  assert.equal(detections(), before);
});
