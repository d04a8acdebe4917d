// The Customize panel in the built page (headless Chromium): tabs and the category select, the
// remembered category, the ranked search, Escape, and the panel as a sidebar or a modal dialog.
/* global window, document, localStorage, sessionStorage, Event */ // code run inside the page by page.evaluate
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

// A page over empty storage (pages of one run share the profile) with `seed` stored, in a reader.
async function openPanel({ seed = {}, width = 1280, query = '?kv_dev=1' } = {}) {
  const page = await h.openPage('/index.html' + query, {
    viewport: { width, height: 800 },
    beforeLoad: (p) => p.evaluateOnNewDocument((s) => {
      if (sessionStorage.getItem('fresh')) return;
      sessionStorage.setItem('fresh', '1');
      localStorage.clear();
      for (const [k, v] of Object.entries(s)) localStorage.setItem(k, JSON.stringify(v));
    }, seed),
  });
  if (query.includes('kv_dev')) assert.equal(await page.evaluate(() => window.__KV_TEST__.openScript('Some words to read here.', false)), true);
  return page;
}

const panes = (page) => page.evaluate(() => ({
  on: [...document.querySelectorAll('.tabpane.on')].map((p) => p.id),
  selected: [...document.querySelectorAll('#setTabs [aria-selected="true"]')].map((t) => t.id),
  category: document.getElementById('settingsCategory').value,
  stored: JSON.parse(localStorage.getItem('kv_pane')),
  focus: document.activeElement.id,
}));

test('a stored category that names no tab opens "Start here"; tabs carry their ARIA and arrow keys', async () => {
  const page = await openPanel({ seed: { kv_pane: 'pane-nope' } });
  assert.deepEqual(await panes(page), { on: ['pane-basics'], selected: ['tab-pane-basics'], category: 'pane-basics', stored: 'pane-basics', focus: await page.evaluate(() => document.activeElement.id) });
  const aria = await page.evaluate(() => {
    const t = document.getElementById('tab-pane-look');
    const p = document.getElementById('pane-look');
    return [t.getAttribute('aria-controls'), t.tabIndex, p.getAttribute('role'), p.getAttribute('aria-labelledby')];
  });
  assert.deepEqual(aria, ['pane-look', -1, 'tabpanel', 'tab-pane-look']);
  await page.evaluate(() => window.__KV_TEST__.setInspector(true));
  await page.focus('#tab-pane-basics');
  const keys = [
    ['ArrowLeft', 'pane-setups'],
    ['ArrowRight', 'pane-basics'],
    ['ArrowRight', 'pane-reading'],
    ['End', 'pane-setups'],
    ['Home', 'pane-basics'],
  ];
  for (const [key, pane] of keys) {
    await page.keyboard.press(key);
    const got = await panes(page);
    assert.deepEqual([got.on, got.selected, got.category, got.stored, got.focus], [[pane], ['tab-' + pane], pane, pane, 'tab-' + pane], key);
  }
  await page.select('#settingsCategory', 'pane-voice');
  assert.deepEqual((await panes(page)).on, ['pane-voice']);
  // The tab strip wraps instead of scrolling: a category chosen in the select shows its tab whole.
  await page.select('#settingsCategory', 'pane-basics');
  await page.select('#settingsCategory', 'pane-workspace');
  const strip = await page.evaluate(() => {
    const s = document.getElementById('setTabs').getBoundingClientRect();
    const t = document.getElementById('tab-pane-workspace').getBoundingClientRect();
    return { scrolls: document.getElementById('setTabs').scrollWidth > s.width + 1, inside: t.left >= s.left - 0.5 && t.right <= s.right + 0.5 };
  });
  assert.deepEqual(strip, { scrolls: false, inside: true });
  await page.close();
});

const searchFor = (page, q) => page.evaluate((text) => {
  const s = document.getElementById('settingsSearch');
  s.value = text;
  s.dispatchEvent(new Event('input', { bubbles: true }));
  const hits = document.getElementById('settingsHits');
  return {
    shown: [...hits.children].filter((g) => !g.hidden).map((g) => (g.querySelector(':scope > label') || g).textContent.replace(/\?/g, '').trim()),
    status: document.getElementById('settingsResults').textContent,
    statusHidden: document.getElementById('settingsResults').hidden,
    tabsHidden: document.getElementById('setTabs').hidden,
    searching: document.getElementById('settings').classList.contains('searching'),
  };
}, q);

test('search: font first for "font", titles before bodies for "spac", nothing for "zzz"', async () => {
  const page = await openPanel();
  const font = await searchFor(page, 'font');
  assert.equal(font.shown[0], 'Font');
  assert.deepEqual([font.tabsHidden, font.searching, font.statusHidden, font.status], [true, true, false, font.shown.length + ' matching groups']);
  const spac = await searchFor(page, 'spac');
  assert.deepEqual(spac.shown.slice(0, 3), ['Letter spacing', 'Word spacing', 'Paragraph spacing']);
  assert.ok(spac.shown.includes('Control spacing'));
  const none = await searchFor(page, 'zzz');
  assert.deepEqual([none.shown, none.statusHidden], [[], false]);
  assert.match(none.status, /^No settings found\. Try “delay”, “accuracy”, “font”, “camera” or “spacing”, or choose a category above\.$/);
  // No endpoint field without the developer flag, even when searched for.
  const plain = await openPanel({ query: '' });
  const endpoint = await searchFor(plain, 'endpoint');
  assert.deepEqual([endpoint.shown, await plain.evaluate(() => !!document.getElementById('deepgramUrl'))], [[], false]);
  await plain.close();
  // "Open in" goes to the group's category and focuses its first control.
  const opened = await page.evaluate(() => {
    window.__KV_TEST__.setInspector(true);
    const s = document.getElementById('settingsSearch');
    s.value = 'camera behind';
    s.dispatchEvent(new Event('input', { bubbles: true }));
    const btn = document.querySelector('#settingsHits .setting-result-category:not([hidden])');
    const text = btn.textContent;
    btn.click();
    return [text, document.querySelector('.tabpane.on').id, document.activeElement.id, document.getElementById('camSel').closest('.tabpane').id, btn.hidden];
  });
  assert.deepEqual(opened, ['Open in Microphone & camera', 'pane-voice', 'camSel', 'pane-voice', true]);
  await page.close();
});

test('Escape: one step per press — clears the search, then closes the panel and focuses Customize', async () => {
  const page = await openPanel();
  await page.click('#customizeBtn');
  assert.deepEqual(await page.evaluate(() => [document.activeElement.id, document.getElementById('customizeBtn').getAttribute('aria-expanded'), document.getElementById('inspector').inert]), ['settingsCategory', 'true', false]);
  await page.focus('#settingsSearch');
  await page.keyboard.type('font');
  await page.keyboard.press('Escape');
  const first = await page.evaluate(() => [document.getElementById('settingsSearch').value, document.activeElement.id, document.getElementById('controlView').classList.contains('inspector-open')]);
  assert.deepEqual(first, ['', 'settingsSearch', true]);
  await page.evaluate(() => window.addEventListener('kv-customization-closed', () => { window.__closed = (window.__closed || 0) + 1; }));
  await page.keyboard.press('Escape');
  const second = await page.evaluate(() => [document.activeElement.id, document.getElementById('controlView').classList.contains('inspector-open'), document.getElementById('inspector').inert, window.__closed]);
  assert.deepEqual(second, ['customizeBtn', false, true, 1]);
  await page.close();
});

test('modal at 800 px with Tab wrapping; a sidebar at 1000 px keeps the focus', async () => {
  const page = await openPanel({ width: 800 });
  await page.click('#customizeBtn');
  const modal = await page.evaluate(() => {
    const p = document.getElementById('inspector');
    return [p.getAttribute('role'), p.getAttribute('aria-modal'), document.getElementById('appbar').inert, document.getElementById('transport').inert, document.getElementById('previewWrap').inert];
  });
  assert.deepEqual(modal, ['dialog', 'true', true, true, true]);
  await page.focus('#closeInspector');
  await page.keyboard.down('Shift');
  await page.keyboard.press('Tab');
  await page.keyboard.up('Shift');
  const last = await page.evaluate(() => document.getElementById('inspector').contains(document.activeElement) && document.activeElement.id);
  assert.ok(last && !['closeInspector', 'settingsCategory'].includes(last), `Shift+Tab from the first control wraps to the last (${last})`);
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'closeInspector', 'Tab from the last wraps to the first');
  await page.focus('#settingsSearch');
  await page.setViewport({ width: 1000, height: 800 });
  await page.waitForFunction(() => document.getElementById('inspector').getAttribute('role') === 'complementary');
  const side = await page.evaluate(() => [document.getElementById('inspector').hasAttribute('aria-modal'), document.getElementById('appbar').inert, document.activeElement.id]);
  assert.deepEqual(side, [false, false, 'settingsSearch']);
  await page.close();
});

// Which mode-only groups show: the Auto ones (scroll speed, timed scrolling) and the Voice one (lead).
const setMode = (page, m) => page.evaluate((x) => document.querySelector(`#modeSeg [data-mode="${x}"]`).click(), m);
const modeGroups = (page) => page.evaluate(() => {
  const hidden = (id) => document.getElementById(id).closest('.set').hidden;
  return { speed: !hidden('speedCtl'), timed: !hidden('timedBtn'), lead: !hidden('leadCtl') };
});

test('mode-only groups stay hidden in the other modes, through tab switches and searches', async () => {
  const page = await openPanel();
  const VOICE = { speed: false, timed: false, lead: true };
  const AUTO = { speed: true, timed: true, lead: false };
  assert.deepEqual(await modeGroups(page), VOICE, 'Voice at load');
  await page.evaluate(() => window.__KV_TEST__.setInspector(true));
  for (const tab of ['pane-behavior', 'pane-reading', 'pane-basics']) {
    await page.click('#tab-' + tab);
    assert.deepEqual(await modeGroups(page), VOICE, `Voice after the tab ${tab}`);
  }
  const speed = await searchFor(page, 'scroll speed');
  assert.ok(!speed.shown.includes('Scroll speed'), 'a search in Voice does not show an Auto group');
  assert.deepEqual(await modeGroups(page), { speed: false, timed: false, lead: false });
  await searchFor(page, '');
  assert.deepEqual(await modeGroups(page), VOICE, 'the search cleared');

  await setMode(page, 'auto');
  assert.deepEqual(await modeGroups(page), AUTO, 'Auto');
  await page.click('#tab-pane-reading');
  assert.deepEqual(await modeGroups(page), AUTO, 'Auto after a tab switch');
  // A mode change during a search shows only what matches the search.
  await searchFor(page, 'lead');
  assert.deepEqual(await modeGroups(page), { speed: false, timed: false, lead: false });
  await setMode(page, 'voice');
  assert.deepEqual(await modeGroups(page), { speed: false, timed: false, lead: true });
  await setMode(page, 'auto');
  assert.deepEqual(await modeGroups(page), { speed: false, timed: false, lead: false });
  await page.close();
});
