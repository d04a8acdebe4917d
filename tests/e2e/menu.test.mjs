// The application menu in the real program under a window manager: its keys pressed through the X
// server arrive in the workspace page as kv:menu ids, Ctrl+/ toggles the shortcut list, editing keys
// in a text field copy and paste without any menu event, Ctrl+Q ends the program; --menu-probe
// writes what the menu's page side showed to probe.log.
/* global window, document */ // code run inside the page by page.evaluate
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { startApp, startDisplay, until, WAIT_MS } from './harness.mjs';
import { program } from '../programs.mjs';

const WAIT = { timeout: WAIT_MS };

function xdotool(display, ...args) {
  return execFileSync(program('xdotool'), args, { env: { ...process.env, DISPLAY: display }, encoding: 'utf8' }).trim();
}

// Brings the workspace window forward with the keyboard focus, as a click on it would.
function activateWorkspace(display) {
  const ids = xdotool(display, 'search', '--sync', '--onlyvisible', '--name', '^Scrollvane$').split('\n');
  xdotool(display, 'windowactivate', '--sync', ids[0]);
}

test('menu keys reach the workspace page as item ids; editing keys and Exit act without one', async () => {
  const display = await startDisplay({ windowManager: true });
  const app = await startApp({ display: display.display });
  try {
    const main = await app.page('main');
    await main.waitForFunction(() => !!document.getElementById('kv-top'), WAIT);
    // Record the ids; clicks on the session controls are kept from acting (no session starts here).
    await main.evaluate(async () => {
      window.__menuIds = [];
      await window.__SHELL__.event.listen('kv:menu', (e) => window.__menuIds.push(e.payload));
      window.__clicks = [];
      window.addEventListener('click', (e) => {
        if (!['startBtn', 'reopenBtn', 'goBtn', 'restartBtn'].includes(e.target.id)) return;
        window.__clicks.push(e.target.id);
        e.stopPropagation();
      }, true);
    });
    activateWorkspace(display.display);
    const keys = [
      ['ctrl+shift+p', 'open-prompter'],
      ['ctrl+shift+space', 'toggle'],
      ['ctrl+shift+Home', 'top'],
      ['ctrl+shift+r', 'resync'],
      ['ctrl+shift+Down', 'nudge-fwd'],
      ['ctrl+shift+Up', 'nudge-back'],
    ];
    for (const [key] of keys) xdotool(display.display, 'key', key);
    const want = keys.map(([, id]) => id);
    await main.waitForFunction((n) => window.__menuIds.length >= n, WAIT, want.length);
    assert.deepEqual(await main.evaluate(() => window.__menuIds), want);
    assert.deepEqual(await main.evaluate(() => window.__clicks), ['reopenBtn', 'goBtn', 'restartBtn']);

    xdotool(display.display, 'key', 'ctrl+slash');
    await main.waitForFunction(() => !!document.getElementById('kv-shortcuts'), WAIT);
    xdotool(display.display, 'key', 'ctrl+slash');
    await main.waitForFunction(() => !document.getElementById('kv-shortcuts'), WAIT);

    // Copy and paste between two text fields: the page's own editing, no menu event.
    await main.evaluate(() => {
      for (const [id, value, top] of [['kv-copy-from', 'copied by the keys', 0], ['kv-copy-to', '', 40]]) {
        const input = document.createElement('input');
        input.id = id;
        input.value = value;
        input.style.cssText = `position:fixed;left:0;top:${top}px;z-index:99999`;
        document.body.appendChild(input);
      }
      document.getElementById('kv-copy-from').focus();
      window.__menuIds = [];
      window.__copied = false;
      document.addEventListener('copy', () => (window.__copied = true), { once: true });
    });
    // The keys reach the page after xdotool has returned: the focus moves on once they have copied.
    xdotool(display.display, 'key', 'ctrl+a', 'ctrl+c');
    await main.waitForFunction(() => window.__copied, WAIT);
    await main.evaluate(() => document.getElementById('kv-copy-to').focus());
    xdotool(display.display, 'key', 'ctrl+v');
    await main.waitForFunction(() => document.getElementById('kv-copy-to').value === 'copied by the keys', WAIT);
    assert.deepEqual(await main.evaluate(() => window.__menuIds), []);

    // Exit: the workspace window closes the normal way and the program ends with 0.
    xdotool(display.display, 'key', 'ctrl+q');
    const exit = await Promise.race([app.exited, new Promise((r) => setTimeout(() => r('still running'), WAIT_MS))]);
    assert.deepEqual(exit, { code: 0, signal: null });
  } finally {
    await app.stop();
    await display.close();
  }
});

// A stand-in for the system's browser opener: every address it is given becomes a line of a file.
function fakeOpener() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'sv-e2e-opener-'));
  const log = path.join(dir, 'opened.txt');
  fs.writeFileSync(path.join(dir, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${log}'\n`, { mode: 0o755 });
  const lines = () => (fs.existsSync(log) ? fs.readFileSync(log, 'utf8').split('\n').filter(Boolean) : []);
  return { path: `${dir}:${process.env.PATH}`, lines };
}

// Help's guide and website reach the browser through the page, which has no click of its own then:
// the menu's click is the user's action that lets the browser open.
test('what the page opens for a menu item opens; the page alone opens nothing', async () => {
  const display = await startDisplay({ windowManager: true });
  const opener = fakeOpener();
  const app = await startApp({ display: display.display, env: { PATH: opener.path } });
  try {
    const main = await app.page('main');
    await main.waitForFunction(() => !!document.getElementById('kv-top'), WAIT);
    activateWorkspace(display.display);
    // Page script on its own from here: puppeteer's evaluate would count as the user's action.
    const cdp = await main.createCDPSession();
    const plain = async (expression) =>
      (await cdp.send('Runtime.evaluate', { expression, returnByValue: true, awaitPromise: true })).result.value;
    await until(async () => !(await plain('navigator.userActivation.isActive')), 'the last activation to expire');
    const open = `window.__SHELL__.core.invoke('open_external', { path: '/help' }).then(() => 'opened', (e) => e)`;
    assert.equal(await plain(open), 'The browser opens only on a click or key of yours, at most once a second.');
    // As the shortcut list (a menu item) shows, the page asks for the browser, as the guide's item does.
    await plain(`new MutationObserver((m, o) => {
        if (!document.getElementById('kv-shortcuts')) return;
        o.disconnect();
        const active = navigator.userActivation.isActive;
        ${open}.then((r) => (window.__kvMenuOpen = [active, r]));
      }).observe(document.body, { childList: true, subtree: true }); true`);
    xdotool(display.display, 'key', 'ctrl+slash');
    const got = await until(() => plain('window.__kvMenuOpen'), 'the call after the menu item');
    assert.deepEqual(got, [false, 'opened']);
    await until(() => opener.lines().length === 1, 'the browser launch');
    assert.match(opener.lines()[0], /\/help$/);
    await cdp.detach();
  } finally {
    await app.stop();
    await display.close();
  }
});

test('--menu-probe records the shortcut list opening and closing, the update check\'s notice and the account item', async () => {
  const app = await startApp({ args: ['--menu-probe'] });
  try {
    const lines = [
      await app.line((l) => l.includes('[menuprobe] shortcuts open='), 30000),
      await app.line((l) => l.includes('[menuprobe] shortcuts closed='), 30000),
      await app.line((l) => l.includes('[menuprobe] updates notice='), 40000),
      await app.line((l) => l.includes('[menuprobe] account '), 30000),
    ];
    assert.equal(lines[0], '[probe] [menuprobe] shortcuts open=true rows=15');
    assert.equal(lines[1], '[probe] [menuprobe] shortcuts closed=true');
    assert.match(lines[2], /^\[probe\] \[menuprobe\] updates notice=Could not check for updates: .+/);
    assert.match(lines[3], /^\[probe\] \[menuprobe\] account hook=true shown=/);
    const log = fs.readFileSync(path.join(app.dataDir, 'net.glassorchard.desktop', 'logs', 'probe.log'), 'utf8');
    for (const l of lines) assert.ok(log.includes(l.replace('[probe] ', '') + '\n'), `probe.log has "${l}"`);
  } finally {
    await app.stop();
  }
});
