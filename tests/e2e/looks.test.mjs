// Keeping a look in the real program, the reader popped out: a marker colour pasted and saved as a
// scheme through the native prompt, a setup saved and exported through the save dialog, Factory
// reset confirmed in the native dialog (the prompter window goes away with the old page), then the
// exported file imported and applied. The native dialogs are answered with xdotool: the debugging
// protocol sees them but cannot answer them, and while one is open the page takes no calls, so each
// click that opens one is queued before it opens.
/* global window, document, localStorage, getComputedStyle, Event */ // code run inside the pages
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { enableDevHook, startApp, startDisplay, WAIT_MS } from './harness.mjs';
import { program } from '../programs.mjs';

const WAIT = { timeout: WAIT_MS };
const MARKER = '#ff00aa';
const RULE_KEYS = ['fs', 'lh', 'mx', 'eye', 'glide', 'lead', 'safeTop', 'safeBottom', 'cueSecs', 'speed', 'timedSecs', 'letterSpace',
  'wordSpace', 'paragraphSpace', 'textWeight', 'textAlign', 'font', 'dim', 'marker', 'eyeline', 'dimParen', 'smoothFollow',
  'tightPara', 'caps', 'mirror', 'flip', 'timedOn'];

let display;
let app;
let main;
let overlay;
let env;
let mainWindows;
const out = fs.mkdtempSync(path.join(os.tmpdir(), 'sv-setup-'));

const xdotool = (...args) => execFileSync(program('xdotool'), args, { env, encoding: 'utf8', timeout: WAIT_MS });
const bounds = () => main.evaluate(() => window.__SHELL__.core.invoke('overlay_bounds'));

// Visible windows with this exact title ([] when none).
function windowsNamed(title) {
  try {
    return xdotool('search', '--onlyvisible', '--name', title).trim().split('\n').filter(Boolean);
  } catch {
    return []; // xdotool exits 1 when nothing matches
  }
}

// Queues a click on `id`, waits for a new window titled `title` and answers it with `keys`.
async function answerDialog(id, title, keys) {
  await main.evaluate((i) => setTimeout(() => document.getElementById(i).click(), 0), id);
  const until = Date.now() + 15000;
  let win;
  while (!(win = windowsNamed(title).find((w) => !mainWindows.includes(w)))) {
    if (Date.now() > until) throw new Error(`no dialog titled ${title}`);
    await new Promise((r) => setTimeout(r, 50));
  }
  xdotool('windowactivate', '--sync', win);
  for (const k of keys) xdotool(...k);
}

function script() {
  const out = [];
  for (let i = 0; i < 120; i++) out.push(['harbour', 'lantern', 'signal', 'morning'][i % 4] + (i % 10 === 9 ? '.' : ''));
  return out.join(' ');
}

async function popOut() {
  assert.equal(await main.evaluate((t) => window.__KV_TEST__.openScript(t, true), script()), true);
  await overlay.waitForFunction(() => document.querySelectorAll('#scriptText .w').length > 100, WAIT);
  assert.equal((await bounds()).visible, true);
}

const overlayMarker = () => overlay.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--pcur').trim());

before(async () => {
  display = await startDisplay({ windowManager: true });
  env = { ...process.env, DISPLAY: display.display };
  app = await startApp({ display: display.display });
  main = await app.page('main');
  overlay = await app.page('overlay');
  await enableDevHook(main, 'cleanSetup');
  mainWindows = windowsNamed('^Scrollvane$');
});

after(async () => {
  if (app) await app.kill();
  if (display) await display.close();
  fs.rmSync(out, { recursive: true, force: true });
});

test('a pasted marker colour saved as a scheme through the native prompt, a setup saved and exported', async () => {
  await popOut();
  await main.evaluate((c) => {
    const hex = document.getElementById('ccCurHex');
    hex.value = c.slice(1).toUpperCase();
    hex.dispatchEvent(new Event('input', { bubbles: true }));
    hex.dispatchEvent(new Event('blur'));
  }, MARKER);
  await overlay.waitForFunction((c) => getComputedStyle(document.documentElement).getPropertyValue('--pcur').trim() === c, WAIT, MARKER);

  await answerDialog('schemeSaveBtn', '^Scrollvane$', [['key', 'ctrl+a'], ['type', 'Pink marker'], ['key', 'Return']]);
  await main.waitForFunction(() => document.getElementById('note').textContent === 'Saved scheme "Pink marker".', WAIT);
  const scheme = await main.evaluate(() => [document.getElementById('schemeSel').value, JSON.parse(localStorage.getItem('kv_schemes'))]);
  assert.equal(scheme[0], 'user:0');
  assert.deepEqual(scheme[1].map((s) => [s.name, s.cc.cur]), [['Pink marker', MARKER]]);

  await main.evaluate(() => {
    document.getElementById('setupName').value = 'Pink desk';
    document.getElementById('saveSetupBtn').click();
  });
  assert.equal(await main.evaluate(() => document.getElementById('setupStatus').textContent), 'Setup saved on this device.');

  const file = path.join(out, 'setup.json');
  await answerDialog('exportSetupBtn', '^Save a copy$', [['key', 'ctrl+a'], ['type', file], ['key', 'Return']]);
  const until = Date.now() + 15000;
  while (!fs.existsSync(file) || !fs.readFileSync(file, 'utf8').trim().endsWith('}')) {
    if (Date.now() > until) throw new Error('the setup file was not written');
    await new Promise((r) => setTimeout(r, 50));
  }
  const parsed = JSON.parse(fs.readFileSync(file, 'utf8'));
  assert.deepEqual([parsed.format, parsed.version, parsed.name], ['scrollvane-reading-setup', 1, 'Pink desk']);
  assert.deepEqual(Object.keys(parsed.values).filter((k) => RULE_KEYS.includes(k)).sort(), [...RULE_KEYS].sort());
  assert.equal(parsed.values.cc.cur, MARKER);
  assert.equal(parsed.values.scheme, 'custom');
});

test('Factory reset confirmed: the prompter window goes away, the settings are the defaults; the file imports and applies', async () => {
  await main.evaluate(() => {
    window.__beforeReset = true;
  });
  await answerDialog('resetDefBtn', '^Scrollvane$', [['key', 'Return']]);
  await main.waitForFunction(() => !window.__beforeReset && document.readyState === 'complete' && window.__KV_TEST__, WAIT);
  assert.equal((await bounds()).visible, false, 'no prompter window with the old script');
  const reset = await main.evaluate(() => JSON.parse(localStorage.getItem('kv_settings')));
  assert.deepEqual([reset.scheme, reset.cc.cur, reset.fs], ['studio', '#e59c16', 52]);

  // Import the exported file, then Apply.
  const input = await main.$('#setupFile');
  await input.uploadFile(path.join(out, 'setup.json'));
  await main.waitForFunction(() => document.getElementById('setupStatus').textContent === 'Imported. Choose Apply when you are ready.', WAIT);
  assert.equal((await main.evaluate(() => JSON.parse(localStorage.getItem('kv_settings')))).cc.cur, '#e59c16', 'not applied by the import');
  await main.evaluate(() => document.getElementById('applySetupBtn').click());
  assert.equal(await main.evaluate(() => document.getElementById('setupStatus').textContent), 'Reading setup applied.');
  const parsed = JSON.parse(fs.readFileSync(path.join(out, 'setup.json'), 'utf8'));
  const applied = await main.evaluate(() => JSON.parse(localStorage.getItem('kv_settings')));
  for (const key of RULE_KEYS) assert.deepEqual(applied[key], parsed.values[key], key);
  assert.deepEqual([applied.scheme, applied.cc], ['custom', parsed.values.cc]);
  await popOut();
  assert.equal(await overlayMarker(), MARKER);
});
