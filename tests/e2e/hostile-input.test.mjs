// The real program against what a hostile page or another local process may try: reading the
// invoke key, nesting without end, cut surrogates, a giant prompter window, leaving the app's
// origin, opening windows and browsers, forged log lines, the debugging port, and exiting with
// byte connections open.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { programPath, startApp, startDisplay, until } from './harness.mjs';
import { startProcess } from '../started.mjs';

// A stand-in for the system's browser opener: every address it is given becomes a line of a file.
function fakeOpener() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'sv-e2e-opener-'));
  const log = path.join(dir, 'opened.txt');
  fs.writeFileSync(path.join(dir, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${log}'\n`, { mode: 0o755 });
  const lines = () => (fs.existsSync(log) ? fs.readFileSync(log, 'utf8').split('\n').filter(Boolean) : []);
  return { path: `${dir}:${process.env.PATH}`, lines };
}


// The byte channel's port, from the page's content security policy.
async function byteChannelPort(page) {
  const policy = await page.evaluate(() => document.querySelector('meta[http-equiv="Content-Security-Policy"]').content);
  return Number(/ws:\/\/127\.0\.0\.1:(\d+)/.exec(policy)[1]);
}

// Another local process on the byte channel, claiming the app's origin and never sending a ticket.
function outsideClient(port) {
  return new Promise((resolve, reject) => {
    const s = net.connect(port, '127.0.0.1', () => {
      s.write(
        `GET / HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n` +
          'Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\nOrigin: scrollvane://localhost\r\n\r\n',
      );
    });
    s.once('data', (d) => (String(d).startsWith('HTTP/1.1 101') ? resolve(s) : reject(new Error(String(d)))));
    s.on('error', () => {});
  });
}

const nestedJs = (depth) => `${'['.repeat(depth)}1${']'.repeat(depth)}`;

describe('a hostile page in the running program', () => {
  const opener = fakeOpener();
  let app;
  let main;
  let overlay;
  before(async () => {
    app = await startApp({ env: { PATH: opener.path } });
    main = await app.page('main');
    overlay = await app.page('overlay');
  });
  after(async () => {
    if (app) await app.kill();
  });

  // First in this program: the byte channel must not be open yet, so that its ticket is fetched here.
  test('page script cannot read the invoke key or a byte-channel ticket', async () => {
    const got = await main.evaluate(async () => {
      const seen = [];
      const keep = (s) => (seen[seen.length] = s); // not push: that is hooked below
      const grab = (v) => {
        if (typeof v === 'string') keep(v);
        else if (v && typeof v === 'object') for (const k of Object.keys(v)) if (typeof v[k] === 'string') keep(v[k]);
      };
      const saved = {
        stringify: JSON.stringify,
        parse: JSON.parse,
        push: Array.prototype.push,
        send: WebSocket.prototype.send,
        then: Promise.prototype.then,
      };
      JSON.stringify = function (...a) {
        const out = saved.stringify.apply(JSON, a);
        grab(out);
        return out;
      };
      JSON.parse = function (...a) {
        grab(a[0]);
        return saved.parse.apply(JSON, a);
      };
      Array.prototype.push = function (...a) {
        a.forEach(grab);
        return saved.push.apply(this, a);
      };
      WebSocket.prototype.send = function (d) {
        grab(d);
        return saved.send.call(this, d);
      };
      Promise.prototype.then = function (f, r) {
        return saved.then.call(this, (v) => (grab(v), f ? f(v) : v), r);
      };
      Object.defineProperty(Object.prototype, 'toJSON', {
        configurable: true,
        get() {
          grab(this);
          return undefined;
        },
      });
      const transport = window.qt.webChannelTransport;
      const spy = (m) => grab(m);
      const tamper = [
        () => (transport.send = spy),
        () => (transport.onmessage = spy),
        () => Object.defineProperty(transport, 'send', { value: spy }),
        () => (window.qt.webChannelTransport = { send: spy }),
        () => (window.qt = { webChannelTransport: { send: spy } }),
      ];
      for (const t of tamper) {
        try {
          t();
        } catch {
          // refused
        }
      }
      const invoke = window.__SHELL__.core.invoke;
      const answer = (p) => Promise.race([p.catch((e) => e), new Promise((r) => setTimeout(() => r('no answer'), 5000))]);
      let version;
      let bytes;
      try {
        version = await answer(invoke('app_version'));
        bytes = await answer(invoke('save_stream_chunk', new Blob([new Uint8Array([1, 2, 3])])));
      } finally {
        JSON.stringify = saved.stringify;
        JSON.parse = saved.parse;
        Array.prototype.push = saved.push;
        WebSocket.prototype.send = saved.send;
        Promise.prototype.then = saved.then;
        delete Object.prototype.toJSON;
      }
      return {
        version,
        bytes,
        secrets: seen.filter((s) => /[0-9a-f]{48}/.test(s)),
        seen: seen.length,
        transportKept: window.qt.webChannelTransport === transport && transport.send !== spy && transport.onmessage !== spy,
      };
    });
    assert.equal(got.version, '1.5.15');
    assert.equal(got.bytes, 'no streaming save in progress');
    assert.ok(got.seen > 0, 'the hooks saw the calls');
    assert.deepEqual(got.secrets, []);
    assert.equal(got.transportKept, true);
  });

  test('arguments nested past the limit are invalid arguments, and the program lives on', async () => {
    const got = await main.evaluate(async (deep, over, limit) => {
      const emitTo = window.__SHELL__.event.emitTo;
      const reject = (p) => p.then(() => 'resolved', (e) => e);
      return {
        deep: await reject(emitTo('overlay', 'kv:x', JSON.parse(deep))),
        over: await reject(emitTo('overlay', 'kv:x', JSON.parse(over))),
        limit: await reject(emitTo('overlay', 'kv:x', JSON.parse(limit))),
        diag: await reject(window.__SHELL__.core.invoke('diag_event', { event: 'page', fields: { kind: JSON.parse(deep) } })),
        alive: await window.__SHELL__.core.invoke('app_version'),
      };
    }, nestedJs(5000), nestedJs(128), nestedJs(127));
    assert.equal(got.deep, 'invalid arguments: nested deeper than 128 levels');
    assert.equal(got.over, 'invalid arguments: nested deeper than 128 levels');
    assert.equal(got.limit, 'resolved'); // with the argument object and its payload member: 128 levels
    assert.equal(got.diag, 'invalid arguments: nested deeper than 128 levels');
    assert.equal(got.alive, '1.5.15');
  });

  test('a script cut inside a surrogate pair still reaches the prompter window', async () => {
    await overlay.evaluate(async () => {
      let arrived;
      window.__cut = new Promise((resolve) => (arrived = resolve));
      await window.__SHELL__.event.listen('kv:cut', (e) => arrived(e.payload.html));
    });
    const sent = await main.evaluate(() =>
      window.__SHELL__.event.emitTo('overlay', 'kv:cut', { html: '<p>end \ud83d' }).then(() => 'sent', (e) => e),
    );
    assert.equal(sent, 'sent');
    assert.equal(await overlay.evaluate(() => window.__cut), '<p>end \ufffd');
  });

  test('the prompter page cannot send the shell\'s own events: each is refused and the workspace does nothing', async () => {
    const shellEvents = [
      ['kv:menu', 'website'], ['kv:menu', 'guide'], ['kv:menu', 'updates'], ['kv:menu', 'logs'],
      ['kv:update-ready', '9.9.9 \u2014 evil'], ['kv:overlay-close', null],
      ['kv:download-failed', { name: 'x.txt', reason: 'forged' }],
      ['kv:download-saved', { name: 'x.json', suggested: 'scrollvane-library.json' }],
    ];
    const names = [...new Set(shellEvents.map(([name]) => name))];
    await main.evaluate(async (list) => {
      window.__kvHeard = [];
      for (const name of [...list, 'kv:e2e-last']) {
        await window.__SHELL__.event.listen(name, (e) => window.__kvHeard.push([e.event, e.payload, e.fromShell]));
      }
    }, names);
    const opened = opener.lines().length;
    const refusals = await overlay.evaluate(async (list) => {
      const out = [];
      for (const [name, payload] of list) {
        out.push(await window.__SHELL__.event.emitTo('main', name, payload).then(() => 'sent', (e) => e));
      }
      out.push(await window.__SHELL__.event.emitTo('main', 'kv:e2e-last', 'from the prompter').then(() => 'sent', (e) => e));
      return out;
    }, shellEvents);
    assert.deepEqual(refusals, [...shellEvents.map(([name]) => `Event ${name} is sent only by the program itself.`), 'sent']);
    // The workspace itself may not send them either.
    const own = await main.evaluate(async (list) => {
      const out = [];
      for (const name of list) {
        out.push(await window.__SHELL__.event.emit(name, 'website').then(() => 'sent', (e) => e));
        out.push(await window.__SHELL__.event.emitTo('main', name, 'website').then(() => 'sent', (e) => e));
      }
      return out;
    }, names);
    assert.deepEqual(own, names.flatMap((name) => Array(2).fill(`Event ${name} is sent only by the program itself.`)));
    // Events arrive in order: once the last one is here, nothing else came or will come.
    await main.waitForFunction(() => window.__kvHeard.length > 0, { timeout: 20000 });
    assert.deepEqual(await main.evaluate(() => window.__kvHeard), [['kv:e2e-last', 'from the prompter', false]]);
    const shown = await main.evaluate(() => ({
      note: !!document.getElementById('kv-update-note'),
      notice: (document.getElementById('kv-notice') || {}).textContent || '',
    }));
    assert.deepEqual(shown, { note: false, notice: '' });
    assert.equal(opener.lines().length, opened);
  });

  test('overlay_set_size 1e9 answers and the window stays within the monitor', async () => {
    const got = await main.evaluate(async () => {
      const invoke = window.__SHELL__.core.invoke;
      const set = await invoke('overlay_set_size', { width: 1e9, height: 1e9 });
      const shown = await invoke('overlay_show', { focus: false });
      await invoke('overlay_hide');
      return { set, shown };
    });
    assert.equal(got.set, null);
    assert.ok(got.shown.width <= 1920 && got.shown.height <= 1080, JSON.stringify(got.shown));
    assert.ok(got.shown.inner_width >= 200 && got.shown.inner_height >= 150, JSON.stringify(got.shown));
  });

  test('kv_log with control characters prints one escaped line', async () => {
    await main.evaluate(() =>
      window.__SHELL__.core.invoke('kv_log', { level: 'info', msg: 'one\n[webview:error] forged\r\u001b[2K' }),
    );
    await app.line((l) => l === '[webview:info] one\\n[webview:error] forged\\r\\u001b[2K');
    assert.ok(!app.stdout.includes('[webview:error] forged'));
  });

  test('a window left for a blank page gets its own page back, with a working bridge', async () => {
    await main.evaluate(() => {
      window.__kvLeft = true; // gone with this document
      setTimeout(() => (location.href = 'about:blank'), 0);
    });
    const back = () =>
      !window.__kvLeft && location.href === 'scrollvane://localhost/index.html' && document.readyState === 'complete' && !!window.__SHELL__;
    await until(() => main.evaluate(back).catch(() => false), 'the workspace page again');
    assert.equal(await main.evaluate(() => window.__SHELL__.core.invoke('app_version')), '1.5.15');
    assert.equal((await app.browser.pages()).filter((p) => p.url().startsWith('about:')).length, 0);
  });

  test('no window, no page and no browser without the user; one browser a second with them', async () => {
    const pagesBefore = (await app.browser.pages()).length;
    // Page script on its own: puppeteer's evaluate would count as a user action.
    const cdp = await main.createCDPSession();
    const plain = async (expression) => (await cdp.send('Runtime.evaluate', { expression, returnByValue: true })).result.value;
    // puppeteer's own calls left a user activation behind: it lasts a few seconds.
    await until(async () => !(await plain('navigator.userActivation.isActive')), 'the last activation to expire');
    // The burst runs from a timer, as a hostile page's own script would. (Run inside the debugging
    // call itself, the engine now and then never answers that call, though the page goes on.)
    await plain(`setTimeout(() => {
        const opened = [window.open(), window.open('about:blank')];
        for (let i = 0; i < 100; i++) opened.push(window.open('about:blank'));
        for (let i = 0; i < 20; i++) opened.push(window.open('https://example.invalid/burst' + i));
        window.__kvBurst = JSON.stringify({ opened: opened.filter((w) => w !== null).length, active: navigator.userActivation.isActive });
      }, 0); true`);
    await cdp.detach();
    const result = { value: await until(() => main.evaluate(() => window.__kvBurst), 'the burst to run') };
    assert.deepEqual(JSON.parse(result.value), { opened: 0, active: false });
    assert.equal(new URL(main.url()).pathname, '/index.html');
    assert.equal((await app.browser.pages()).length, pagesBefore);

    // The user's own click on a link to another site launches one browser; a click that asks twice at
    // once (the link, and the page's own call in its click handler) launches one; a click after the
    // pause launches the next. (Two separate clicks reach the program as far apart as the machine
    // makes them, on a busy one more than the pause: the rule in time is held to a clock of the
    // test's own in the native tests.)
    await main.evaluate(() => {
      const a = document.createElement('a');
      a.id = 'kv-e2e-link';
      a.href = 'https://example.invalid/help';
      a.target = '_blank';
      a.textContent = 'help';
      a.style.cssText = 'position:fixed;left:8px;top:8px;z-index:2147483647;font-size:32px;background:#fff';
      document.body.appendChild(a);
      window.__kvAlsoCall = false;
      window.__kvCalls = [];
      a.addEventListener('click', () => {
        if (!window.__kvAlsoCall) return;
        const call = window.__SHELL__.core.invoke('open_external', { path: '/help' });
        call.then(() => 'opened', (e) => e).then((answer) => window.__kvCalls.push(answer));
      });
    });
    const launches = async (n, what) => {
      await until(() => opener.lines().length >= n, what);
      // Whatever the click asked of the program has been handled once a later call is answered.
      await main.evaluate(() => window.__SHELL__.core.invoke('app_version'));
      assert.equal(opener.lines().length, n, what);
    };
    await main.click('#kv-e2e-link');
    await launches(1, 'the first browser launch');
    // The spacing is one second from the first launch, which the program let through before its line
    // appeared: past that, whatever the machine's speed.
    await new Promise((r) => setTimeout(r, 1100));
    await main.evaluate(() => (window.__kvAlsoCall = true));
    await main.click('#kv-e2e-link');
    const [call] = await until(() => main.evaluate(() => window.__kvCalls.length && window.__kvCalls), 'the call to be answered');
    await launches(2, 'one browser launch for a click that asks twice');
    assert.ok(['opened', 'The browser opens only on a click or key of yours, at most once a second.'].includes(call), call);
    await new Promise((r) => setTimeout(r, 1100));
    await main.evaluate(() => (window.__kvAlsoCall = false));
    await main.click('#kv-e2e-link');
    await launches(3, 'the browser launch after the pause');
    const lines = opener.lines();
    assert.deepEqual([lines[0], lines[2]], ['https://example.invalid/help', 'https://example.invalid/help']);
    assert.ok(lines[1].endsWith('/help'), lines[1]);
    assert.equal((await app.browser.pages()).length, pagesBefore);
  });

  test('open_external follows the same rule: nothing without the user, one browser for a click', async () => {
    const NOT_NOW = 'The browser opens only on a click or key of yours, at most once a second.';
    const opened = opener.lines().length;
    const cdp = await main.createCDPSession();
    const plain = async (expression) => (await cdp.send('Runtime.evaluate', { expression, returnByValue: true })).result.value;
    await until(async () => !(await plain('navigator.userActivation.isActive')), 'the last activation to expire');
    // Ten calls in a loop from the page's own timer.
    await plain(`setTimeout(async () => {
        const calls = [];
        for (let i = 0; i < 10; i++) calls.push(window.__SHELL__.core.invoke('open_external', { path: '/help' }).then(() => 'opened', (e) => e));
        window.__kvOpen = JSON.stringify(await Promise.all(calls));
      }, 0); true`);
    await cdp.detach();
    const burst = JSON.parse(await until(() => main.evaluate(() => window.__kvOpen), 'the calls to be answered'));
    assert.deepEqual(burst, Array(10).fill(NOT_NOW));

    // The user's click: one browser, and a second call right after it waits its second. (A launch of
    // the test before may still hold the spacing: the click is repeated until one gets through.)
    await main.evaluate(() => {
      const b = document.createElement('button');
      b.id = 'kv-e2e-open';
      b.textContent = 'help';
      b.style.cssText = 'position:fixed;left:8px;top:8px;z-index:2147483647;font-size:32px';
      b.addEventListener('click', async () => {
        const invoke = window.__SHELL__.core.invoke;
        const answer = (p) => p.then(() => 'opened', (e) => e);
        const both = [answer(invoke('open_external', { path: '/help' })), answer(invoke('open_external', { path: '/help' }))];
        window.__kvClicks.push(await Promise.all(both));
      });
      window.__kvClicks = [];
      document.body.appendChild(b);
    });
    const clicked = await until(async () => {
      const n = await main.evaluate(() => window.__kvClicks.length);
      await main.click('#kv-e2e-open');
      await main.waitForFunction((k) => window.__kvClicks.length > k, { timeout: 20000 }, n);
      const last = await main.evaluate(() => window.__kvClicks.at(-1));
      return last[0] === 'opened' ? last : null;
    }, 'a click to open the browser');
    assert.deepEqual(clicked, ['opened', NOT_NOW]);
    await until(() => opener.lines().length === opened + 1, 'the browser launch');
    assert.ok(opener.lines().at(-1).endsWith('/help'), opener.lines().at(-1));
  });
});

describe('exit', () => {
  test('after a raw-bytes call, with an outside client connected, closing main exits with code 0', async () => {
    const app = await startApp();
    const main = await app.page('main');
    const got = await main.evaluate(() =>
      window.__SHELL__.core.invoke('save_stream_chunk', new Blob([new Uint8Array(1024)])).catch((e) => e),
    );
    assert.equal(got, 'no streaming save in progress');
    const outside = await outsideClient(await byteChannelPort(main));
    try {
      assert.deepEqual(await app.stop(), { code: 0, signal: null });
    } finally {
      outside.destroy();
    }
  });
});

describe('debugging switches in a normal start', () => {
  // Each spelling asks for its own port; the engine honours only the last such switch, so each
  // start carries one.
  const spellings = [
    (p) => `--disable-gpu --remote-debugging-port=${p}`,
    (p) => `--disable-gpu -remote-debugging-port=${p}`,
    (p) => `--disable-gpu "--remote-debugging-port=${p}"`,
    (p) => `--disable-gpu "-remote-debugging-port=${p}"`,
    (p) => `--disable-gpu --remote-debugging-port ${p}`,
    (p) => `--disable-gpu --Remote-Debugging-Port=${p}`,
    (p) => `--disable-gpu " --remote-debugging-port=${p} "`,
  ];
  let display;
  before(async () => {
    display = await startDisplay();
  });
  after(async () => {
    if (display) await display.close();
  });

  // Whether process `pid` itself listens on `port`: another test's program may hold the same port,
  // so a connection alone would not tell whose port it is.
  const listensOn = (pid, port) => {
    const inodes = new Set();
    for (const table of ['/proc/net/tcp', '/proc/net/tcp6']) {
      if (!fs.existsSync(table)) continue;
      for (const line of fs.readFileSync(table, 'utf8').split('\n').slice(1)) {
        const f = line.trim().split(/\s+/);
        if (f.length > 9 && f[3] === '0A' && parseInt(f[1].split(':').pop(), 16) === port) inodes.add(f[9]);
      }
    }
    if (!inodes.size) return false;
    let fds = [];
    try {
      fds = fs.readdirSync(`/proc/${pid}/fd`);
    } catch (_) {
      return false;
    }
    return fds.some((fd) => {
      try {
        const m = /^socket:\[(\d+)\]$/.exec(fs.readlinkSync(`/proc/${pid}/fd/${fd}`));
        return !!m && inodes.has(m[1]);
      } catch (_) {
        return false;
      }
    });
  };

  // Whether process `pid` runs the engine's debugging server ("Chrome_DevToolsHandlerThread", its
  // name cut to 15 characters).
  const debugServerThread = (pid) =>
    fs.readdirSync(`/proc/${pid}/task`).some((task) => {
      try {
        return fs.readFileSync(`/proc/${pid}/task/${task}/comm`, 'utf8').startsWith('Chrome_DevTools');
      } catch (_) {
        return false;
      }
    });

  test('open no port, whichever spelling', async () => {
    const runs = spellings.map(async (spell, i) => {
      const port = 39520 + i;
      const flags = spell(port);
      const data = fs.mkdtempSync(path.join(os.tmpdir(), 'sv-e2e-flags-'));
      const env = { ...process.env, DISPLAY: display.display, XDG_DATA_HOME: data, QTWEBENGINE_DISABLE_SANDBOX: '1' };
      env.QTWEBENGINE_CHROMIUM_FLAGS = flags;
      delete env.SCROLLVANE_TEST_DEBUG_PORT;
      const child = startProcess(programPath, [], { env, stdio: 'ignore' });
      try {
        // The launch event is written once both windows and their web views exist.
        const log = path.join(data, 'net.glassorchard.desktop', 'logs', 'diagnostics.jsonl');
        await until(() => fs.existsSync(log), `the start with ${flags}`);
        // The engine starts its debugging server while it sets up, before the first web view
        // exists, and the server opens its port later on a thread of its own: no such thread now,
        // no port ever.
        return debugServerThread(child.pid) || listensOn(child.pid, port) ? flags : null;
      } finally {
        child.kill('SIGKILL');
      }
    });
    assert.deepEqual((await Promise.all(runs)).filter(Boolean), []);
  });
});
