// Starts the real program for a test: its own X display (Xvfb), its own session bus, a fresh data
// folder, and the web view's debugging port on 127.0.0.1 so that puppeteer can drive the pages.
//
//   const app = await startApp({ args: ['--onboarding'], env: { KV_API_BASE: 'http://127.0.0.1:1' } });
//   const main = await app.page('main');   // 'main' or 'overlay'
//   ...
//   const code = await app.stop();         // closes main, waits for the exit code
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import puppeteer from 'puppeteer-core';
import { program } from '../programs.mjs';
import { WAIT_MS, startProcess, stopProcess } from '../started.mjs';

export { WAIT_MS };
import { seedStorage } from './storage-seed.mjs';
import { startKeyring } from './keyring.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
export const programPath = process.env.SCROLLVANE_BIN || path.join(root, 'build', 'scrollvane');

function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
    srv.on('error', reject);
  });
}

// The first line a server prints on its standard output (its display number, its bus address).
function firstLine(child, name) {
  return new Promise((resolve, reject) => {
    let text = '';
    child.stdout.on('data', (d) => {
      text += d;
      if (text.includes('\n')) resolve(text.split('\n')[0].trim());
    });
    child.on('exit', (code) => reject(new Error(`${name} exited with ${code}`)));
  });
}

// One Xvfb per test file; the display number is chosen by the server itself.
export async function startDisplay({ windowManager = false } = {}) {
  const xvfb = startProcess(program('Xvfb'), ['-displayfd', '1', '-screen', '0', '1920x1080x24', '-nolisten', 'tcp'], {
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  const display = ':' + (await firstLine(xvfb, 'Xvfb'));
  let wm = null;
  if (windowManager) {
    wm = startProcess(program('openbox'), ['--sm-disable'], { env: { ...process.env, DISPLAY: display }, stdio: 'ignore' });
  }
  return {
    display,
    async close() {
      for (const p of [wm, xvfb]) await stopProcess(p);
    },
  };
}

// A private message bus (dbus-daemon): each program gets its own session bus, so that nothing of the
// machine's is reached and no bus outlives the test; a test may add a second one as the system bus.
export async function startBus() {
  const daemon = startProcess(program('dbus-daemon'), ['--session', '--nofork', '--print-address=1'], {
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  const address = await firstLine(daemon, 'dbus-daemon');
  return { address, close: () => stopProcess(daemon) };
}

// Waits until the program's debugging port answers as the engine's DevTools does: true. False when
// something else answers there: the port was free when the test chose it, but another server of this
// machine (another test's program, a runtime started on "any free port") took it before the engine
// could, which only a start on another port mends.
async function waitForDebugger(port, child, deadlineMs = WAIT_MS) {
  const until = Date.now() + deadlineMs;
  while (Date.now() < until) {
    if (child.exitCode !== null) throw new Error(`program exited early with ${child.exitCode}`);
    let res = null;
    try {
      res = await fetch(`http://127.0.0.1:${port}/json/version`);
    } catch {
      // not listening yet
    }
    if (res) {
      const answer = await res.text().catch(() => '');
      let version = null;
      try {
        version = JSON.parse(answer);
      } catch {
        // not the engine's answer
      }
      if (res.ok && typeof version?.webSocketDebuggerUrl === 'string') return true;
      return false;
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error('the program did not open its debugging port');
}

// `sessionBus`: a bus from startBus() that the test keeps (and closes); by default the program gets
// its own, closed with it. `keyring`: a keyring from startKeyring() on that bus that the test keeps;
// by default the program gets its own, holding a device key, so that it starts signed in (and, with
// the web service out of reach, enters the workspace offline); `null` for its own empty keyring;
// `false` for none at all. `program`: another copy of the program to start. `wrap`: a command line
// that starts the program (its path and arguments follow), e.g. in a namespace of its own. The web
// service is a closed port on this machine unless `env.KV_API_BASE` names another (`undefined` leaves it
// unset: the program then starts its own service). A data folder the
// program has not used yet gets the first-run setup as finished, unless `firstRun` is set.
// Calls `check` every 50 ms until it gives a truthy value, which it returns; fails naming `what`
// after `timeoutMs` (checked once more at the deadline), also when a check is still unanswered then
// (a page that stopped answering the debugger).
const NO_ANSWER = Symbol('no answer');
export async function until(check, what, timeoutMs = WAIT_MS) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    let timer;
    const late = new Promise((resolve) => {
      timer = setTimeout(resolve, Math.max(0, end - Date.now()) + 1000, NO_ANSWER);
    });
    const pending = Promise.resolve().then(check);
    pending.catch(() => {}); // a check given up on may still fail later
    const value = await Promise.race([pending, late]).finally(() => clearTimeout(timer));
    if (value === NO_ANSWER) throw new Error(`timed out waiting for ${what} (a check got no answer)`);
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

export const E2E_DEVICE_KEY = 'e2e-device-key';

export async function startApp({ args = [], env = {}, display = null, dataDir = null, windowManager = false, sessionBus = null, keyring, program: binary = programPath, wrap = [], firstRun = false } = {}) {
  const ownDisplay = display ? null : await startDisplay({ windowManager });
  const ownBus = sessionBus ? null : await startBus();
  const bus = sessionBus || ownBus;
  let ownKeyring = null;
  if (keyring === undefined || keyring === null) {
    ownKeyring = await startKeyring(bus.address);
    if (keyring === undefined) ownKeyring.store(E2E_DEVICE_KEY);
  }
  const closeOwn = async () => {
    if (ownKeyring) await ownKeyring.close();
    if (ownBus) await ownBus.close();
    if (ownDisplay) await ownDisplay.close();
  };
  const data = dataDir || fs.mkdtempSync(path.join(os.tmpdir(), 'sv-e2e-'));
  if (!firstRun) seedStorage(data, { kv_onboarding: JSON.stringify({ step: 7, done: true, version: '' }) });
  const command = [...wrap, binary, ...args];
  // One start of the program with its debugging port at `port`.
  const launch = (port) => {
    const child = startProcess(command[0], command.slice(1), {
      env: {
        ...process.env,
        DISPLAY: display || ownDisplay.display,
        XDG_DATA_HOME: data,
        QTWEBENGINE_DISABLE_SANDBOX: '1',
        QTWEBENGINE_CHROMIUM_FLAGS: '--disable-gpu',
        SCROLLVANE_TEST_DEBUG_PORT: String(port),
        DBUS_SESSION_BUS_ADDRESS: bus.address,
        // The update check at start goes to a closed port here unless a test brings a feed.
        SCROLLVANE_TEST_UPDATE_ENDPOINT: 'http://127.0.0.1:9/latest.json',
        KV_API_BASE: 'http://127.0.0.1:9',
        ...env,
      },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    const started = { child, stdout: [], stderr: '' };
    let pendingLine = '';
    child.stdout.on('data', (d) => {
      pendingLine += d;
      const lines = pendingLine.split('\n');
      pendingLine = lines.pop();
      started.stdout.push(...lines);
    });
    child.stderr.on('data', (d) => (started.stderr += d));
    started.exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
    return started;
  };

  // The engine can only be given a port number, chosen free beforehand; when something else took it
  // meanwhile, the program is started again on another.
  let port;
  let started;
  for (let attempt = 1; ; attempt++) {
    port = await freePort();
    started = launch(port);
    let ready;
    try {
      ready = await waitForDebugger(port, started.child);
    } catch (e) {
      started.child.kill('SIGKILL');
      await started.exited;
      await closeOwn();
      throw new Error(`${e.message}\n${started.stderr}`);
    }
    if (ready) break;
    started.child.kill('SIGKILL');
    await started.exited;
    if (attempt === 3) {
      await closeOwn();
      throw new Error(`the debugging port was taken by another server at three starts\n${started.stderr}`);
    }
  }
  const { child, stdout, exited } = started;
  const browser = await puppeteer.connect({ browserURL: `http://127.0.0.1:${port}`, defaultViewport: null });

  async function page(label) {
    const file = label === 'main' ? '/index.html' : '/overlay.html';
    const until = Date.now() + WAIT_MS;
    while (Date.now() < until) {
      for (const p of await browser.pages()) {
        // A target still being made has no address yet.
        if (!URL.canParse(p.url())) continue;
        if (new URL(p.url()).pathname === file) {
          // Polled on a timer: a page whose window is not shown gets no animation frames.
          await p.waitForFunction(() => document.readyState === 'complete' && !!window.__SHELL__, { timeout: WAIT_MS, polling: 100 });
          return p;
        }
      }
      await new Promise((r) => setTimeout(r, 100));
    }
    throw new Error(`no ${label} page`);
  }

  // Waits for a line of standard output that satisfies the test.
  async function line(test, timeoutMs = WAIT_MS) {
    const until = Date.now() + timeoutMs;
    while (Date.now() < until) {
      const hit = stdout.find(test);
      if (hit !== undefined) return hit;
      await new Promise((r) => setTimeout(r, 50));
    }
    throw new Error('expected output line did not appear; got:\n' + stdout.join('\n'));
  }

  async function stop() {
    if (child.exitCode === null) {
      try {
        const main = await page('main');
        await main.evaluate(() => window.__SHELL__.window.close());
      } catch {
        // the page may already be gone
      }
    }
    const timer = setTimeout(() => child.kill('SIGKILL'), WAIT_MS);
    const result = await exited;
    clearTimeout(timer);
    browser.disconnect();
    await closeOwn();
    return result;
  }

  async function kill() {
    if (child.exitCode === null) child.kill('SIGKILL');
    await exited;
    browser.disconnect();
    await closeOwn();
  }

  return {
    child, browser, page, stop, kill, exited, stdout, line, dataDir: data, sessionBus: bus.address, get stderr() { return started.stderr; },
  };
}

// Turns the developer hook on in a page (the flag kv_dev, then a reload) and waits until the hook
// has the named member.
export async function enableDevHook(page, member, timeout = WAIT_MS) {
  await page.evaluate(() => localStorage.setItem('kv_dev', 'true'));
  await page.reload({ waitUntil: 'load', timeout });
  await page.waitForFunction((m) => window.__KV_TEST__ && window.__KV_TEST__[m], { timeout }, member);
}


// Waits for `count` animation frames of the open reader's window (the workspace's developer hook
// `readerDoc`): what moves the reader on every frame has had that many chances to move it.
export function readerFrames(page, count) {
  return page.evaluate(
    (n) =>
      new Promise((resolve) => {
        const win = window.__KV_TEST__.readerDoc().defaultView;
        let left = n;
        const frame = () => (--left <= 0 ? resolve() : win.requestAnimationFrame(frame));
        win.requestAnimationFrame(frame);
      }),
    count,
  );
}
