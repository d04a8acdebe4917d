// The chooser that Upload scripts opens in the real program: titled for what it does, opening in the
// user's documents folder (as the desktop names it) and, after a choice, where that file came from.
// A bare file name typed into it is found only in the folder it opened in.
/* global window */ // code run inside the page
import { execFile, execFileSync } from 'node:child_process';
import { promisify } from 'node:util';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { enableDevHook, startApp, startDisplay, WAIT_MS } from './harness.mjs';
import { program } from '../programs.mjs';

const out = fs.mkdtempSync(path.join(os.tmpdir(), 'sv-chooser-'));
const documents = path.join(out, 'My documents');
const elsewhere = path.join(out, 'elsewhere');
const config = path.join(out, 'config');
let display;
let app;
let page;

before(async () => {
  for (const dir of [documents, elsewhere, config]) fs.mkdirSync(dir);
  fs.writeFileSync(path.join(config, 'user-dirs.dirs'), `XDG_DOCUMENTS_DIR="${documents}"\n`);
  fs.writeFileSync(path.join(documents, 'in-documents.txt'), 'Found in the documents folder.');
  fs.writeFileSync(path.join(elsewhere, 'picked-elsewhere.txt'), 'Picked by its whole path.');
  fs.writeFileSync(path.join(elsewhere, 'next-to-it.txt'), 'Found beside the last one.');
  display = await startDisplay({ windowManager: true });
  app = await startApp({ display: display.display, env: { XDG_CONFIG_HOME: config } });
  page = await app.page('main');
  await enableDevHook(page, 'library');
});

after(async () => {
  if (app) await app.kill();
  if (display) await display.close();
});

// Clicks Upload scripts, finds the chooser by its title and types a name into it.
async function upload(typed) {
  const env = { ...process.env, DISPLAY: display.display };
  const xdotool = (...args) => execFileSync(program('xdotool'), args, { env, encoding: 'utf8', timeout: WAIT_MS }).trim();
  const clicking = page.click('#uploadBtn');
  // Waited for without blocking: the click still has to reach the page.
  const found = await promisify(execFile)(program('xdotool'), ['search', '--sync', '--onlyvisible', '--name', '^Upload scripts$'],
    { env, encoding: 'utf8', timeout: WAIT_MS });
  const win = found.stdout.trim().split('\n')[0];
  xdotool('windowactivate', '--sync', win);
  xdotool('type', typed);
  xdotool('key', 'Return');
  await clicking;
  const name = path.basename(typed, '.txt');
  await page.waitForFunction((n) => window.__KV_TEST__.library.state().library.some((i) => i.name === n), { timeout: WAIT_MS }, name);
}

test('"Upload scripts" opens in the documents folder, then where the last file was chosen', async () => {
  for (const typed of ['in-documents.txt', path.join(elsewhere, 'picked-elsewhere.txt'), 'next-to-it.txt']) await upload(typed);
});
