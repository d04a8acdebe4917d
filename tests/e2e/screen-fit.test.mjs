// What a new user sees, measured in the real program at its first size and at the smallest size its
// window allows, in both themes: nothing clipped or squeezed, each slider's value shown once, the
// shortcut list's Close button in view, no empty strip along the bottom, and the "Give a talk"
// template's section titles as headings.
/* global document, localStorage, getComputedStyle, innerWidth, innerHeight */ // code run inside the pages
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { after, before, test } from 'node:test';
import { startApp, startDisplay, until } from './harness.mjs';
import { program } from '../programs.mjs';

let display;
let app;
let main;
let win;

const xdotool = (...args) =>
  execFileSync(program('xdotool'), args, { env: { ...process.env, DISPLAY: display.display }, encoding: 'utf8' }).trim();

const LIBRARY = [{ id: 'fit1', name: 'First script', text: 'Hello there. '.repeat(40), folder: 'Talks', updatedAt: 1 }];

before(async () => {
  display = await startDisplay({ windowManager: true });
  app = await startApp({ display: display.display });
  main = await app.page('main');
  win = xdotool('search', '--sync', '--onlyvisible', '--name', '^Scrollvane$').split('\n')[0];
});

after(async () => {
  if (app) await app.kill();
  if (display) await display.close();
});

// Sizes the window and waits for the page to take its width.
async function sizeWindow(width, height) {
  xdotool('windowsize', win, String(width), String(height));
  await until(() => main.evaluate((w) => innerWidth === w, width), `the page to be ${width} px wide`);
}

// The smallest size the window asks the window manager to allow.
function smallestSize() {
  const hints = execFileSync(program('xprop'), ['-id', win, 'WM_NORMAL_HINTS'],
    { env: { ...process.env, DISPLAY: display.display }, encoding: 'utf8' });
  const [, w, h] = /minimum size: (\d+) by (\d+)/.exec(hints);
  return [Number(w), Number(h)];
}

async function showLibrary(theme) {
  await main.evaluate((t, lib) => {
    localStorage.setItem('sv_workspace', JSON.stringify({ theme: t }));
    localStorage.setItem('kv_library', JSON.stringify(lib));
  }, theme, LIBRARY);
  await main.reload({ waitUntil: 'load' });
  await main.waitForFunction(() => document.querySelector('[data-folder-menu]') && document.querySelector('.lib-row-menu'),
    { polling: 100 });
  await main.evaluate(() => { document.getElementById('note').textContent = ''; });
}

// The library: its "···" buttons (the text's own width against the script row's, and the box
// against the text) and what lies along the bottom of the window.
const libraryFacts = () => main.evaluate(() => {
  const textWidth = (el) => {
    const range = document.createRange();
    range.selectNodeContents(el);
    return range.getBoundingClientRect().width;
  };
  const folder = document.querySelector('[data-folder-menu]');
  const row = document.querySelector('.lib-row-menu');
  const bottom = document.elementFromPoint(innerWidth / 2, innerHeight - 2);
  return {
    folderDotsAsWide: Math.abs(textWidth(folder) - textWidth(row)) < 0.5,
    folderDotsFit: folder.clientWidth >= textWidth(folder),
    noStripAtBottom: !bottom || bottom.id !== 'note',
  };
});

// The reader with the Customize panel open: the tab strip, the sliders' values, the room under
// the workspace.
const readerFacts = () => main.evaluate(() => {
  const tabs = document.getElementById('setTabs');
  const shown = (el) => el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden';
  const twice = [];
  for (const pane of document.querySelectorAll('#settings .tabpane')) {
    for (const pair of pane.querySelectorAll('.numeric-pair')) {
      const slider = pair.querySelector('input[type="range"]');
      const number = String(Number(slider.value));
      const outputs = [...document.querySelectorAll('output[for]')].filter((o) => o.htmlFor.contains(slider.id));
      if (outputs.some((o) => shown(o) && o.textContent.trim().startsWith(number))) twice.push(slider.id);
    }
  }
  const stage = document.querySelector('.control.active');
  return {
    tabsFit: tabs.scrollWidth <= tabs.clientWidth,
    everyTabShown: [...tabs.querySelectorAll('.tab')].every((t) => {
      const r = t.getBoundingClientRect();
      const box = tabs.getBoundingClientRect();
      return r.left >= box.left - 0.5 && r.right <= box.right + 0.5;
    }),
    slidersShownTwice: twice.join(','),
    noGapUnderWorkspace: Math.abs(stage.getBoundingClientRect().bottom - innerHeight) < 1,
  };
});

async function openReader() {
  await main.evaluate(() => document.querySelector('#scriptList [data-key]').click());
  await main.evaluate(() => document.getElementById('startBtn').click());
  await main.waitForFunction(() => document.querySelector('.control.active'), { polling: 100 });
  await main.evaluate(() => document.getElementById('customizeBtn').click());
  await main.waitForFunction(() => document.getElementById('setTabs').getClientRects().length > 0, { polling: 100 });
  // Every pane in turn, so that each slider is laid out once.
  const panes = await main.evaluate(() => [...document.querySelectorAll('#setTabs .tab')].map((t) => t.dataset.pane));
  return panes;
}

const SIZES = [['first size', () => [1180, 900]], ['smallest size', smallestSize]];
const THEMES = ['night', 'paper'];

for (const [sizeName, size] of SIZES) {
  for (const theme of THEMES) {
    test(`${sizeName}, ${theme} theme: nothing clipped, squeezed or shown twice, no strip at the bottom`, async () => {
      await sizeWindow(...size());
      await showLibrary(theme);
      const library = await libraryFacts();
      const panes = await openReader();
      const seen = [];
      for (const pane of panes) {
        await main.evaluate((p) => {
          document.querySelector(`#setTabs [data-pane="${p}"]`).click();
          document.getElementById('note').textContent = '';
        }, pane);
        seen.push([pane, await readerFacts()]);
      }

      // Help › Keyboard Shortcuts: the list scrolls, its Close button stays in the window.
      xdotool('windowactivate', '--sync', win);
      xdotool('key', 'ctrl+slash');
      await main.waitForFunction(() => document.getElementById('kv-sc-close'), { polling: 100 });
      const close = await main.evaluate(() => {
        const button = document.getElementById('kv-sc-close');
        const r = button.getBoundingClientRect();
        return document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2) === button && r.bottom <= innerHeight;
      });
      await main.evaluate(() => document.getElementById('kv-shortcuts').remove());
      const good = { tabsFit: true, everyTabShown: true, slidersShownTwice: '', noGapUnderWorkspace: true };
      assert.deepEqual({ library, panes: seen, closeInView: close }, {
        library: { folderDotsAsWide: true, folderDotsFit: true, noStripAtBottom: true },
        panes: panes.map((p) => [p, good]),
        closeInView: true,
      });
    });
  }
}

test('"Give a talk" puts its section titles in as headings', async () => {
  await showLibrary('night');
  await main.select('#starterTemplate', 'talk');
  await main.waitForFunction(() => document.querySelector('#edArea h2'), { polling: 100 });
  const headings = await main.evaluate(() => [...document.querySelectorAll('#edArea h2')].map((h) => h.textContent));
  assert.deepEqual(headings, ['Welcome', 'The big idea', 'Three things to remember', 'Thank you']);
  const paragraphs = await main.evaluate(() => document.querySelectorAll('#edArea p').length);
  assert.equal(paragraphs, 4);
});
