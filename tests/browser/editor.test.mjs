// The script editor: saving, refused saves that keep the draft, the downloaded copy, the copy kept for
// this session, live edits of the script being read, and help marks.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from './harness.mjs';

const REFUSED_FULL = 'Not saved: this browser refused to store the script (its storage is full or blocked). Your draft is still here — download a copy, free some space and press Save again, or keep it for this session only.';
const REFUSED_NONE = 'Not saved: this browser is not letting Scrollvane store anything. Your draft is still here — download a copy, free some space and press Save again, or keep it for this session only.';
const KEPT_NOTE = 'Kept for this session only — this browser is not saving scripts. Download a copy before closing.';

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  await h.close();
});

// `storage`: "works" (the developer hook on, writes refused for the key in window.__refusedKey) or
// "refused" (every write throws, so the page runs without storage).
async function openPage(storage = 'works') {
  const errors = [];
  const page = await h.openPage('/index.html', {
    beforeLoad: async (p) => {
      p.on('pageerror', (e) => errors.push(String(e)));
      await p.evaluateOnNewDocument((mode) => {
        const realSet = Storage.prototype.setItem;
        // Each page starts from an empty storage (the browser profile is shared).
        if (!sessionStorage.getItem('fresh')) {
          sessionStorage.setItem('fresh', '1');
          localStorage.clear();
        }
        if (mode === 'works') realSet.call(localStorage, 'kv_dev', 'true');
        Storage.prototype.setItem = function (k, v) {
          if (mode === 'refused' || k === window.__refusedKey) throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
          return realSet.call(this, k, v);
        };
        // Downloads are caught here: the file's name and text.
        window.__downloads = [];
        HTMLAnchorElement.prototype.click = function () {
          const rec = { name: this.download, text: null };
          window.__downloads.push(rec);
          fetch(this.href).then((r) => r.text()).then((t) => { rec.text = t; });
        };
      }, storage);
    },
  });
  page.errors = errors;
  return page;
}

async function writeDraft(page, name, text) {
  await page.click('#newBtn');
  await page.type('#edName', name);
  await page.click('#edArea');
  await page.keyboard.type(text);
}

const editorState = () => {
  const status = document.querySelector('.ed-status');
  const shown = (b) => !!b && !b.hidden && b.getClientRects().length > 0;
  const [download, keep] = status.querySelectorAll('button');
  return {
    open: document.getElementById('editorModal').classList.contains('open'),
    status: status.hidden ? null : status.querySelector('p').textContent,
    download: shown(download),
    keep: shown(keep),
    focus: document.activeElement === download ? 'download' : document.activeElement.id,
    name: document.getElementById('edName').value,
  };
};

test('a new script saves into the library; one without words is not saved', async () => {
  const page = await openPage();
  await page.click('#newBtn');
  await page.click('#edSave');
  assert.deepEqual(await page.evaluate(editorState),
    { open: true, status: 'Add some script text before saving.', download: false, keep: false, focus: 'edArea', name: '' });
  await page.type('#edName', 'Opening');
  await page.keyboard.type('x');
  await page.click('#edArea');
  await page.keyboard.type('Good evening everyone');
  await page.click('#edSave');
  const got = await page.evaluate(() => ({
    open: document.getElementById('editorModal').classList.contains('open'),
    rows: [...document.querySelectorAll('#scriptList .lib-row-name')].map((n) => n.textContent),
    selected: document.getElementById('selectedScriptLabel').textContent,
    start: document.getElementById('startBtn').disabled,
    inert: [...document.querySelectorAll('[inert]')].map((n) => n.id),
    focus: document.activeElement.id,
  }));
  assert.deepEqual(got, { open: false, rows: ['Openingx'], selected: 'Openingx', start: false, inert: ['inspector'], focus: 'newBtn' });
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('refused saves keep the draft: the text with and without working storage', async () => {
  for (const [storage, text] of [['works', REFUSED_FULL], ['refused', REFUSED_NONE]]) {
    const page = await openPage(storage);
    await page.evaluate(() => { window.__refusedKey = 'kv_library'; });
    await writeDraft(page, 'Draft', 'Words that stay here');
    await page.click('#edSave');
    const got = await page.evaluate(editorState);
    assert.deepEqual(got, { open: true, status: text, download: true, keep: true, focus: 'download', name: 'Draft' }, storage);
    assert.equal(await page.evaluate(() => document.getElementById('edArea').textContent), 'Words that stay here');
    assert.equal(await page.evaluate(() => document.querySelectorAll('#scriptList li').length), 0);
    assert.deepEqual(page.errors, []);
    await page.close();
  }
});

test('"Download a copy" hands over the draft as an HTML file; "Keep for this session only" keeps it, marked', async () => {
  const page = await openPage();
  await page.evaluate(() => { window.__refusedKey = 'kv_library'; });
  await writeDraft(page, 'Q&A <draft> / 2', 'Hello & welcome');
  await page.click('#edSave');
  await page.click('.ed-status button');
  await page.waitForFunction(() => window.__downloads.length === 1 && window.__downloads[0].text !== null);
  const file = await page.evaluate(() => window.__downloads[0]);
  assert.equal(file.name, 'QA draft  2.html');
  assert.equal(file.text, '<!DOCTYPE html><meta charset="utf-8"><title>Q&amp;A &lt;draft> / 2</title>\n<p>Hello &amp; welcome</p>');

  await page.click('.ed-status button:nth-of-type(2)');
  const kept = await page.evaluate(() => ({
    open: document.getElementById('editorModal').classList.contains('open'),
    row: document.querySelector('#scriptList .lib-row-meta').textContent,
    note: [document.getElementById('note').textContent, document.getElementById('note').classList.contains('bad')],
    selected: document.getElementById('selectedScriptLabel').textContent,
  }));
  assert.deepEqual(kept, { open: false, row: '3 words · about 1 min · not saved on this device', note: [KEPT_NOTE, true], selected: 'Q&A <draft> / 2' });

  // The next write of the partition that succeeds stores it, and the mark goes.
  const later = await page.evaluate(() => {
    window.__refusedKey = undefined;
    window.__KV_TEST__.library.addToLibrary({ name: 'Another', text: 'more words' });
    return { rows: [...document.querySelectorAll('#scriptList .lib-row-meta')].map((n) => n.textContent),
      stored: JSON.parse(localStorage.getItem('kv_library')).map((s) => s.name) };
  });
  assert.deepEqual(later.stored, ['Q&A <draft> / 2', 'Another']);
  assert.ok(later.rows.every((r) => !r.includes('not saved')), later.rows.join(' | '));
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('an edit whose account was signed out meanwhile is not filed elsewhere: the draft stays, with a download', async () => {
  const page = await openPage();
  const before = await page.evaluate(async () => {
    const L = window.__KV_TEST__.library;
    await L.libAccount.signedIn({ accountKey: 'accountAAA' });
    const item = L.addToLibrary({ name: 'Account script', text: 'one two three' }, true);
    L.openEditor(item);
    await L.libAccount.signOutData();
    return localStorage.getItem('sv_lib:accountAAA');
  });
  await page.type('#edName', ' edited');
  await page.click('#edSave');
  const got = await page.evaluate(editorState);
  assert.deepEqual(got, {
    open: true,
    status: 'Not saved: the account this script belongs to is no longer signed in here. Your draft is still here — download a copy before you close the editor.',
    download: true, keep: false, focus: 'download', name: 'Account script edited',
  });
  const after = await page.evaluate(() => ({
    stored: localStorage.getItem('sv_lib:accountAAA'),
    guest: localStorage.getItem('kv_library'),
    rows: document.querySelectorAll('#scriptList li').length,
    kept: window.__KV_TEST__.library.libKeepUnsaved(window.__KV_TEST__.library.state().editingItem, { name: 'x' }),
  }));
  assert.deepEqual(after, { stored: before, guest: null, rows: 0, kept: null });
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('a live edit before the reader\'s place keeps the reader on the same word', async () => {
  const page = await openPage();
  const text = Array.from({ length: 40 }, (_, i) => `word${i}`).join(' ');
  const start = await page.evaluate((text) => {
    const t = window.__KV_TEST__;
    const item = t.library.addToLibrary({ name: 'Live', text }, true);
    t.openScript(item);
    t.readerDoc().querySelector('[data-i="12"]').click();
    return t.state();
  }, text);
  assert.equal(start.raw, 'word12');
  await page.click('#editLiveBtn');
  const title = await page.evaluate(() => document.getElementById('edTitle').textContent);
  assert.equal(title, 'Edit live script');
  await page.evaluate(() => {
    const area = document.getElementById('edArea');
    area.innerHTML = '<p>A brand new opening sentence.</p>' + area.innerHTML;
  });
  await page.click('#edSave');
  const got = await page.evaluate(() => ({ state: window.__KV_TEST__.state(), open: document.getElementById('editorModal').classList.contains('open') }));
  assert.equal(got.open, false);
  assert.equal(got.state.raw, 'word12');
  assert.equal(got.state.idx, 17);
  assert.equal(got.state.count, 45);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('help marks: a click shows the help, leaving hides it, Escape hides it until the pointer returns', async () => {
  const page = await openPage();
  const cls = () => document.querySelector('.q[data-help]').className;
  await page.evaluate(() => { document.getElementById('libraryView').hidden = true; document.getElementById('controlView').classList.add('active', 'inspector-open'); document.getElementById('inspector').removeAttribute('inert'); });
  const q = await page.$('.q[data-help]');
  await q.click();
  assert.match(await page.evaluate(cls), /help-open/);
  await page.keyboard.press('Escape');
  assert.deepEqual((await page.evaluate(cls)).split(' ').sort(), ['help-dismissed', 'q']);
  await page.mouse.move(0, 0);
  await q.hover();
  assert.deepEqual(await page.evaluate(cls), 'q');
  await q.click();
  await page.evaluate(() => document.activeElement.blur());
  assert.deepEqual(await page.evaluate(cls), 'q');
  await page.close();
});
