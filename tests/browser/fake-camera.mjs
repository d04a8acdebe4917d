// Stand-ins for the camera pages, handed to evaluateOnNewDocument (each is self-contained):
//
// installFakeClock(): the page's timers and Date.now run on a virtual clock that only the test
//   moves: `await window.__clock.tick(ms)` runs every timer due by then, in order, letting promises
//   settle after each one.
// installFakeLensferry(): after installFakeShell, answers the camera commands from `window.__lf`:
//   bundled (the answer of lensferry_bundled), cameras and alarms (the state), and per-command
//   handlers `window.__lf.on[cmd] = (args) => value | promise | throw` (for lensferry_setup the key
//   is "setup:" + operation). Every camera call is logged in `window.__lf.calls` ({cmd, args});
//   object URLs made and revoked are counted in `window.__lf.urls`.
// openCameraPage(h, bounds, more, arg): the workspace opened on all three (and `more`).
/* global window */
import { installFakeShell } from './fake-shell.mjs';

export function installFakeClock() {
  if (window.top !== window) return;
  const realSetTimeout = window.setTimeout.bind(window);
  let now = 1_700_000_000_000;
  let nextId = 1;
  const timers = new Map();
  const add = (fn, delay, args, every) => {
    const id = nextId++;
    const ms = Math.max(0, Number(delay) || 0);
    timers.set(id, { fn, args, due: now + ms, every: every ? Math.max(1, ms) : 0, order: id });
    return id;
  };
  window.setTimeout = (fn, delay, ...args) => add(fn, delay, args, false);
  window.setInterval = (fn, delay, ...args) => add(fn, delay, args, true);
  window.clearTimeout = (id) => timers.delete(id);
  window.clearInterval = (id) => timers.delete(id);
  const RealDate = window.Date;
  window.Date = class extends RealDate {
    constructor(...a) {
      if (a.length) super(...a);
      else super(now);
    }
    static now() {
      return now;
    }
  };
  const settle = () => new Promise((resolve) => realSetTimeout(resolve, 0));
  window.__clock = {
    now: () => now,
    async tick(ms = 0) {
      const until = now + ms;
      await settle();
      for (;;) {
        let next = null;
        for (const [id, t] of timers) {
          if (t.due <= until && (!next || t.due < next[1].due || (t.due === next[1].due && t.order < next[1].order))) next = [id, t];
        }
        if (!next) break;
        const [id, t] = next;
        now = Math.max(now, t.due);
        if (t.every) {
          t.due += t.every;
          t.order = nextId++;
        } else {
          timers.delete(id);
        }
        try {
          if (typeof t.fn === 'function') t.fn(...t.args);
        } catch (e) {
          realSetTimeout(() => {
            throw e;
          }, 0);
        }
        await settle();
      }
      now = until;
      await settle();
    },
  };
}

export function installFakeLensferry() {
  if (window.top !== window) return;
  const lf = {
    bundled: { address: 'http://127.0.0.1:47811', token: 'placeholder-token', sony: null },
    cameras: [],
    alarms: [],
    on: {},
    calls: [],
    urls: { made: [], revoked: [] },
  };
  window.__lf = lf;
  const jpeg = () => new Uint8Array([0xff, 0xd8, 0xff, 0xd9]).buffer;
  const defaults = {
    lensferry_bundled: () => lf.bundled,
    lensferry_state: () => ({ view: { cameras: JSON.parse(JSON.stringify(lf.cameras)) }, alarms: lf.alarms }),
    lensferry_record: () => ({ ok: true }),
    lensferry_frame: () => jpeg(),
    lensferry_setup: () => ({}),
  };
  const base = window.__SHELL__.core.invoke;
  const invoke = (cmd, args) => {
    if (!String(cmd).startsWith('lensferry_')) return base(cmd, args);
    lf.calls.push({ cmd, args: JSON.parse(JSON.stringify(args)) });
    const key = cmd === 'lensferry_setup' ? 'setup:' + args.operation : cmd;
    const handler = lf.on[key] || (cmd === 'lensferry_setup' ? lf.on.setup : null) || defaults[cmd];
    try {
      return Promise.resolve(handler ? handler(args) : null);
    } catch (e) {
      return Promise.reject(e);
    }
  };
  window.__SHELL__.core.invoke = invoke;
  window.__SHELL_INTERNALS__.invoke = invoke;
  window.__lfCalls = (cmd, op) => lf.calls.filter((c) => c.cmd === cmd && (!op || c.args.operation === op)).map((c) => c.args);
  const make = URL.createObjectURL.bind(URL);
  const revoke = URL.revokeObjectURL.bind(URL);
  URL.createObjectURL = (blob) => {
    const url = make(blob);
    lf.urls.made.push(url);
    return url;
  };
  URL.revokeObjectURL = (url) => {
    lf.urls.revoked.push(url);
    revoke(url);
  };
}

// Opens the workspace on the fake clock, shell and camera commands; `more` runs before load as
// well. The page's errors are collected in page.errors.
export async function openCameraPage(h, bounds, more = null, moreArg = null) {
  const errors = [];
  const page = await h.openPage('/index.html', {
    beforeLoad: async (p) => {
      p.on('pageerror', (e) => errors.push(String(e)));
      await p.evaluateOnNewDocument(installFakeClock);
      await p.evaluateOnNewDocument(installFakeShell, bounds);
      await p.evaluateOnNewDocument(installFakeLensferry);
      if (more) await p.evaluateOnNewDocument(more, moreArg);
    },
  });
  page.errors = errors;
  return page;
}
