// The first-run setup in the workspace page under the stand-in shell: where it resumes, where its
// callouts sit, late media streams, the practice script and the practice read.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { startHarness } from './harness.mjs';
import { WAIT_MS } from '../started.mjs';
import { installFakeShell } from './fake-shell.mjs';

const WAIT = { timeout: WAIT_MS, polling: 20 };
const BOUNDS = { x: 40, y: 50, width: 800, height: 500, visible: true, focused: false, onTop: false };
const PRACTICE = 'Practice: your first read';

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  if (h) await h.close();
});

// Launch arguments from the shell, and the microphone and camera as the test decides: `media`
// 'defer' keeps each request pending (window.__gum holds them), an error name refuses them.
function extras(launchArgs, media) {
  const shell = window.__SHELL__;
  const invoke = shell.core.invoke;
  shell.core.invoke = (cmd, args) => {
    if (cmd === 'launch_args') {
      window.__fake.invokes.push({ cmd, args });
      return Promise.resolve(launchArgs);
    }
    return invoke(cmd, args);
  };
  window.__gum = [];
  localStorage.setItem('sv_voice_notice', JSON.stringify('2026-10-17-r2'));
  if (media && navigator.mediaDevices) {
    navigator.mediaDevices.getUserMedia = (constraints) => new Promise((resolve, reject) => {
      window.__gum.push({ constraints, resolve, reject });
      if (media !== 'defer') reject(new DOMException('refused', media));
    });
  }
}

async function openSetup({ progress = null, launchArgs = [], media = 'defer', viewport } = {}) {
  const beforeLoad = async (p) => {
    await p.evaluateOnNewDocument(installFakeShell, BOUNDS, null, progress);
    await p.evaluateOnNewDocument(extras, launchArgs, media);
  };
  const page = await h.openPage('/index.html', { beforeLoad, viewport });
  await page.waitForFunction(() => window.__KV_DESKTOP__ && window.__KV_DESKTOP__.onboarding && window.__calls('launch_args').length, WAIT);
  return page;
}

const events = (page) =>
  page.evaluate(() => window.__calls('diag_event').filter((a) => a.event === 'onboarding').map((a) => a.fields));
const title = (page) => page.evaluate(() => window.__KV_DESKTOP__.onboarding.title());
const untilTitle = (page, text) => page.waitForFunction((t) => window.__KV_DESKTOP__.onboarding.title() === t, WAIT, text);
const next = (page) => page.evaluate(() => window.__KV_DESKTOP__.onboarding.next());
const stored = (page) => page.evaluate(() => JSON.parse(localStorage.getItem('kv_onboarding') || 'null'));
// Lets the boot decide: it starts at once when the library list exists.
const settle = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));

test('a first launch shows the welcome; a stored step 9 resumes at step 7', async () => {
  const first = await openSetup();
  await untilTitle(first, 'A teleprompter that follows your voice.');
  assert.equal(await first.evaluate(() => document.getElementById('kv-onboarding').getAttribute('role')), 'dialog');
  await first.close();

  const page = await openSetup({ progress: { step: 9, done: false, signedIn: true } });
  await untilTitle(page, 'Read this out loud.');
  assert.equal(await page.evaluate(() => window.__KV_DESKTOP__.onboarding.step()), 6);
  assert.equal(await page.evaluate(() => document.querySelector('.kv-ob-counter').textContent), 'Setup · step 7 of 7 · Practice');
  assert.deepEqual(await stored(page), { step: 6, done: false, signedIn: true });
  assert.deepEqual((await events(page)).pop(), { action: 'step-shown', step: 7, of: 7 });
  await page.close();
});

test('a finished run stays away at launch; "--onboarding" and Run Setup Again show the welcome', async () => {
  const done = { step: 7, done: true, version: '1.5.15' };
  const quiet = await openSetup({ progress: done });
  await settle(quiet);
  assert.equal(await quiet.evaluate(() => !!document.getElementById('kv-onboarding')), false);
  await quiet.evaluate(() => window.__KV_DESKTOP__.startOnboarding());
  assert.equal(await title(quiet), 'A teleprompter that follows your voice.');
  await quiet.close();

  const forced = await openSetup({ progress: done, launchArgs: ['--onboarding', '--onboarding-email=kim@example.test'] });
  await untilTitle(forced, 'A teleprompter that follows your voice.');
  assert.deepEqual(await forced.evaluate(() => window.__KV_DESKTOP__.testUser), { email: 'kim@example.test' });
  // Not signed in: Sign in waits for the sign-in, then shows step 1 with the test user.
  assert.equal(await next(forced), true);
  assert.deepEqual(await stored(forced), { step: 0, done: false, signedIn: false });
  assert.equal(await title(forced), '');
  await forced.evaluate(() => window.dispatchEvent(new CustomEvent('kv-desktop-signin', { detail: null })));
  assert.equal(await title(forced), 'You’re signed in.');
  assert.match(await forced.evaluate(() => document.querySelector('.kv-ob-box').textContent), /Signed in as.*kim@example\.test/);
  assert.deepEqual((await events(forced)).map((e) => e.action), ['welcome-done', 'step-shown']);
  await forced.close();
});

test('callouts: above a target near the bottom, bottom right without one; removed with the step', async () => {
  const page = await openSetup({ progress: { step: 7, done: true, version: '' }, viewport: { width: 1000, height: 700 } });
  await page.evaluate(() => window.__KV_DESKTOP__.onboarding.start({ step: 3 }));
  assert.equal(await title(page), 'This is your library.');
  // The upload button taken away: the second callout has no target.
  await page.evaluate(() => document.getElementById('uploadBtn').remove());
  assert.equal(await next(page), true);
  const corner = await page.evaluate(() => {
    const r = document.getElementById('kv-ob-callout').getBoundingClientRect();
    return { right: Math.round(innerWidth - r.right), bottom: Math.round(innerHeight - r.bottom), spots: document.querySelectorAll('.kv-ob-spot').length };
  });
  assert.deepEqual(corner, { right: 16, bottom: 16, spots: 0 });
  // The New button moved near the bottom edge: its callout opens above it.
  await page.evaluate(() => Object.assign(document.getElementById('newBtn').style, { position: 'fixed', left: '200px', bottom: '20px' }));
  assert.equal(await next(page), true);
  const above = await page.evaluate(() => {
    const t = document.getElementById('newBtn').getBoundingClientRect();
    const c = document.getElementById('kv-ob-callout').getBoundingClientRect();
    return {
      gap: Math.round(t.top - c.bottom), left: Math.round(c.left - t.left), spot: document.getElementById('newBtn').classList.contains('kv-ob-spot'),
      counter: document.querySelector('#kv-ob-callout .kv-ob-counter').textContent, dim: !!document.getElementById('kv-ob-dim'),
    };
  });
  assert.deepEqual(above, { gap: 12, left: 0, spot: true, counter: 'Setup · step 4 of 7 · Library · 3/4', dim: true });
  await page.evaluate(() => document.getElementById('kv-ob-c-later').click());
  const left = await page.evaluate(() => ({
    box: !!document.getElementById('kv-ob-callout'), dim: !!document.getElementById('kv-ob-dim'), spots: document.querySelectorAll('.kv-ob-spot').length,
  }));
  assert.deepEqual(left, { box: false, dim: false, spots: 0 });
  assert.deepEqual(await stored(page), { step: 3, done: false, signedIn: true });
  assert.deepEqual((await events(page)).pop(), { action: 'paused', step: 4, of: 7 });
  await page.close();
});

test('a microphone granted after moving on is stopped at once and reported', async () => {
  const page = await openSetup({ progress: { step: 7, done: true, version: '' } });
  await page.evaluate(() => window.__KV_DESKTOP__.onboarding.start({ step: 1 }));
  assert.equal(await title(page), 'Can we hear you?');
  assert.equal(await page.evaluate(() => document.getElementById('kv-ob-msg').textContent), 'Asking for the microphone…');
  assert.equal(await next(page), true);
  assert.equal(await title(page), 'Camera check');
  const got = await page.evaluate(async () => {
    const stream = new AudioContext().createMediaStreamDestination().stream;
    window.__gum[0].resolve(stream);
    await new Promise((r) => setTimeout(r, 0));
    return { ended: stream.getTracks().map((t) => t.readyState), asked: window.__gum.map((g) => Object.keys(g.constraints)) };
  });
  assert.deepEqual(got, { ended: ['ended'], asked: [['audio'], ['video']] });
  assert.deepEqual((await events(page)).pop(), { action: 'late-stream-stopped', step: 3, of: 7, kind: 'audio' });
  await page.close();
});

test('a microphone that fails says what failed, from the error', async () => {
  const cases = [
    ['NotFoundError', 'No microphone found.'],
    ['NotReadableError', 'The microphone is in use.'],
    ['NotAllowedError', 'Microphone access is off.'],
  ];
  for (const [name, lead] of cases) {
    const page = await openSetup({ progress: { step: 7, done: true, version: '' }, media: name });
    await page.evaluate(() => window.__KV_DESKTOP__.onboarding.start({ step: 1 }));
    await page.waitForFunction(() => document.querySelector('#kv-ob-msg.kv-ob-fail'), WAIT);
    const got = await page.evaluate(() => ({
      bold: document.querySelector('#kv-ob-msg strong').textContent,
      text: document.getElementById('kv-ob-msg').textContent,
      retry: !document.getElementById('kv-ob-retry').hidden,
    }));
    assert.equal(got.bold, lead, name);
    assert.ok(got.retry, name);
    assert.doesNotMatch(got.text, /Privacy & security|desktop apps/, name);
    assert.deepEqual((await events(page)).pop(), { action: 'mic', step: 2, of: 7, ok: false, errorName: name });
    await page.close();
  }
});

test('the practice script is made once through the editor, then found and selected', async () => {
  const page = await openSetup({ progress: { step: 7, done: true, version: '' } });
  const rows = () => page.evaluate((n) => [...document.querySelectorAll('#scriptList li')].filter((li) => li.textContent.includes(n)).length, PRACTICE);
  for (let round = 0; round < 2; round++) {
    await page.evaluate(() => window.__KV_DESKTOP__.onboarding.start({ step: 3 }));
    for (let i = 0; i < 3; i++) assert.equal(await next(page), true);
    await untilTitle(page, 'Edit, export, delete');
    assert.equal(await rows(), 1, 'round ' + round);
    const sel = await page.evaluate(() => document.querySelector('#scriptList li.sel').textContent);
    assert.match(sel, /Practice: your first read/);
    const spot = await page.evaluate(() => document.querySelector('.kv-ob-spot').className);
    assert.match(spot, /lib-row-menu/);
  }
  // What the callout says Delete does is what it does: gone at once, back with Undo.
  const said = await page.evaluate(() => document.querySelector('#kv-ob-callout .kv-ob-body').textContent);
  assert.equal(said, 'Open the three-dot menu beside a script: edit reopens the editor, export saves a copy, and Delete removes it at once \u2014 ' +
    'Undo in the bar that appears brings it back. Click a script to select it, then Open prompter opens the reading workspace.');
  await page.evaluate(() => document.getElementById('kv-ob-c-later').click());
  await page.evaluate((n) => {
    const row = [...document.querySelectorAll('#scriptList li')].find((li) => li.textContent.includes(n));
    row.querySelector('.lib-row-menu').click();
    [...document.querySelectorAll('[role="menuitem"]')].find((b) => b.textContent.trim() === 'Delete').click();
  }, PRACTICE);
  assert.deepEqual([await rows(), await page.$eval('#undoBar', (e) => e.hidden)], [0, false], 'deleted at once, Undo offered');
  await page.evaluate(() => document.getElementById('undoBtn').click()); // under the sign-in overlay here
  assert.equal(await rows(), 1, 'Undo brings it back');
  const text = await page.evaluate(() => JSON.parse(localStorage.getItem('kv_library') || '[]').map((s) => s.name));
  assert.equal(text.filter((n) => n === PRACTICE).length, 1);
  await page.close();
});

test('the practice read counts the words of an inline reader, in Voice, and stops the start at the end', async () => {
  const page = await openSetup({ progress: { step: 7, done: true, version: '' } });
  // Auto was the last mode: the practice must choose Voice itself.
  await page.evaluate(() => document.querySelector('#modeSeg [data-mode="auto"]').click());
  await page.evaluate(() => window.__KV_DESKTOP__.onboarding.start({ step: 6 }));
  assert.equal(await next(page), true);
  await page.waitForFunction(() => document.getElementById('kv-ob-next').textContent === 'Done', WAIT);
  const started = await page.evaluate(() => ({
    inline: !!document.getElementById('readerFrame'),
    voice: document.querySelector('#modeSeg [data-mode="voice"]').classList.contains('on'),
    quiet: document.getElementById('kv-onboarding').classList.contains('kv-ob-quiet'),
  }));
  assert.deepEqual(started, { inline: true, voice: true, quiet: true });
  // The microphone request hangs: the voice start is still under way.
  await page.waitForFunction(() => window.__gum.length > 0, WAIT);
  const count = await page.evaluate(() => window.__KV_TEST__.state().count);
  await page.evaluate(() => {
    const t = window.__KV_TEST__;
    for (let i = 0; i < 12; i++) t.advance([t.normAt(i)]);
  });
  await page.waitForFunction(() => /^1[0-2] \/ \d+ words · /.test(document.getElementById('kv-ob-progress').textContent), WAIT);
  assert.match(await page.evaluate(() => document.getElementById('kv-ob-progress').textContent), new RegExp(' / ' + count + ' words'));
  await page.evaluate((n) => {
    const t = window.__KV_TEST__;
    for (let i = 12; i < n; i++) t.advance([t.normAt(i)]);
  }, count);
  await page.waitForFunction(() => document.getElementById('kv-ob-next').textContent === 'Finish setup', WAIT);
  const end = await page.evaluate(() => ({
    msg: document.getElementById('kv-ob-msg').textContent,
    go: document.getElementById('goBtn').textContent,
    quiet: document.getElementById('kv-onboarding').classList.contains('kv-ob-quiet'),
  }));
  assert.deepEqual(end, { msg: 'You read the whole thing and it kept up. That’s voice tracking.', go: 'Listen', quiet: false });
  assert.ok((await events(page)).some((e) => e.action === 'practice-finished'));
  // The microphone answers after the read: nothing starts listening.
  await page.evaluate(() => window.__gum[0].resolve(new AudioContext().createMediaStreamDestination().stream));
  await settle(page);
  assert.deepEqual(await page.evaluate(() => [document.getElementById('goBtn').textContent, document.getElementById('micLabel').textContent]), ['Listen', 'standby']);
  assert.equal(await next(page), true);
  assert.deepEqual(await stored(page), { step: 7, done: true, version: await page.evaluate(() => window.KV_VERSION) });
  await page.close();
});
