// Workspace preferences in the built page (headless Chromium): stored values applied and kept in
// range, the library's sort, starter templates with the word count, the Preferences dialog and the
// layout moves made at load.
/* global window, document, localStorage, sessionStorage, getComputedStyle */ // code run inside the page by page.evaluate
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from './harness.mjs';

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  if (h) await h.close();
});

async function openFresh(seed = {}) {
  return h.openPage('/index.html', {
    beforeLoad: (p) => p.evaluateOnNewDocument((s) => {
      if (sessionStorage.getItem('fresh')) return;
      sessionStorage.setItem('fresh', '1');
      localStorage.clear();
      for (const [k, v] of Object.entries(s)) localStorage.setItem(k, JSON.stringify(v));
    }, seed),
  });
}

test('stored preferences are applied within their ranges; a change is stored and survives a reload', async () => {
  const page = await openFresh({ sv_workspace: { theme: 'sepia', density: 'compact', editorSize: 99, editorLine: 'abc', editorWidth: 50 }, sv_library_sort: 'name' });
  const read = () => page.evaluate(() => {
    const root = document.documentElement.style;
    return {
      theme: [document.body.dataset.uiTheme, document.getElementById('uiTheme').value],
      density: [document.body.dataset.density, document.getElementById('uiDensity').value],
      vars: [root.getPropertyValue('--editor-size'), root.getPropertyValue('--editor-line'), root.getPropertyValue('--editor-width')],
      shown: [document.getElementById('editorSize').value, document.getElementById('editorSizeNumber').value],
      sort: document.getElementById('libSort').value,
    };
  });
  assert.deepEqual(await read(), {
    theme: ['night', 'night'],
    density: ['compact', 'compact'],
    vars: ['36px', '1.8', '50%'],
    shown: ['36', '36'],
    sort: 'name',
  });
  await page.evaluate(() => {
    const theme = document.getElementById('uiTheme');
    theme.value = 'paper';
    theme.dispatchEvent(new Event('input', { bubbles: true }));
    const sort = document.getElementById('libSort');
    sort.value = 'length';
    sort.dispatchEvent(new Event('change', { bubbles: true }));
  });
  await page.reload({ waitUntil: 'load' });
  const after = await read();
  assert.deepEqual([after.theme, after.sort], [['paper', 'paper'], 'length']);
  assert.equal(await page.evaluate(() => JSON.parse(localStorage.getItem('sv_workspace')).theme), 'paper');
  await page.close();
});

test('a starter template opens the editor filled, counts its words and resets the picker', async () => {
  const page = await openFresh();
  const got = await page.evaluate(() => {
    const sel = document.getElementById('starterTemplate');
    sel.value = 'talk';
    sel.dispatchEvent(new Event('change', { bubbles: true }));
    const area = document.getElementById('edArea');
    const paragraphs = [...area.querySelectorAll('h2, p')].map((p) => p.tagName + ' ' + p.textContent);
    const counted = document.getElementById('edCount').textContent;
    area.innerHTML = '<p><br></p>';
    area.dispatchEvent(new Event('input', { bubbles: true }));
    return {
      open: document.getElementById('editorModal').classList.contains('open'),
      name: document.getElementById('edName').value,
      first: paragraphs.slice(0, 2),
      n: paragraphs.length,
      counted,
      empty: document.getElementById('edCount').textContent,
      picker: sel.value,
    };
  });
  assert.deepEqual(got, {
    open: true,
    name: 'My next presentation',
    first: ['H2 Welcome', 'P Introduce yourself and what we will explore together.'],
    n: 8,
    counted: '44 words · about 1 min at 140 wpm',
    empty: '0 words · about 1 min at 140 wpm',
    picker: '',
  });
  const options = await page.evaluate(() => {
    const btn = document.getElementById('writingOptionsBtn');
    btn.click();
    return [document.getElementById('writingOptions').hidden, btn.getAttribute('aria-expanded')];
  });
  assert.deepEqual(options, [false, 'true']);
  await page.close();
});

test('Preferences shows the Workspace & devices pane in a dialog, and gives it back on Done', async () => {
  const page = await openFresh({ kv_pane: 'pane-look' });
  await page.click('#workspaceBtn');
  const open = await page.evaluate(() => {
    const dialog = document.querySelector('dialog.workspace-dialog[aria-label="Workspace settings"]');
    const pane = document.getElementById('pane-workspace');
    return {
      open: dialog.open,
      label: dialog.getAttribute('aria-label'),
      heading: dialog.querySelector('h2').textContent,
      inside: dialog.contains(pane),
      shown: getComputedStyle(pane).display !== 'none' && pane.getBoundingClientRect().height > 0,
      theme: getComputedStyle(document.getElementById('uiTheme')).display !== 'none',
      stored: JSON.parse(localStorage.getItem('kv_pane')),
    };
  });
  assert.deepEqual(open, { open: true, label: 'Workspace settings', heading: 'Your workspace', inside: true, shown: true, theme: true, stored: 'pane-look' });
  await page.evaluate(() => [...document.querySelectorAll('dialog.workspace-dialog[aria-label="Workspace settings"] button')].find((b) => b.textContent === 'Done').click());
  await page.waitForFunction(() => document.getElementById('pane-workspace').parentNode.id === 'settings');
  const closed = await page.evaluate(() => {
    const pane = document.getElementById('pane-workspace');
    return {
      home: pane.parentNode.id,
      order: [...document.querySelectorAll('#settings .tabpane')].map((p) => p.id).indexOf('pane-workspace'),
      on: pane.classList.contains('on'),
      focus: document.activeElement.id,
      stored: JSON.parse(localStorage.getItem('kv_pane')),
    };
  });
  assert.deepEqual(closed, { home: 'settings', order: 5, on: false, focus: 'workspaceBtn', stored: 'pane-look' });
  // Layout at load: the shortcut details in the progress card, the library's actions before its tools.
  const layout = await page.evaluate(() => ({
    details: document.getElementById('shortcutDetails').parentNode.id,
    actionsFirst: !!(document.querySelector('.library-actions').compareDocumentPosition(document.querySelector('.library-tools')) & 4),
  }));
  assert.deepEqual(layout, { details: 'shortcutHome', actionsFirst: true });
  await page.close();
});
