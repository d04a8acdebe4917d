// Reading settings in the real program: text layout set in the workspace reaches the prompter window,
// which lays the script out as the reader in the off-screen frame does; the workspace theme survives
// a reload.
/* global window, document, localStorage, getComputedStyle */ // code run inside the pages by page.evaluate
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { execFileSync } from 'node:child_process';
import { enableDevHook, startApp, startDisplay, WAIT_MS } from './harness.mjs';
import { program } from '../programs.mjs';

const WAIT = { timeout: WAIT_MS };

let display;
let app;
let main;
let overlay;

function script(n) {
  const vocab = ['river', 'lantern', 'morning', 'quiet', 'harbour', 'signal', 'paper', 'window', 'garden', 'thunder'];
  const out = [];
  for (let i = 0; i < n; i++) {
    out.push(vocab[(i * 7 + 3) % vocab.length] + (i % 9 === 8 ? '.' : ''));
    if (i % 40 === 39) out.push('\n\n');
  }
  return out.join(' ');
}

before(async () => {
  display = await startDisplay({ windowManager: true });
  app = await startApp({ display: display.display });
  main = await app.page('main');
  overlay = await app.page('overlay');
  await enableDevHook(main, 'openScript');
});

after(async () => {
  if (app) await app.kill();
  if (display) await display.close();
});

// The script's layout in a document: computed text style and height.
const LAYOUT_OF = () => {
  const el = document.getElementById('scriptText');
  const cs = getComputedStyle(el);
  return { align: cs.textAlign, weight: cs.fontWeight, letter: cs.letterSpacing, word: cs.wordSpacing, height: el.scrollHeight };
};

test('alignment, weight and letter spacing: the prompter window lays the script out as the reader does', async () => {
  assert.equal(await main.evaluate((t) => window.__KV_TEST__.openScript(t, true), script(400)), true);
  await overlay.waitForFunction(() => document.querySelectorAll('#scriptText .w').length > 300, WAIT);
  await main.evaluate(() => {
    const set = (id, value, type) => {
      const el = document.getElementById(id);
      el.value = value;
      el.dispatchEvent(new Event(type, { bubbles: true }));
    };
    set('textAlign', 'center', 'change');
    set('textWeight', '700', 'input');
    set('letterSpace', '2', 'input');
  });
  await overlay.waitForFunction(() => getComputedStyle(document.getElementById('scriptText')).fontWeight === '700', WAIT);
  const shadow = await main.evaluate((fn) => {
    const doc = document.getElementById('kv-shadow-viewport').contentDocument;
    // eslint-disable-next-line no-new-func
    return new Function('document', 'getComputedStyle', 'return (' + fn + ')()')(doc, doc.defaultView.getComputedStyle.bind(doc.defaultView));
  }, LAYOUT_OF.toString());
  const shown = await overlay.evaluate(LAYOUT_OF);
  assert.deepEqual([shown.align, shown.weight, shown.letter], ['center', '700', '2px']);
  assert.deepEqual([shadow.align, shadow.weight, shadow.letter, shadow.word], [shown.align, shown.weight, shown.letter, shown.word]);
  assert.ok(Math.abs(shadow.height - shown.height) <= 4, `script heights: reader ${shadow.height}, prompter ${shown.height}`);
});

test('Space held 1.5 s in the prompter window clicks Go once', async () => {
  await main.evaluate(() => {
    window.__goClicks = 0;
    window.__readerKeys = 0;
    document.getElementById('kv-shadow-viewport').contentDocument.addEventListener('keydown', () => {
      window.__readerKeys += 1;
    });
    // Counted and stopped, so the session does not start.
    document.addEventListener('click', (e) => {
      if (e.target && e.target.id === 'goBtn') {
        window.__goClicks += 1;
        e.stopImmediatePropagation();
      }
    }, true);
  });
  const env = { ...process.env, DISPLAY: display.display };
  const ids = execFileSync(program('xdotool'), ['search', '--onlyvisible', '--name', 'On Air'], { env, encoding: 'utf8' }).trim().split('\n');
  execFileSync(program('xdotool'), ['windowactivate', '--sync', ids[ids.length - 1]], { env });
  await overlay.evaluate(() => {
    window.__keys = 0;
    window.__released = false;
    document.addEventListener('keydown', () => {
      window.__keys += 1;
    });
    document.addEventListener('keyup', () => {
      window.__released = true;
    });
  });
  execFileSync(program('xdotool'), ['keydown', 'space', 'sleep', '1.5', 'keyup', 'space'], { env });
  await main.waitForFunction(() => window.__goClicks > 0, WAIT);
  // The key's release comes after all its repeats: the page has them all once it has the release.
  await overlay.waitForFunction(() => window.__released, WAIT);
  const repeats = await overlay.evaluate(() => window.__keys);
  assert.ok(repeats > 3, `the held key repeated (${repeats} presses)`);
  // Every press has reached the reader.
  await main.waitForFunction((n) => window.__readerKeys >= n, WAIT, repeats);
  assert.equal(await main.evaluate(() => window.__goClicks), 1);
});

test('the Light workspace theme survives a reload', async () => {
  await main.evaluate(() => {
    const el = document.getElementById('uiTheme');
    el.value = 'paper';
    el.dispatchEvent(new Event('input', { bubbles: true }));
  });
  await main.reload({ waitUntil: 'load' });
  await main.waitForFunction(() => document.getElementById('uiTheme'), WAIT);
  assert.deepEqual(await main.evaluate(() => [document.body.dataset.uiTheme, document.getElementById('uiTheme').value]), ['paper', 'paper']);
});
