// The popped-out reader in the real program, under a window manager: the prompter window mirrors
// the reader that runs in the workspace's off-screen frame, and closing it closes the reader.
/* global window, document, localStorage */ // code run inside the pages by page.evaluate
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { after, before, test } from 'node:test';
import { enableDevHook, startApp, startDisplay, until, WAIT_MS } from './harness.mjs';
import { program } from '../programs.mjs';

const WAIT = { timeout: WAIT_MS };
const SHOT = process.env.KV_PROMPTER_SHOT || '/tmp/prompter-both.png';

let display;
let app;
let main;
let overlay;

function script(n) {
  const vocab = ['river', 'lantern', 'morning', 'quiet', 'harbour', 'signal', 'paper', 'window', 'garden', 'thunder',
    'copper', 'meadow', 'silver', 'orbit', 'candle', 'forest', 'market', 'ladder', 'violet', 'anchor'];
  const out = [];
  for (let i = 0; i < n; i++) {
    out.push(vocab[(i * 7 + 3) % vocab.length] + (i % 9 === 8 ? '.' : ''));
    if (i % 40 === 39) out.push('\n\n');
  }
  return out.join(' ');
}
const WORDS = 240;

const bounds = () => main.evaluate(() => window.__SHELL__.core.invoke('overlay_bounds'));
const clickReopen = () => main.evaluate(() => document.getElementById('reopenBtn').click());
const feed = (from, count) =>
  main.evaluate((a, n) => {
    const t = window.__KV_TEST__;
    for (let i = a; i < a + n; i++) t.advance([t.normAt(i)]);
    return t.state();
  }, from, count);

// What the prompter window shows: the current word, the number of words shown spoken, the offset.
const shown = () =>
  overlay.evaluate(() => {
    const cur = document.querySelector('#scriptText .current');
    return {
      current: cur ? Number(cur.getAttribute('data-i')) : null,
      // words marked spoken themselves, or shown read by their run
      spoken: document.querySelectorAll('#scriptText .w.spoken, #scriptText .hl-read .w[data-i]').length,
      top: document.getElementById('scrollArea').scrollTop,
    };
  });

// Waits until the follower in main has settled with the current word on the reading line.
function settled() {
  return main.waitForFunction(() => {
    const m = window.__KV_TEST__.motion();
    return m.top !== null && m.wordTop !== null && Math.abs(m.wordTop - m.line) < 1.5;
  }, WAIT);
}

before(async () => {
  display = await startDisplay({ windowManager: true });
  app = await startApp({ display: display.display });
  main = await app.page('main');
  overlay = await app.page('overlay');
  await enableDevHook(main, 'openScript');
  await main.evaluate(() => {
    window.KV_DESKTOP_DEBUG = true; // each resize of the prompter window is logged
  });
  assert.equal(await main.evaluate((t) => window.__KV_TEST__.openScript(t, false), script(WORDS)), true);
});

after(async () => {
  if (app) await app.kill();
  if (display) await display.close();
});

test('Pop out shows the script in the prompter window, which follows the words read in main', async () => {
  assert.equal((await bounds()).visible, false);
  await clickReopen();
  await overlay.waitForFunction(
    (n) => document.body.classList.contains('kv-live') && document.querySelectorAll('#scriptText .w[data-i]').length === n,
    WAIT, WORDS);
  assert.equal((await bounds()).visible, true);
  assert.equal(await main.evaluate(() => document.getElementById('reopenBtn').textContent), 'Read here');

  for (const upTo of [12, 60, 95]) {
    const from = (await main.evaluate(() => window.__KV_TEST__.state().idx));
    const st = await feed(from, upTo - from);
    assert.equal(st.idx, upTo);
    await overlay.waitForFunction(
      (i) => { const c = document.querySelector('#scriptText .current'); return c && Number(c.getAttribute('data-i')) === i; },
      WAIT, upTo);
    await settled();
    const top = await main.evaluate(() => window.__KV_TEST__.motion().top);
    await overlay.waitForFunction((t) => Math.abs(document.getElementById('scrollArea').scrollTop - t) <= 2, WAIT, top);
    const got = await shown();
    assert.equal(got.spoken, upTo, 'the words before the current one are shown spoken');
    if (upTo === 95) assert.ok(top > 300, `the reader scrolled (${top})`);
  }
  execFileSync(program('import'), ['-window', 'root', '-display', display.display, SHOT]);
});

test('resizing the prompter window resizes the shadow viewport to its page', async () => {
  await main.evaluate(() => window.__SHELL__.core.invoke('overlay_set_size', { width: 820, height: 520 }));
  await overlay.waitForFunction(() => window.innerWidth === 820 && window.innerHeight === 520, WAIT);
  await main.waitForFunction(() => {
    const f = document.getElementById('kv-shadow-viewport');
    return f.getAttribute('width') === '820' && f.getAttribute('height') === '520' && f.contentWindow.innerHeight === 520;
  }, WAIT);
  // The reading line now sits where it does in the prompter window.
  const m = await main.evaluate(() => window.__KV_TEST__.motion());
  const eye = await overlay.evaluate(() => document.getElementById('eyeline').getBoundingClientRect().top + 1.5);
  assert.ok(Math.abs(m.line - eye) <= 1, `line ${m.line} vs prompter ${eye}`);
});

test('a move of the prompter window by the window manager is remembered', async () => {
  const before = await bounds();
  const env = { ...process.env, DISPLAY: display.display };
  const ids = execFileSync(program('xdotool'), ['search', '--onlyvisible', '--name', 'On Air'], { env, encoding: 'utf8' }).trim().split('\n');
  execFileSync(program('xdotool'), ['windowmove', '--sync', ids[ids.length - 1], String(before.x + 37), String(before.y + 23)], { env });
  const moved = await until(async () => {
    const b = await bounds();
    return b.x !== before.x && b.y !== before.y ? b : null;
  }, 'the prompter window moved');
  await main.waitForFunction(
    (x, y) => {
      const g = JSON.parse(localStorage.getItem('kv_wingeom'));
      return !!g && g.x === x && g.y === y;
    },
    WAIT, moved.x, moved.y);
});

test('a finished reading shows every word spoken and none current in the prompter window', async () => {
  const from = await main.evaluate(() => window.__KV_TEST__.state().idx);
  const st = await feed(from, WORDS - from);
  assert.equal(st.spoken, WORDS);
  await overlay.waitForFunction(
    (n) => !document.querySelector('#scriptText .current') &&
      document.querySelectorAll('#scriptText .w.spoken, #scriptText .hl-read .w[data-i]').length === n,
    WAIT, WORDS);
});

test('closing the prompter window hides it, tells main, and closes the reader until it is reopened', async () => {
  await main.evaluate(async () => {
    window.__overlayClosed = new Promise((resolve) => {
      window.__listening = window.__SHELL__.event.listen('kv:overlay-close', () => resolve(true));
    });
    await window.__listening;
  });
  const before = await main.evaluate(() => window.__KV_TEST__.state());
  // The window manager's close (Alt+F4 on the active window), as from the title bar.
  const ids = execFileSync(program('xdotool'), ['search', '--onlyvisible', '--name', 'On Air'], {
    env: { ...process.env, DISPLAY: display.display }, encoding: 'utf8',
  }).trim().split('\n');
  const env = { ...process.env, DISPLAY: display.display };
  execFileSync(program('xdotool'), ['windowactivate', '--sync', ids[ids.length - 1]], { env });
  execFileSync(program('xdotool'), ['key', 'alt+F4'], { env });
  assert.equal(await main.evaluate(() => window.__overlayClosed), true);
  assert.equal((await bounds()).visible, false);
  assert.equal(app.child.exitCode, null, 'the program keeps running');

  const ops = await main.evaluate(() => {
    const t = window.__KV_TEST__;
    const n = t.state().idx;
    t.advance([t.normAt(n), t.normAt(n + 1), t.normAt(n + 2)]);
    t.cue(1);
    return { motion: t.motion().top, state: t.state() };
  });
  assert.equal(ops.motion, null, 'the reader is closed');
  assert.deepEqual(ops.state, before, 'reader operations change nothing');

  await clickReopen(); // "Read here": the reader opens inline at the same word
  const inline = await main.evaluate(() => ({
    label: document.getElementById('reopenBtn').textContent,
    frame: !!document.getElementById('readerFrame'),
    open: window.__KV_TEST__.motion().top !== null,
    idx: window.__KV_TEST__.state().idx,
  }));
  assert.deepEqual(inline, { label: 'Pop out', frame: true, open: true, idx: before.idx });
  assert.equal((await bounds()).visible, false);
});

test('popping out ten times keeps the window size and place', async () => {
  const resizes = () => app.stdout.filter((l) => l.includes('prompter window inner size')).length;
  const sizes = [];
  for (let k = 0; k < 10; k++) {
    const n = resizes();
    await clickReopen(); // Pop out: the remembered box is applied now and twice more shortly after
    await app.line(() => resizes() >= n + 3, WAIT_MS);
    const b = await bounds();
    assert.equal(b.visible, true);
    sizes.push([b.width, b.height, b.inner_width, b.inner_height, b.x, b.y]);
    await clickReopen(); // Read here
  }
  assert.deepEqual(sizes, Array(10).fill(sizes[0]), JSON.stringify(sizes));
  const saved = await main.evaluate(() => JSON.parse(localStorage.getItem('kv_wingeom')));
  assert.deepEqual([saved.width, saved.height, saved.x, saved.y], [sizes[0][2], sizes[0][3], sizes[0][4], sizes[0][5]]);
});

test('after Pop out the next Space starts the session instead of pressing Read here', async () => {
  // Auto mode, from the top (the reading above finished the script).
  await main.evaluate(() => {
    document.querySelector('#modeSeg [data-mode="auto"]').click();
    document.getElementById('restartBtn').click();
  });
  assert.equal(await main.evaluate(() => document.getElementById('reopenBtn').textContent), 'Pop out');
  await main.click('#reopenBtn'); // the user's click: the button takes the focus
  await overlay.waitForFunction(() => document.body.classList.contains('kv-live'), WAIT);
  await main.keyboard.press('Space');
  await main.waitForFunction(() => document.getElementById('goBtn').textContent === 'Pause', WAIT);
  assert.deepEqual(await main.evaluate(() => [document.getElementById('reopenBtn').textContent, document.activeElement.id]),
    ['Read here', 'previewWrap']);
  assert.equal((await bounds()).visible, true, 'the prompter window stays');
  await main.keyboard.press('Space');
  await main.waitForFunction(() => document.getElementById('goBtn').textContent === 'Play', WAIT);
});
