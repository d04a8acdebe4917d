// The real program under Xvfb: the page bridge, permissions, events, storage and exit.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { startApp, until, WAIT_MS } from './harness.mjs';
import { startProcess } from '../started.mjs';

describe('the running program', () => {
  let app;
  let main;
  let overlay;
  before(async () => {
    app = await startApp({ args: ['--onboarding', 'x y'], env: { KV_API_BASE: 'http://127.0.0.1:9/base' } });
    main = await app.page('main');
    overlay = await app.page('overlay');
  });
  after(async () => {
    if (app) await app.kill();
  });

  test('main calls its commands through the bridge', async () => {
    const got = await main.evaluate(async () => {
      const invoke = window.__SHELL__.core.invoke;
      const reject = (p) => p.then(() => 'resolved', (e) => e);
      return {
        version: await invoke('app_version'),
        base: await invoke('api_base_url'),
        args: await invoke('launch_args'),
        status: await invoke('media_permission_status', { kind: 'video' }),
        upper: await reject(invoke('KV_LOG', { level: 'info', msg: 'x' })),
        missing: await reject(invoke('kv_log', { level: 'info' })),
        wrongType: await reject(invoke('media_permission_status', { kind: 5 })),
        notRooted: await reject(invoke('open_external', { path: '//evil.example' })),
        dialog: await reject(invoke('plugin:dialog|open', {})),
        baseUrl: window.__KV_DESKTOP__ && window.__KV_DESKTOP__.baseUrl,
      };
    });
    assert.equal(got.version, '1.5.15');
    assert.equal(got.base, 'http://127.0.0.1:9/base');
    assert.deepEqual(got.args, ['--onboarding', 'x y']);
    assert.equal(got.status, 'authorized');
    assert.equal(got.upper, 'Command KV_LOG not found');
    assert.match(got.missing, /command kv_log missing required key msg/);
    assert.match(got.wrongType, /`kind`.*media_permission_status/);
    assert.equal(got.notRooted, 'path must be root-relative');
    assert.equal(got.dialog, 'Command plugin:dialog|open not allowed by ACL');
    assert.equal(got.baseUrl, 'http://127.0.0.1:9/base');
  });

  test('kv_log prints one line on standard output', async () => {
    await main.evaluate(() => window.__SHELL__.core.invoke('kv_log', { level: 'info', msg: 'hello' }));
    assert.equal(await app.line((l) => l === '[webview:info] hello'), '[webview:info] hello');
  });

  test('the prompter window may only report, read its bounds and exchange events', async () => {
    const got = await overlay.evaluate(async () => {
      const api = window.__SHELL__;
      const reject = (p) => p.then(() => 'resolved', (e) => e);
      return {
        log: await reject(api.core.invoke('kv_log', { level: 'info', msg: 'x' })),
        show: await reject(api.core.invoke('overlay_show', { focus: true })),
        fetch: await reject(api.core.invoke('api_fetch', { req: {} })),
        emitAll: await reject(api.event.emit('kv:x', 1)),
        close: await reject(api.window.close()),
        emitToMain: await reject(api.event.emitTo('main', 'kv:overlay-tick', { t: 1 })),
      };
    });
    assert.equal(got.log, 'Command kv_log not allowed by ACL');
    assert.equal(got.show, 'Command overlay_show not allowed by ACL');
    assert.equal(got.fetch, 'Command api_fetch not allowed by ACL');
    assert.equal(got.emitAll, 'Command plugin:event|emit not allowed by ACL');
    assert.equal(got.close, 'Command plugin:window|close not allowed by ACL');
    assert.equal(got.emitToMain, 'resolved');
  });

  test('an event emitted to one window arrives there with its payload', async () => {
    // listen() resolves once the native side knows the overlay listens: then one event is enough.
    await overlay.evaluate(async () => {
      let arrived;
      window.__got = new Promise((resolve) => (arrived = resolve));
      await window.__SHELL__.event.listen('kv:doc', (e) => arrived({ event: e.event, payload: e.payload }));
    });
    await main.evaluate(() => window.__SHELL__.event.emitTo('overlay', 'kv:doc', { html: '<p>hi</p>' }));
    const got = await overlay.evaluate(() => window.__got);
    assert.equal(got.event, 'kv:doc');
    assert.equal(got.payload.html, '<p>hi</p>');
  });

  test('navigation away from the app is refused and the page stays', async () => {
    const before = main.url();
    const cdp = await main.createCDPSession();
    await cdp.send('Page.enable');
    const committed = [];
    let stopped = false;
    cdp.on('Page.frameNavigated', (e) => committed.push(e.frame.url));
    cdp.on('Page.frameStoppedLoading', () => (stopped = true));
    await main.evaluate(() => {
      const a = document.createElement('a');
      a.href = 'https://example.invalid/';
      document.body.appendChild(a);
      a.click();
      location.href = 'data:text/html,<p>x</p>';
    });
    // The attempts have ended when the page stops loading; a navigation let through commits first.
    await until(() => stopped, 'the page to stop loading');
    await cdp.detach();
    assert.deepEqual(committed, []);
    assert.equal(main.url(), before);
    assert.equal(await main.evaluate(() => typeof window.__SHELL__), 'object');
  });

  test('same-origin fetch of an asset works in the web view', async () => {
    const got = await main.evaluate(async () => {
      const res = await fetch('/manifest.json?x=1');
      return { ok: res.ok, name: (await res.json()).name, type: res.headers.get('content-type') };
    });
    assert.deepEqual(got, { ok: true, name: 'Scrollvane', type: 'application/json' });
  });

  test('raw-byte calls travel on the binary path', async () => {
    const got = await main.evaluate(async () => {
      const invoke = window.__SHELL__.core.invoke;
      const big = new Blob([new Uint8Array(4 * 1024 * 1024)]);
      try {
        await invoke('save_stream_chunk', big);
        return 'resolved';
      } catch (e) {
        return e;
      }
    });
    // The 4 MB body reaches the command, which answers through the same path.
    assert.equal(got, 'no streaming save in progress');
  });
});

describe('storage and exit', () => {
  test('local storage survives a restart and closing main exits with code 0', async () => {
    const data = fs.mkdtempSync(path.join(os.tmpdir(), 'sv-e2e-store-'));
    const first = await startApp({ dataDir: data });
    const main = await first.page('main');
    await main.evaluate(() => localStorage.setItem('kv_e2e_probe', 'kept'));
    const result = await first.stop();
    assert.deepEqual(result, { code: 0, signal: null });
    assert.ok(fs.existsSync(path.join(data, 'net.glassorchard.desktop', '.window-state.json')));

    const second = await startApp({ dataDir: data });
    try {
      const again = await second.page('main');
      assert.equal(await again.evaluate(() => localStorage.getItem('kv_e2e_probe')), 'kept');
    } finally {
      await second.stop();
    }
  });
});

describe('close probe', () => {
  test('--close-probe closes main through the shell: the program exits 0 and the probe log has its line', async () => {
    const app = await startApp({ args: ['--close-probe'] });
    try {
      await app.page('main');
      const result = await Promise.race([
        app.exited,
        new Promise((resolve) => setTimeout(() => resolve('still running'), WAIT_MS)),
      ]);
      assert.deepEqual(result, { code: 0, signal: null });
      const log = fs.readFileSync(path.join(app.dataDir, 'net.glassorchard.desktop', 'logs', 'probe.log'), 'utf8');
      assert.match(log, /^\S+ \[closeprobe\] asking main to close$/m);
      assert.doesNotMatch(log, /FAILED/);
    } finally {
      await app.kill();
    }
  });
});

describe('start-up failures', () => {
  test('with no display to open windows on, start-up fails with exit code 101', async () => {
    const { spawnSync } = await import('node:child_process');
    const { programPath } = await import('./harness.mjs');
    const env = { ...process.env };
    delete env.DISPLAY;
    delete env.WAYLAND_DISPLAY;
    delete env.QT_QPA_PLATFORM;
    const r = spawnSync(programPath, [], { env, encoding: 'utf8', timeout: 20000 });
    assert.equal(r.status, 101);
    assert.match(r.stderr, /^error while building Scrollvane/m);
  });
});

describe('media capture', () => {
  test('the app origin may open the microphone', async () => {
    const app = await startApp({
      env: { QTWEBENGINE_CHROMIUM_FLAGS: '--disable-gpu --use-fake-device-for-media-stream' },
    });
    try {
      const main = await app.page('main');
      const got = await main.evaluate(async () => {
        try {
          const s = await navigator.mediaDevices.getUserMedia({ audio: true });
          const n = s.getAudioTracks().length;
          s.getTracks().forEach((t) => t.stop());
          return n;
        } catch (e) {
          return String(e && e.name);
        }
      });
      assert.equal(got, 1);
    } finally {
      await app.kill();
    }
  });
});

describe('debugging port', () => {
  test('a normal start does not open the web view debugging port, whatever Qt is asked', async () => {
    const net = await import('node:net');
    const { programPath, startDisplay } = await import('./harness.mjs');
    const display = await startDisplay();
    const data = fs.mkdtempSync(path.join(os.tmpdir(), 'sv-e2e-port-'));
    const ports = [39411, 39412, 39413];
    const child = startProcess(programPath, [`--remote-debugging-port=${ports[2]}`], {
      env: {
        ...process.env,
        DISPLAY: display.display,
        XDG_DATA_HOME: data,
        QTWEBENGINE_DISABLE_SANDBOX: '1',
        QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${ports[0]}`,
        QTWEBENGINE_CHROMIUM_FLAGS: `--disable-gpu --remote-debugging-port=${ports[1]}`,
        SCROLLVANE_TEST_DEBUG_PORT: '',
      },
      stdio: 'ignore',
    });
    try {
      // The launch event is written once both windows and their web views exist.
      const log = path.join(data, 'net.glassorchard.desktop', 'logs', 'diagnostics.jsonl');
      await until(() => fs.existsSync(log), 'the program to start', 30000);
      for (const port of ports) {
        const open = await new Promise((resolve) => {
          const s = net.connect(port, '127.0.0.1');
          s.on('connect', () => (s.destroy(), resolve(true)));
          s.on('error', () => resolve(false));
        });
        assert.equal(open, false, `port ${port}`);
      }
    } finally {
      child.kill('SIGKILL');
      await display.close();
    }
  });
});
