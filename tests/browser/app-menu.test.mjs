// The page side of the application menu in headless Chromium with a stand-in shell: each id that
// "kv:menu" brings, the reader keys it sends to the reader in use, the notice, the shortcut list.
/* global window, document, getComputedStyle, setTimeout */
import { test, before, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from './harness.mjs';
import { installFakeShell } from './fake-shell.mjs';
import { manualClock } from '../web/fixtures/manual-clock.mjs';
import { WAIT_MS } from '../started.mjs';

const WAIT = { timeout: WAIT_MS };
const BOUNDS = { x: 10, y: 20, width: 1010, height: 690, inner_width: 1000, inner_height: 650, visible: true, decorated: true, focused: false };
const SCRIPT = 'river lantern morning quiet harbour signal paper window garden thunder '.repeat(30);

// Answers of chosen commands (`window.__answer(cmd, { value })`; `{ reject }` fails with the text,
// `{ error }` with an Error); every call is
// still recorded by the stand-in shell. Clicks on the page's controls are recorded and go no further.
function installMenuStandIns() {
  if (window.top !== window) return;
  const base = window.__SHELL__.core.invoke;
  const answers = {};
  window.__answer = (cmd, a) => (answers[cmd] = a);
  window.__SHELL__.core.invoke = (cmd, args) => {
    const recorded = base(cmd, args);
    if (!(cmd in answers)) return recorded;
    const a = answers[cmd];
    if (a.error !== undefined) return Promise.reject(new Error(a.error));
    return a.reject !== undefined ? Promise.reject(a.reject) : Promise.resolve(a.value);
  };
  // Every notice as it is shown: a notice leaves by itself after a few seconds, which a busy machine
  // may spend before the test looks.
  window.__notices = [];
  new MutationObserver((records) => {
    for (const r of records) for (const n of r.addedNodes) if (n.id === 'kv-notice') window.__notices.push(n.textContent);
  }).observe(document, { childList: true, subtree: true });
  window.__clicks = [];
  window.__swallowClicks = ['startBtn', 'reopenBtn', 'goBtn', 'restartBtn', 'kv-top'];
  window.addEventListener('click', (e) => {
    const id = e.target && e.target.id;
    if (!window.__swallowClicks.includes(id)) return;
    window.__clicks.push(id);
    e.stopPropagation();
  }, true);
}

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  if (h) await h.close();
});

async function openWorkspace() {
  const page = await h.openPage('/index.html', {
    beforeLoad: async (p) => {
      await p.evaluateOnNewDocument(installFakeShell, BOUNDS);
      await p.evaluateOnNewDocument(installMenuStandIns);
    },
  });
  await page.waitForFunction(() => window.__KV_TEST__ && window.__KV_DESKTOP__ && document.getElementById('kv-top'), WAIT);
  return page;
}

// Delivers the ids one by one; resolves once the page's answers (notices) have had their turn: the
// stand-in shell answers at once, so whatever follows an answer runs before the page's next task.
const menu = (page, ...ids) =>
  page.evaluate(async (list) => {
    for (const id of list) window.__deliver('kv:menu', id);
    await new Promise((r) => setTimeout(r, 0));
  }, ids);

// The last notice shown since the last dropNotice (null for none), whether or not it is still there.
const noticeText = (page) => page.evaluate(() => window.__notices.at(-1) ?? null);
const dropNotice = (page) =>
  page.evaluate(() => {
    window.__notices = [];
    if (document.getElementById('kv-notice')) document.getElementById('kv-notice').remove();
  });

describe('the id map', () => {
  let page;
  const errors = [];
  before(async () => {
    page = await openWorkspace();
    page.on('console', (m) => m.type() === 'error' && errors.push(m.text()));
    page.on('pageerror', (e) => errors.push(String(e)));
  });
  after(async () => page && page.close());

  test('session items click their controls; Open Prompter Window clicks "Pop out" while the start button is disabled', async () => {
    assert.equal(await page.evaluate(() => document.getElementById('startBtn').disabled), true);
    await menu(page, 'open-prompter', 'toggle', 'top', 'keep-on-top');
    await page.evaluate(() => (document.getElementById('startBtn').disabled = false));
    await menu(page, 'open-prompter');
    await page.evaluate(() => {
      document.getElementById('startBtn').disabled = true;
      document.getElementById('reopenBtn').disabled = true;
    });
    await menu(page, 'open-prompter');
    assert.deepEqual(await page.evaluate(() => window.__clicks), ['reopenBtn', 'goBtn', 'restartBtn', 'kv-top', 'startBtn']);
  });

  test('items of subsystems that are missing, reader keys with no reader and unknown ids do nothing', async () => {
    // The subsystems' hooks taken away, as in a page where they did not load.
    await page.evaluate(() => {
      window.__kept = {
        showAccount: window.__KV_DESKTOP__.showAccount, startOnboarding: window.__KV_DESKTOP__.startOnboarding,
        openCamera: window.SV_OPEN_CAMERA_SETTINGS, lensferry: window.SV_LENSFERRY,
      };
      delete window.__KV_DESKTOP__.showAccount;
      delete window.__KV_DESKTOP__.startOnboarding;
      delete window.SV_OPEN_CAMERA_SETTINGS;
      delete window.SV_LENSFERRY;
    });
    await dropNotice(page);
    const before = await page.evaluate(() => window.__fake.invokes.length);
    await menu(page, 'account', 'setup', 'camera-settings', 'camera-setup', 'resync', 'nudge-fwd', 'nudge-back', 'no-such-item', 42);
    await page.evaluate(() => {
      const k = window.__kept;
      if (k.showAccount) window.__KV_DESKTOP__.showAccount = k.showAccount;
      if (k.startOnboarding) window.__KV_DESKTOP__.startOnboarding = k.startOnboarding;
      if (k.openCamera) window.SV_OPEN_CAMERA_SETTINGS = k.openCamera;
      if (k.lensferry) window.SV_LENSFERRY = k.lensferry;
    });
    const got = await page.evaluate((n) => ({
      // The page's own account check may run meanwhile; it is not the menu's.
      calls: window.__fake.invokes.slice(n).filter((c) => !(c.cmd === 'api_fetch' && /\/api\/auth\/me/.test(JSON.stringify(c.args))))
        .map((c) => c.cmd).filter((c) => c !== 'kv_log' && c !== 'diag_event'),
      clicks: window.__clicks.length,
      notice: window.__notices.length > 0,
    }), before);
    assert.deepEqual(got, { calls: [], clicks: 5, notice: false });
    assert.deepEqual(errors, []);
  });

  test('items call their subsystems once those are there; a rejected camera set-up goes to the console', async () => {
    await page.evaluate(() => {
      window.__hooked = [];
      window.__KV_DESKTOP__.showAccount = () => window.__hooked.push('account');
      window.__KV_DESKTOP__.startOnboarding = () => window.__hooked.push('setup');
      window.SV_OPEN_CAMERA_SETTINGS = () => window.__hooked.push('camera-settings');
      window.SV_LENSFERRY = { open: () => (window.__hooked.push('camera-setup'), Promise.reject(new Error('no camera runtime'))) };
    });
    await menu(page, 'account', 'setup', 'camera-settings', 'camera-setup');
    assert.deepEqual(await page.evaluate(() => window.__hooked), ['account', 'setup', 'camera-settings', 'camera-setup']);
    assert.equal(errors.length, 1);
    assert.match(errors[0], /camera setup failed/);
  });

  // The items' first effects (a command call, a click) happen as the event is handled.
  test('the shell\'s events that did not come from the shell are not taken for its own', async () => {
    const got = await page.evaluate(() => {
      const calls = window.__fake.invokes.length;
      const clicks = window.__clicks.length;
      for (const id of ['website', 'guide', 'updates', 'logs', 'open-prompter', 'toggle']) window.__deliver('kv:menu', id, false);
      window.__deliver('kv:update-ready', '9.9.9 \u2014 evil', false);
      return {
        calls: window.__fake.invokes.slice(calls).map((c) => c.cmd).filter((c) => c !== 'kv_log' && c !== 'diag_event'),
        clicks: window.__clicks.length - clicks,
        note: !!document.getElementById('kv-update-note'),
      };
    });
    assert.deepEqual(got, { calls: [], clicks: 0, note: false });
    // The same from the shell acts.
    await page.evaluate(() => window.__deliver('kv:update-ready', '1.5.16'));
    assert.equal(await page.evaluate(() => document.getElementById('kv-update-note').textContent), 'Version 1.5.16 ready \u2014 restart to apply');
    await page.evaluate(() => document.getElementById('kv-update-note').remove());
  });

  test('the guide and the website open outside; a failure there is silent', async () => {
    await page.evaluate(() => window.__answer('open_external', { reject: 'no browser is available' }));
    await dropNotice(page);
    await menu(page, 'guide', 'website');
    assert.deepEqual(await page.evaluate(() => window.__calls('open_external')), [{ path: '/help' }, { path: '/' }]);
    assert.equal(await noticeText(page), null);
  });

  test('Check for Updates and Export Diagnostics say what came of them', async () => {
    const cases = [
      ['check_for_updates', { value: '1.5.16' }, 'updates', 'Version 1.5.16 downloaded \u2014 restart Scrollvane to apply it.'],
      ['check_for_updates', { value: null }, 'updates', 'You\u2019re on the latest version.'],
      ['check_for_updates', { reject: 'the update feed answered 404' }, 'updates', 'Could not check for updates: the update feed answered 404'],
      ['export_diagnostics', { value: '/home/ada/scrollvane-diagnostics.zip' }, 'logs', 'Diagnostics saved. Attach the file to your support email if you choose to send it.'],
      ['export_diagnostics', { value: null }, 'logs', null],
      ['export_diagnostics', { error: 'disk full' }, 'logs', 'Could not export diagnostics: disk full'],
    ];
    for (const [cmd, answer, id, want] of cases) {
      await dropNotice(page);
      await page.evaluate((c, a) => window.__answer(c, a), cmd, answer);
      await menu(page, id);
      assert.equal(await noticeText(page), want, `${cmd} ${JSON.stringify(answer)}`);
    }
    assert.equal(errors.length, 1, 'only the camera set-up above wrote an error');
  });
});

describe('reader keys from the menu', () => {
  let page;
  before(async () => {
    page = await openWorkspace();
  });
  after(async () => page && page.close());

  // Records the keys reaching each reader document, and whether the reader's own handling took them.
  async function keysAfter(ids) {
    return page.evaluate(async (list) => {
      const seen = { inline: [], popped: [] };
      const watch = (doc, where) => {
        if (!doc) return () => {};
        const fn = (e) => seen[where].push([e.key, e.code, e.defaultPrevented]);
        doc.addEventListener('keydown', fn);
        return () => doc.removeEventListener('keydown', fn);
      };
      const frame = document.getElementById('readerFrame');
      const shadow = document.getElementById('kv-shadow-viewport');
      const unwatch = [watch(frame && frame.contentDocument, 'inline'), watch(shadow && shadow.contentDocument, 'popped')];
      for (const id of list) window.__deliver('kv:menu', id);
      unwatch.forEach((u) => u());
      return seen;
    }, ids);
  }

  test('inline, the keys go to the inline reader and its key handling acts on them', async () => {
    assert.equal(await page.evaluate((t) => window.__KV_TEST__.openScript(t, false), SCRIPT), true);
    assert.equal(await page.evaluate(() => window.__KV_TEST__.readerDoc() === document.getElementById('readerFrame').contentDocument), true);
    const seen = await keysAfter(['resync', 'nudge-fwd', 'nudge-back']);
    assert.deepEqual(seen, { inline: [['r', 'KeyR', false], ['PageDown', 'PageDown', true], ['PageUp', 'PageUp', true]], popped: [] });
  });

  test('popped out, they go to the prompter window\'s reader', async () => {
    assert.equal(await page.evaluate((t) => window.__KV_TEST__.openScript(t, true), SCRIPT), true);
    assert.equal(await page.evaluate(() => !document.getElementById('readerFrame')), true);
    const seen = await keysAfter(['nudge-fwd', 'resync']);
    assert.deepEqual(seen, { inline: [], popped: [['PageDown', 'PageDown', true], ['r', 'KeyR', false]] });
  });

  test('with the prompter window closed again nothing is sent', async () => {
    await page.evaluate(() => window.__deliver('kv:overlay-close'));
    assert.deepEqual(await keysAfter(['nudge-back', 'resync']), { inline: [], popped: [] });
  });
});

describe('notice', () => {
  let page;
  before(async () => {
    page = await openWorkspace();
  });
  after(async () => page && page.close());

  test('a second notice replaces the first and stays its own 6 s; the text is text', async () => {
    const got = await page.evaluate((makeClock) => {
      const clock = (0, eval)(`(${makeClock})`)(0);
      const saved = [window.setTimeout, window.clearTimeout];
      window.setTimeout = clock.setTimeout;
      window.clearTimeout = clock.clearTimeout;
      const count = () => document.querySelectorAll('#kv-notice').length;
      const text = () => (document.getElementById('kv-notice') || {}).textContent;
      const out = {};
      try {
        window.__KV_DESKTOP__.notice('First');
        clock.tick(4000);
        window.__KV_DESKTOP__.notice('<b>Second</b>');
        out.replaced = [count(), text(), document.querySelectorAll('#kv-notice b').length];
        const cs = getComputedStyle(document.getElementById('kv-notice'));
        out.style = [cs.position, cs.bottom, cs.zIndex, cs.fontSize, cs.maxWidth];
        clock.tick(5999);
        out.before = count();
        clock.tick(1);
        out.after = count();
        out.timers = clock.pending();
      } finally {
        [window.setTimeout, window.clearTimeout] = saved;
      }
      return out;
    }, manualClock.toString());
    assert.deepEqual(got.replaced, [1, '<b>Second</b>', 0]);
    assert.deepEqual(got.style, ['fixed', '28px', '9600', '13px', '520px']);
    assert.equal(got.before, 1, 'still shown 5,999 ms after the second notice');
    assert.equal(got.after, 0, 'gone 6 s after it');
    assert.equal(got.timers, 0, 'the first notice\'s timer was cancelled');
  });
});

describe('the shortcut list', () => {
  let page;
  before(async () => {
    page = await openWorkspace();
  });
  after(async () => page && page.close());

  const open = () => page.evaluate(() => !!document.getElementById('kv-shortcuts'));
  async function toggle() {
    await page.evaluate(() => window.__deliver('kv:menu', 'shortcuts'));
  }

  test('the menu item opens it from the app\'s own file (not through a replaced fetch) and closes it', async () => {
    await page.evaluate(() => {
      window.fetch = () => Promise.reject(new Error('a later fetch was used'));
    });
    await toggle();
    await page.waitForFunction(() => document.getElementById('kv-shortcuts'), WAIT);
    const got = await page.evaluate(() => {
      const box = document.getElementById('kv-shortcuts');
      const tables = box.querySelectorAll('table');
      const rows = (t) => [...t.querySelectorAll('tr')].map((tr) => [tr.querySelector('kbd').textContent, tr.cells[1].textContent]);
      const close = document.getElementById('kv-sc-close');
      return {
        heading: box.querySelector('h2').textContent,
        lines: [...box.querySelectorAll('p')].map((p) => p.textContent),
        prompter: rows(tables[0]).length,
        menu: rows(tables[1]),
        close: [close.textContent, close.getBoundingClientRect().height >= 44],
        z: getComputedStyle(box).zIndex,
      };
    });
    assert.equal(got.heading, 'Keyboard shortcuts');
    assert.deepEqual(got.lines, ['In the prompter window:', 'From the menu, anywhere in the app:']);
    assert.equal(got.prompter, 9);
    assert.deepEqual(got.menu[0], ['Ctrl+Shift+Space', 'Start or pause, from any window']);
    assert.equal(got.menu.length, 6);
    assert.ok(got.menu.every(([keys]) => !keys.includes('Mod')));
    assert.deepEqual(got.close, ['Close', true]);
    assert.equal(got.z, '9550');
    await toggle();
    assert.equal(await open(), false);
  });

  test('Close and a click on the backdrop close it; a click on the panel does not', async () => {
    await toggle();
    await page.waitForFunction(() => document.getElementById('kv-shortcuts'), WAIT);
    await page.click('#kv-sc-close');
    assert.equal(await open(), false);
    await toggle();
    await page.waitForFunction(() => document.getElementById('kv-shortcuts'), WAIT);
    await page.click('#kv-shortcuts h2');
    assert.equal(await open(), true);
    await page.mouse.click(5, 5);
    assert.equal(await open(), false);
  });

  test('a list that cannot be loaded is said in a notice', async () => {
    await page.setRequestInterception(true);
    const refuse = (req) => (req.url().endsWith('/shortcuts.json') ? req.abort() : req.continue());
    page.on('request', refuse);
    try {
      await dropNotice(page);
      await toggle();
      await page.waitForFunction(() => window.__notices.length > 0, WAIT);
      assert.equal(await noticeText(page), 'Could not load the shortcut list: Failed to fetch');
      assert.equal(await open(), false);
    } finally {
      page.off('request', refuse);
      await page.setRequestInterception(false);
    }
  });
});
