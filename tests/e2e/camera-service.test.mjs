// The built-in camera service end to end: the real program starts its camera runtime (Node with
// lensferry/launcher.mjs beside the program), with a stand-in gphoto2 first on PATH and a camera
// kept in the runtime's data folder; the page reaches it only through the camera commands and never
// sees its token. A runtime that never becomes ready does not hold up the exit or outlive it.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { fakeGphotoEnv } from './fake-gphoto2.mjs';
import { programPath, startApp, until } from './harness.mjs';
import { isRunning, processes } from '../started.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const fixtures = path.join(root, 'tests', 'fixtures');
const frame = fs.readFileSync(path.join(fixtures, 'camera-frame.jpg'));
const PLACEHOLDER = 'hhuvmmlkbs-ekzvzvr-bvjejrv';
const CAMERA = { id: 'cam-1', model: 'Canon EOS 80D', port: 'usb:001,004' };
// How long the program waits for the runtime's readiness line.
const READY_WAIT_MS = 15000;

function appDir(dataDir) {
  return path.join(dataDir, 'net.glassorchard.desktop');
}

// Processes whose parent is `pid` (with their command lines).
const childrenOf = (pid) => processes((p) => p.ppid === pid);

const invoke = (page, name, args) =>
  page.evaluate(
    (n, a) =>
      window.__SHELL__.core.invoke(n, a).then(
        (v) => (v instanceof ArrayBuffer ? { bytes: Array.from(new Uint8Array(v)) } : { value: v }),
        (e) => ({ error: String(e && e.message ? e.message : e) }),
      ),
    name,
    args,
  );

describe('the built-in camera service', () => {
  let dataDir;
  let app;
  let main;
  before(async () => {
    dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'sv-camera-e2e-'));
    fs.mkdirSync(path.join(appDir(dataDir), 'lensferry'), { recursive: true });
    fs.writeFileSync(path.join(appDir(dataDir), 'lensferry', 'cameras.json'), JSON.stringify([CAMERA]));
    const env = fakeGphotoEnv(dataDir, [{ model: CAMERA.model, port: CAMERA.port }]);
    app = await startApp({ dataDir, env });
    main = await app.page('main');
  });
  after(async () => {
    if (app) await app.kill();
    fs.rmSync(dataDir, { recursive: true, force: true });
  });

  test('the page connects with the placeholder, sees the camera and gets its frame byte for byte', async () => {
    const bundled = await invoke(main, 'lensferry_bundled', {});
    assert.ok(bundled.value, JSON.stringify(bundled));
    assert.match(bundled.value.address, /^http:\/\/127\.0\.0\.1:\d+$/);
    assert.equal(bundled.value.token, PLACEHOLDER);
    assert.equal(bundled.value.sony, null);
    const { address } = bundled.value;

    // The runtime has a token of its own that the page never got.
    assert.equal((await fetch(`${address}/api/state`)).status, 401);
    assert.equal((await fetch(`${address}/api/state`, { headers: { Authorization: `Bearer ${PLACEHOLDER}` } })).status, 401);

    const state = await invoke(main, 'lensferry_state', { address, token: PLACEHOLDER });
    assert.ok(state.value, JSON.stringify(state));
    assert.deepEqual(state.value.view.cameras.map((c) => [c.id, c.model]), [[CAMERA.id, CAMERA.model]]);
    assert.deepEqual(state.value.alarms, []);

    const got = await invoke(main, 'lensferry_frame', { address, token: PLACEHOLDER, cameraId: CAMERA.id });
    assert.ok(got.bytes, JSON.stringify(got));
    assert.deepEqual(Buffer.from(got.bytes), frame);

    const moved = await invoke(main, 'lensferry_state', { address: `${address}/`, token: PLACEHOLDER });
    assert.equal(moved.error, 'The built-in camera service moved. Reconnect camera controls.');
    const record = await invoke(main, 'lensferry_record', { address, token: PLACEHOLDER, cameraId: CAMERA.id, start: true });
    assert.equal(record.error, 'Lensferry did not accept the recording command. Check the camera in Lensferry.');
  });

  // The runtime finishes by itself at the end of its input (the launcher's own tests time that);
  // the program ends it either way before it exits.
  test('closing the program ends the runtime', async () => {
    const runtime = childrenOf(app.child.pid).find((p) => p.cmdline.some((a) => a.endsWith('launcher.mjs')));
    assert.ok(runtime, 'the runtime runs as a child of the program');
    assert.equal(runtime.cmdline[0], path.join(path.dirname(programPath), 'lensferry', 'node'));
    assert.equal((await app.stop()).code, 0);
    assert.equal(isRunning(runtime.pid), false, 'the runtime ended before the program');
    app = null;
  });
});

describe('a runtime that never becomes ready', () => {
  const TOKEN = 'never-ready-token-5f1e0c2b9a';
  let dir;
  before(() => {
    dir = fs.mkdtempSync(path.join(os.tmpdir(), 'sv-camera-copy-'));
  });
  after(() => fs.rmSync(dir, { recursive: true, force: true }));

  test('does not hold up the exit, is ended with what it started, and its token goes nowhere', async () => {
    // A copy of the program beside a stand-in runtime that prints its token only in lines that are
    // not a readiness record, ignores the end of its input and starts a helper.
    const copy = path.join(dir, 'app');
    fs.mkdirSync(path.join(copy, 'lensferry'), { recursive: true });
    fs.copyFileSync(programPath, path.join(copy, 'scrollvane'));
    fs.chmodSync(path.join(copy, 'scrollvane'), 0o755);
    fs.symlinkSync(process.execPath, path.join(copy, 'lensferry', 'node'));
    fs.copyFileSync(path.join(fixtures, 'fake-runtime.mjs'), path.join(copy, 'lensferry', 'launcher.mjs'));
    const dataDir = path.join(dir, 'data');
    const runtimeData = path.join(appDir(dataDir), 'lensferry');
    fs.mkdirSync(runtimeData, { recursive: true });
    fs.writeFileSync(
      path.join(runtimeData, 'behaviour.json'),
      JSON.stringify({
        before: [`token ${TOKEN}`, JSON.stringify({ token: TOKEN }), JSON.stringify({ address: 5, token: TOKEN })],
        record: null,
        // More than a pipe holds after them: once it is all written, the program has read the lines
        // with the token.
        afterBytes: 256 * 1024,
        ignoreEof: true,
        grandchild: true,
      }),
    );

    const app = await startApp({ dataDir, program: path.join(copy, 'scrollvane') });
    const events = () => {
      try {
        return fs.readFileSync(path.join(runtimeData, 'events.jsonl'), 'utf8').trim().split('\n').map((l) => JSON.parse(l));
      } catch {
        return [];
      }
    };
    const runtimePid = (await until(() => events().find((e) => e.event === 'launch'), 'the runtime launch')).pid;
    const helperPid = (await until(() => events().find((e) => e.event === 'grandchild'), 'the helper')).child;
    const main = await app.page('main');
    await until(() => events().some((e) => e.event === 'drained'), 'the program to read what the runtime printed');
    const pageText = await main.evaluate(() => document.documentElement.outerHTML + JSON.stringify({ ...localStorage }));

    // Closed while the program still waits for the readiness line: the exit ends that wait and the
    // runtime with it. Sitting the wait out instead would hold the exit up to READY_WAIT_MS.
    const t0 = Date.now();
    const { code } = await app.stop();
    const exitMs = Date.now() - t0;
    assert.equal(code, 0);
    assert.ok(exitMs < READY_WAIT_MS, `exit took ${exitMs} ms`);
    assert.equal(isRunning(runtimePid), false, 'the runtime ended before the program');
    assert.equal(isRunning(helperPid), false, 'its helper too');
    assert.equal(events().filter((e) => e.event === 'launch').length, 1, 'nothing started after the stop');

    const logs = path.join(appDir(dataDir), 'logs');
    const logText = fs.existsSync(logs)
      ? fs.readdirSync(logs).map((f) => fs.readFileSync(path.join(logs, f), 'utf8')).join('\n')
      : '';
    for (const [where, text] of [['output', app.stdout.join('\n')], ['errors', app.stderr], ['logs', logText], ['page', pageText]])
      assert.equal(text.includes(TOKEN), false, `the token is in the ${where}`);
  });
});
