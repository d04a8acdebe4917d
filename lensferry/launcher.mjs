// The built-in camera service: a camera bridge on 127.0.0.1 for USB cameras, driven through
// gphoto2. Started by the program as `node launcher.mjs <data folder>`; prints one line
// {"address", "token"} on standard output once it listens, answers only requests that carry that
// token as bearer, and ends when its standard input ends.
//
// gphoto2 runs with an argument list (never through a shell), at most once per camera at a time,
// for at most 10 s, and only on ports that its own auto-detection lists. The cameras added are kept
// in the data folder (cameras.json) across runs.
//
// Auto-detection costs gphoto2 about 0.4 s of CPU, so it runs only when something asks for it: the
// first look at the cameras, a search for cameras, adding one, and a USB device plugged in. The
// system's USB device nodes (/dev/bus/usb/BBB/DDD, one per device, made and removed by the kernel)
// say which devices are there now: a camera whose node is gone is reported gone at once, and a node
// that was not there at the last detection starts a new one. A state request only reads them.
import crypto from 'node:crypto';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

const MAX_FRAME = 4 * 1024 * 1024;
const MAX_REQUEST_BODY = 64 * 1024;
const MAX_OUTPUT = 8 * 1024 * 1024;
// Where the system keeps one device node per USB device: /dev/bus/usb/<bus>/<device>.
const USB_DEVICES = '/dev/bus/usb';
// A device just plugged in is enumerated for a moment before gphoto2 can see what it is.
const HOTPLUG_SETTLE_MS = 1000;
const NO_RECORDING = 'Recording is not available for USB cameras';

class HttpError extends Error {
  constructor(status, message) {
    super(message);
    this.status = status;
  }
}

// One gphoto2 run: its standard output as bytes, or an error naming what went wrong.
function runGphoto(args, { timeoutMs, children }) {
  return new Promise((resolve, reject) => {
    let child;
    try {
      child = spawn('gphoto2', args, { stdio: ['ignore', 'pipe', 'pipe'], shell: false });
    } catch {
      reject(new HttpError(503, 'gphoto2 could not be started'));
      return;
    }
    children.add(child);
    const out = [];
    let size = 0;
    let err = '';
    let overflow = false;
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      reject(new HttpError(504, 'The camera did not answer in time'));
    }, timeoutMs);
    child.stdout.on('data', (chunk) => {
      size += chunk.length;
      if (size > MAX_OUTPUT) {
        overflow = true;
        child.kill('SIGKILL');
        return;
      }
      out.push(chunk);
    });
    child.stderr.on('data', (chunk) => {
      if (err.length < 4096) err += chunk.toString('utf8');
    });
    child.on('error', () => {
      clearTimeout(timer);
      children.delete(child);
      reject(new HttpError(503, 'gphoto2 could not be started'));
    });
    child.on('close', (code) => {
      clearTimeout(timer);
      children.delete(child);
      if (overflow) reject(new HttpError(502, 'The camera sent too much data'));
      else if (code !== 0) reject(new HttpError(502, gphotoError(err)));
      else resolve(Buffer.concat(out));
    });
  });
}

// gphoto2's own message, cut to its first error line.
function gphotoError(stderr) {
  const line = stderr
    .split('\n')
    .map((l) => l.trim())
    .find((l) => /error/i.test(l));
  return (line || 'The camera did not accept the request').slice(0, 200);
}

// `gphoto2 --auto-detect`: a header, a rule of dashes, then "Model   port" lines.
export function parseAutoDetect(text) {
  const cameras = [];
  for (const raw of text.split('\n')) {
    const line = raw.trimEnd();
    const m = /^(.*\S)\s{2,}(usb:\S*)$/.exec(line);
    if (m) cameras.push({ model: m[1].trim(), port: m[2] });
  }
  return cameras;
}

// The camera's controls from `gphoto2 --list-all-config`: one block per control, its path, then
// "Label:", "Readonly:", "Type:", "Current:", "Choice: <index> <label>", "Bottom:", "Top:", "Step:",
// and "END". Read-only controls and those that are neither a choice nor a number are left out.
export function parseAllConfig(text) {
  const controls = [];
  let cur = null;
  const finish = (c) => {
    if (c.readonly || !c.label) return;
    if ((c.type === 'RADIO' || c.type === 'MENU') && c.choices.length) {
      controls.push({ key: c.key, label: c.label, current: c.current ?? '', choices: c.choices });
    } else if (c.type === 'RANGE' && [c.min, c.max, c.step].every(Number.isFinite)) {
      controls.push({ key: c.key, label: c.label, current: Number(c.current), min: c.min, max: c.max, step: c.step });
    } else if (c.type === 'TOGGLE') {
      controls.push({ key: c.key, label: c.label, current: Number(c.current), min: 0, max: 1, step: 1 });
    }
  };
  for (const raw of text.split('\n')) {
    const line = raw.trim();
    if (!cur) {
      if (/^\/[A-Za-z0-9_/.-]+$/.test(line)) cur = { key: line, choices: [], readonly: false };
      continue;
    }
    if (line === 'END') {
      finish(cur);
      cur = null;
      continue;
    }
    const m = /^(\w+):\s?(.*)$/.exec(line);
    if (!m) continue;
    const [, field, value] = m;
    if (field === 'Label') cur.label = value;
    else if (field === 'Readonly') cur.readonly = value.trim() === '1';
    else if (field === 'Type') cur.type = value.trim();
    else if (field === 'Current') cur.current = value;
    else if (field === 'Bottom') cur.min = Number(value);
    else if (field === 'Top') cur.max = Number(value);
    else if (field === 'Step') cur.step = Number(value);
    else if (field === 'Choice') {
      const c = /^(\d+)\s?(.*)$/.exec(value);
      if (c) cur.choices.push({ index: Number(c[1]), label: c[2] });
    }
  }
  return controls;
}

// The gphoto2 arguments that set a control: a choice by its index, anything else by its value.
function setConfigArgs(control, name, text) {
  if (control && Array.isArray(control.choices)) {
    if (!/^\d+$/.test(text) || !control.choices.some((c) => c.index === Number(text))) return null;
    return ['--set-config-index', `${name}=${text}`];
  }
  return ['--set-config-value', `${name}=${text}`];
}

// A control: its name or its path ("/main/imgsettings/iso"); never an option ("-…").
const CONTROL_NAME = /^\/?[A-Za-z0-9_][A-Za-z0-9_/.-]{0,127}$/;

function isJpeg(bytes) {
  const n = bytes.length;
  return n >= 4 && bytes[0] === 0xff && bytes[1] === 0xd8 && bytes[n - 2] === 0xff && bytes[n - 1] === 0xd9;
}

// The USB device nodes there are now, as "BBB/DDD"; null when the system has no USB device folder
// (then no USB camera can be reached: gphoto2 talks to USB cameras through these nodes).
export function usbNodes(root) {
  let buses;
  try {
    buses = fs.readdirSync(root);
  } catch {
    return null;
  }
  const nodes = new Set();
  for (const bus of buses) {
    if (!/^\d{3}$/.test(bus)) continue;
    let devices = [];
    try {
      devices = fs.readdirSync(path.join(root, bus));
    } catch {
      // the bus went away meanwhile
    }
    for (const device of devices) if (/^\d{3}$/.test(device)) nodes.add(`${bus}/${device}`);
  }
  return nodes;
}

// The device node of a gphoto2 USB port ("usb:001,004" -> "001/004"); null for another kind of port.
export function portNode(port) {
  const m = /^usb:(\d{3}),(\d{3})$/.exec(port);
  return m ? `${m[1]}/${m[2]}` : null;
}

// Calls `onChange` when a USB device node appears or goes (inotify on the device folder and on
// each bus folder in it). Returns a function that stops watching; without the folder, or where the
// system cannot watch, nothing is watched and the state requests' own look at the nodes stands in.
function watchUsb(root, onChange) {
  const watchers = new Map();
  const watch = (dir, fn) => {
    if (watchers.has(dir)) return;
    try {
      const w = fs.watch(dir, { persistent: false }, fn);
      w.on('error', () => {
        w.close();
        watchers.delete(dir);
      });
      watchers.set(dir, w);
    } catch {
      // gone already, or no inotify: the next look at the nodes notices
    }
  };
  const watchBuses = () => {
    let buses = [];
    try {
      buses = fs.readdirSync(root).filter((b) => /^\d{3}$/.test(b));
    } catch {
      return;
    }
    for (const bus of buses) watch(path.join(root, bus), () => onChange());
  };
  watch(root, () => {
    watchBuses();
    onChange();
  });
  watchBuses();
  return () => {
    for (const w of watchers.values()) w.close();
    watchers.clear();
  };
}

class CameraStore {
  constructor(dataDir) {
    this.file = path.join(dataDir, 'cameras.json');
    this.cameras = [];
    try {
      const stored = JSON.parse(fs.readFileSync(this.file, 'utf8'));
      if (Array.isArray(stored)) {
        this.cameras = stored.filter(
          (c) => c && typeof c.id === 'string' && typeof c.port === 'string' && typeof c.model === 'string',
        );
      }
    } catch {
      // none yet, or unreadable: start with none
    }
  }

  save() {
    const tmp = `${this.file}.tmp`;
    fs.writeFileSync(tmp, JSON.stringify(this.cameras, null, 2));
    fs.renameSync(tmp, this.file);
  }

  find(id) {
    return this.cameras.find((c) => c.id === id);
  }
}

export async function startRuntime({
  dataDir,
  gphotoTimeoutMs = 10000,
  token = crypto.randomBytes(32).toString('base64url'),
  usbDevices = USB_DEVICES,
  hotplugSettleMs = HOTPLUG_SETTLE_MS,
}) {
  fs.mkdirSync(dataDir, { recursive: true });
  const store = new CameraStore(dataDir);
  const children = new Set();
  const runs = new Map(); // port -> promise of the run in progress (one per camera at a time)
  const busy = new Set();
  // The last auto-detection: the cameras it listed and the USB device nodes there were when it
  // started. null until the first one.
  let detected = null;
  let detecting = null;
  let settleTimer = null;

  const gphoto = (args) => runGphoto(args, { timeoutMs: gphotoTimeoutMs, children });

  // Runs auto-detection now; one at a time (a caller during a run shares it).
  function detect() {
    if (!detecting) {
      const nodes = usbNodes(usbDevices);
      // Without a USB device folder there is no USB camera to find: gphoto2 is not asked.
      const run = nodes === null ? Promise.resolve(Buffer.alloc(0)) : gphoto(['--auto-detect']);
      detecting = run
        .then(
          (out) => {
            detected = { nodes: nodes ?? new Set(), list: parseAutoDetect(out.toString('utf8')) };
            followMovedCameras(detected.list);
            return detected.list;
          },
          (e) => {
            // A failed run counts as finding nothing until the devices change or someone searches,
            // so that a broken gphoto2 is not started again for every look.
            detected = { nodes: nodes ?? new Set(), list: [] };
            throw e;
          },
        )
        .finally(() => {
          detecting = null;
        });
    }
    return detecting;
  }

  // The cameras attached now. Detection runs only for the first look, or when a USB device node
  // appeared since the last one (a device plugged in); otherwise the last list stands, less the
  // cameras whose device node is gone (unplugged).
  async function attached() {
    if (detecting) await detecting.catch(() => {});
    const nodes = usbNodes(usbDevices);
    if (detected === null || (nodes && [...nodes].some((n) => !detected.nodes.has(n)))) await detect();
    return present(detected.list, usbNodes(usbDevices));
  }

  function present(list, nodes) {
    return list.filter((d) => {
      const node = portNode(d.port);
      return node === null || (nodes !== null && nodes.has(node));
    });
  }

  // A camera plugged in again comes back on another port (the device number grows with every
  // plug): a kept camera whose port is not listed takes the listed port of its model that no kept
  // camera holds.
  function followMovedCameras(list) {
    const held = new Set(store.cameras.map((c) => c.port));
    let moved = false;
    for (const camera of store.cameras) {
      if (list.some((d) => d.port === camera.port && d.model === camera.model)) continue;
      const found = list.find((d) => d.model === camera.model && !held.has(d.port));
      if (!found) continue;
      held.delete(camera.port);
      held.add(found.port);
      camera.port = found.port;
      moved = true;
    }
    if (moved) store.save();
  }

  // A USB device came or went: once the devices have settled, detect again when one is new and
  // someone has looked at the cameras before (the first look detects for itself).
  function onUsbChange() {
    if (settleTimer) clearTimeout(settleTimer);
    settleTimer = setTimeout(() => {
      settleTimer = null;
      const nodes = usbNodes(usbDevices);
      if (detected === null || !nodes || ![...nodes].some((n) => !detected.nodes.has(n))) return;
      detect().catch(() => {});
    }, hotplugSettleMs);
    settleTimer.unref?.();
  }
  const stopWatching = watchUsb(usbDevices, onUsbChange);

  // Runs gphoto2 on a camera's port: only a port that auto-detection lists, one run at a time.
  async function onCamera(camera, args) {
    const listed = await attached();
    if (!listed.some((d) => d.port === camera.port)) throw new HttpError(409, 'The camera is not connected');
    const before = runs.get(camera.port) ?? Promise.resolve();
    const run = before.catch(() => {}).then(async () => {
      busy.add(camera.id);
      try {
        return await gphoto(['--port', camera.port, ...args]);
      } finally {
        busy.delete(camera.id);
      }
    });
    runs.set(camera.port, run);
    try {
      return await run;
    } finally {
      if (runs.get(camera.port) === run) runs.delete(camera.port);
    }
  }

  function cameraView(camera, listed) {
    const connected = listed.some((d) => d.port === camera.port && d.model === camera.model);
    const reason = connected ? null : 'The camera is not connected';
    return {
      id: camera.id,
      label: camera.label || camera.model,
      name: camera.label || camera.model,
      model: camera.model,
      provider: 'gphoto2',
      hostKey: camera.port,
      state: connected ? 'connected' : 'disconnected',
      status: { recording: false, recordingState: 'unavailable', battery: null },
      capabilities: {
        record: { available: false, reason: NO_RECORDING },
        liveView: { available: connected, reason },
        presets: { max: 0, available: false, reason: 'No presets on USB cameras' },
        set: { available: connected, reason },
        capture: { available: connected, reason },
      },
      external: { controls: camera.controls ?? [], busy: busy.has(camera.id) },
      detail: connected ? null : 'Connect the camera by USB and switch it on',
    };
  }

  function knownCamera(id) {
    const camera = store.find(id);
    if (!camera) throw new HttpError(404, 'Unknown camera');
    return camera;
  }

  async function readBody(req) {
    const chunks = [];
    let size = 0;
    for await (const chunk of req) {
      size += chunk.length;
      if (size > MAX_REQUEST_BODY) throw new HttpError(413, 'Request too large');
      chunks.push(chunk);
    }
    if (size === 0) return {};
    try {
      return JSON.parse(Buffer.concat(chunks).toString('utf8'));
    } catch {
      throw new HttpError(400, 'Invalid JSON');
    }
  }

  const routes = [
    ['GET', ['api', 'state'], async () => {
      let listed = [];
      try {
        // Nothing kept, nothing to look for.
        if (store.cameras.length) listed = await attached();
      } catch {
        // gphoto2 failed: every camera shows as not connected
      }
      return { view: { cameras: store.cameras.map((c) => cameraView(c, listed)) }, alarms: [] };
    }],
    ['POST', ['api', 'cameras', ':id', 'actions', ':action'], async ({ id, action }) => {
      knownCamera(id);
      if (action === 'recordStart' || action === 'recordStop') return { ok: false, error: NO_RECORDING };
      throw new HttpError(404, 'This camera has no pan-tilt head');
    }],
    ['GET', ['api', 'cameras', ':id', 'liveview'], async ({ id }) => {
      const frame = await onCamera(knownCamera(id), ['--capture-preview', '--stdout']);
      if (frame.length > MAX_FRAME || !isJpeg(frame)) throw new HttpError(502, 'The camera sent no preview image');
      return { jpeg: frame };
    }],
    ['PATCH', ['api', 'cameras', ':id', 'adoption'], async ({ id, body }) => {
      const camera = knownCamera(id);
      if (body && typeof body.label === 'string') camera.label = body.label.slice(0, 100);
      store.save();
      return { ok: true };
    }],
    ['GET', ['_scrollvane', 'sony-status'], async () => ({ available: false })],
    ['POST', ['_scrollvane', 'sony-consent'], async () => ({ ok: false, error: 'Not available in this version' })],
    ['GET', ['api', 'discovered'], async () => ({ credentialHint: null, discovered: [] })],
    ['POST', ['api', 'adopt'], async () => ({ ok: false, error: 'Not available in this version' })],
    ['GET', ['api', 'ptz', 'catalog'], async () => ({ profiles: [] })],
    ['POST', ['api', 'ptz', 'cameras'], async () => ({ ok: false, error: 'Not available in this version' })],
    ['GET', ['api', 'external', 'catalog'], async () => ({ models: [] })],
    ['GET', ['api', 'external', 'discovered'], async () => {
      // The user asked to search: detect now, whatever the device nodes say.
      await detecting?.catch(() => {});
      const listed = present(await detect(), usbNodes(usbDevices));
      return {
        cameras: listed.map((d) => ({
          provider: 'gphoto2',
          model: d.model,
          port: d.port,
          added: store.cameras.some((c) => c.port === d.port && c.model === d.model),
        })),
      };
    }],
    ['POST', ['api', 'external', 'cameras'], async ({ body }) => {
      if (!body || body.provider !== 'gphoto2' || typeof body.port !== 'string') {
        throw new HttpError(400, 'Choose a USB camera that gphoto2 found');
      }
      await detecting?.catch(() => {});
      const found = present(await detect(), usbNodes(usbDevices)).find((d) => d.port === body.port);
      if (!found) throw new HttpError(404, 'No camera is connected on that port');
      let camera = store.cameras.find((c) => c.port === found.port && c.model === found.model);
      if (!camera) {
        camera = { id: `gphoto2-${crypto.randomUUID()}`, model: found.model, port: found.port };
        if (typeof body.label === 'string') camera.label = body.label.slice(0, 100);
        store.cameras.push(camera);
        store.save();
      }
      return { ok: true, camera: cameraView(camera, [found]) };
    }],
    ['DELETE', ['api', 'external', 'cameras', ':id'], async ({ id }) => {
      knownCamera(id);
      store.cameras = store.cameras.filter((c) => c.id !== id);
      store.save();
      return { ok: true };
    }],
    ['POST', ['api', 'external', 'cameras', ':id', ':action'], async ({ id, action, body }) => {
      const camera = knownCamera(id);
      if (action === 'refresh') {
        camera.controls = parseAllConfig((await onCamera(camera, ['--list-all-config'])).toString('utf8'));
        store.save();
        return { ok: true, controls: camera.controls };
      }
      if (action === 'capture') {
        await onCamera(camera, ['--capture-image']);
        return { ok: true };
      }
      if (action === 'set') {
        // The settings dialog sends the control as `key`; `name` is kept for older callers.
        const name = body?.key ?? body?.name;
        const value = body?.value;
        if (typeof name !== 'string' || !CONTROL_NAME.test(name)) throw new HttpError(400, 'Invalid control');
        const text = typeof value === 'number' && Number.isFinite(value) ? String(value) : value;
        if (typeof text !== 'string' || text.length > 256 || /[\0-\x1f\x7f]/.test(text)) {
          throw new HttpError(400, 'Invalid control value');
        }
        const control = (camera.controls ?? []).find((c) => c && c.key === name);
        const args = setConfigArgs(control, name, text);
        if (!args) throw new HttpError(400, 'Invalid control value');
        await onCamera(camera, args);
        return { ok: true };
      }
      throw new HttpError(404, 'Unknown action');
    }],
  ];

  function match(method, segments) {
    for (const [m, pattern, handler] of routes) {
      if (pattern.length !== segments.length) continue;
      const params = {};
      const same = pattern.every((p, i) => {
        if (p.startsWith(':')) {
          params[p.slice(1)] = segments[i];
          return true;
        }
        return p === segments[i];
      });
      if (same && m === method) return { handler, params };
      if (same) return { handler: null };
    }
    return null;
  }

  const expected = Buffer.from(`Bearer ${token}`);
  function authorised(req) {
    const given = Buffer.from(req.headers.authorization ?? '');
    return given.length === expected.length && crypto.timingSafeEqual(given, expected);
  }

  function send(res, status, body) {
    if (body && body.jpeg) {
      res.writeHead(status, { 'Content-Type': 'image/jpeg', 'Content-Length': body.jpeg.length, 'Cache-Control': 'no-store' });
      res.end(body.jpeg);
      return;
    }
    const text = JSON.stringify(body);
    res.writeHead(status, { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(text) });
    res.end(text);
  }

  const server = http.createServer(async (req, res) => {
    try {
      if (!authorised(req)) throw new HttpError(401, 'Unauthorized');
      const url = new URL(req.url, 'http://127.0.0.1');
      let segments;
      try {
        segments = url.pathname.split('/').slice(1).map(decodeURIComponent);
      } catch {
        throw new HttpError(400, 'Invalid path');
      }
      const found = match(req.method, segments);
      if (!found) throw new HttpError(404, 'Not found');
      if (!found.handler) throw new HttpError(405, 'Method not allowed');
      const body = ['POST', 'PUT', 'PATCH', 'DELETE'].includes(req.method) ? await readBody(req) : {};
      send(res, 200, await found.handler({ ...found.params, body }));
    } catch (e) {
      const status = e instanceof HttpError ? e.status : 500;
      send(res, status, { ok: false, error: e instanceof HttpError ? e.message : 'Camera service error' });
    }
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', resolve);
  });

  async function close() {
    stopWatching();
    if (settleTimer) clearTimeout(settleTimer);
    for (const child of children) child.kill('SIGKILL');
    server.closeAllConnections();
    await new Promise((resolve) => server.close(resolve));
  }

  return { address: `http://127.0.0.1:${server.address().port}`, token, close };
}

async function main() {
  const dataDir = process.argv[2];
  if (!dataDir) {
    process.stderr.write('usage: launcher.mjs <data folder>\n');
    process.exit(2);
  }
  // LENSFERRY_USB_DEVICES stands in for the system's USB device folder (the tests' fake devices).
  const usbDevices = process.env.LENSFERRY_USB_DEVICES || USB_DEVICES;
  const runtime = await startRuntime({ dataDir: path.resolve(dataDir), usbDevices });
  // End of input is the program's request to finish: done well within 5 s.
  const finish = () => {
    setTimeout(() => process.exit(0), 3000).unref();
    runtime.close().finally(() => process.exit(0));
  };
  process.stdin.on('end', finish);
  process.stdin.on('error', finish);
  process.stdin.resume();
  process.stdout.write(`${JSON.stringify({ address: runtime.address, token: runtime.token })}\n`);
}

if (process.argv[1] && import.meta.url === pathToFileURL(fs.realpathSync(process.argv[1])).href) {
  main().catch(() => process.exit(1));
}
