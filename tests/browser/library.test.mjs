// The script library in the page: refused storage never half-saves, undo, partitions by account.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from './harness.mjs';
import { SANITIZE_CASES } from './sanitize-cases.mjs';

const ACCT = 'acctkey001';
const STORAGE_FULL = 'there is not enough browser storage to save it (free some space, or back up and remove old scripts)';
const REFUSED = (action) => `Could not ${action}: this browser could not save the change.`;

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  await h.close();
});

// Before any page script: the developer hook, a local storage that refuses one chosen key, and a
// snapshot of the library's memory and storage.
function instrument() {
  // Each page starts from an empty storage (the browser profile is shared).
  if (!sessionStorage.getItem('fresh')) {
    sessionStorage.setItem('fresh', '1');
    localStorage.clear();
  }
  localStorage.setItem('kv_dev', 'true');
  const realSet = Storage.prototype.setItem;
  Storage.prototype.setItem = function (k, v) {
    if (window.__refusedKey !== undefined && k === window.__refusedKey) throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
    return realSet.call(this, k, v);
  };
  window.__snap = () => {
    const s = window.__KV_TEST__.library.state();
    const items = (list) => list.map((i) => Object.keys(i).sort().map((k) => [k, i[k]]));
    const storage = {};
    for (let i = 0; i < localStorage.length; i++) storage[localStorage.key(i)] = localStorage.getItem(localStorage.key(i));
    return {
      storage,
      guest: items(s.guestAll),
      acct: s.acct && { key: s.acct.key, scripts: items(s.acct.scripts), tombstones: s.acct.tombstones.map((t) => ({ ...t })) },
      library: s.library.map((i) => i.id),
      selectedId: s.selectedId,
      held: s.held.length,
      libFolder: s.libFolder,
    };
  };
}

async function openLibrary() {
  const errors = [];
  const page = await h.openPage('/index.html', {
    beforeLoad: async (p) => {
      p.on('pageerror', (e) => errors.push(String(e)));
      await p.evaluateOnNewDocument(instrument);
    },
  });
  page.errors = errors;
  // The library alone: no outbox runs against the (absent) web service here.
  await page.evaluate(() => {
    window.__KV_TEST__.hooks.libSync = { start() {}, stop() {}, kick() {}, pullSoon() {}, wake() {}, retryAt: () => null };
  });
  return page;
}

// A fresh library: two guest scripts ("Guest one" unfiled plain text, "Guest two" rich in folder f),
// and with `account`, the account partition shown holding a new script and a server copy.
function setup(account) {
  const L = window.__KV_TEST__.library;
  window.__refusedKey = undefined;
  L.closeUndo();
  L.closeEditor();
  for (const k of Object.keys(localStorage)) if (k !== 'kv_dev') localStorage.removeItem(k);
  L.showPartition('', 'guest');
  L.bootLibrary();
  L.openFolder(null);
  L.addToLibrary({ name: 'Guest one', text: 'alpha beta gamma' }, false);
  L.addToLibrary({ name: 'Guest two', rich: '<p>delta epsilon</p>', folder: 'f' }, false);
  if (account) {
    L.showPartition(account, 'account');
    L.addToLibrary({ name: 'Acct new', text: 'one two three' }, false);
    const copy = L.addToLibrary({ name: 'Acct copy', text: 'four five', folder: 'f' }, false);
    Object.assign(copy, { serverId: 's2', rev: 3, dirty: false, edits: 0 });
    L.persistAcct();
  }
  L.renderLibrary();
  document.getElementById('note').textContent = '';
}

const item = (name) => window.__KV_TEST__.library.state().library.find((i) => i.name === name);

// Renames folder f in the folder dialog; the dialog's error line.
function renameInDialog() {
  window.__KV_TEST__.library.renameFolder('f');
  document.getElementById('folderName').value = 'Renamed';
  document.getElementById('folderDialogOk').click();
  const error = document.getElementById('folderDialogError').textContent;
  document.getElementById('folderDialogCancel').click();
  return error;
}

// Every mutation with one storage key refusing writes: the failure value, the exact note, and memory
// and storage just as they were.
const REFUSALS = [
  { name: 'add, guest', refuse: 'kv_library', expect: STORAGE_FULL,
    run: () => { try { window.__KV_TEST__.library.addToLibrary({ name: 'N', text: 'new words' }, true); return 'added'; } catch (e) { return e.message; } } },
  { name: 'add, account', account: ACCT, refuse: 'sv_lib:' + ACCT, expect: STORAGE_FULL,
    run: () => { try { window.__KV_TEST__.library.addToLibrary({ name: 'N', text: 'new words' }, true); return 'added'; } catch (e) { return e.message; } } },
  { name: 'libAdd, guest', refuse: 'kv_library', expect: null, run: () => window.__KV_TEST__.library.libAdd({ name: 'N', text: 'w' }) },
  { name: 'edit, guest: rich over plain text', refuse: 'kv_library', expect: false,
    run: (n) => window.__KV_TEST__.library.libEdit(n('Guest one'), { name: 'Changed', rich: '<p>x y</p>' }) },
  { name: 'edit, account', account: ACCT, refuse: 'sv_lib:' + ACCT, expect: false,
    run: (n) => window.__KV_TEST__.library.libEdit(n('Acct copy'), { name: 'Changed', rich: '<p>x y</p>' }) },
  { name: 'pin, guest', refuse: 'kv_library', note: REFUSED('pin “Guest one”'),
    run: (n) => window.__KV_TEST__.library.togglePin(n('Guest one')) },
  { name: 'pin, account', account: ACCT, refuse: 'sv_lib:' + ACCT, note: REFUSED('pin “Acct copy”'),
    run: (n) => window.__KV_TEST__.library.togglePin(n('Acct copy')) },
  { name: 'libSetMeta on account and guest items, guest write refused', account: ACCT, refuse: 'kv_library', expect: -1,
    run: (n) => window.__KV_TEST__.library.libSetMeta([n('Acct new'), n('Guest one')], () => ({ folder: 'g', pinned: true })) },
  { name: 'libSetMeta on account and guest items, account write refused', account: ACCT, refuse: 'sv_lib:' + ACCT, expect: -1,
    run: (n) => window.__KV_TEST__.library.libSetMeta([n('Guest one'), n('Acct copy')], () => ({ folder: 'g' })) },
  { name: 'move, scripts refused after the folder list was written', refuse: 'kv_library', expect: -1, note: REFUSED('move “Guest one”'),
    run: (n) => window.__KV_TEST__.library.moveScripts([n('Guest one')], 'g/h') },
  { name: 'move, folder list refused', refuse: 'sv_folders:device', expect: -1, note: REFUSED('move these scripts'),
    run: (n) => window.__KV_TEST__.library.moveScripts([n('Guest one'), n('Guest two')], 'g') },
  { name: 'delete, guest', refuse: 'kv_library', note: REFUSED('delete “Guest one”'),
    run: (n) => { window.__KV_TEST__.library.deleteScripts([n('Guest one')]); } },
  { name: 'delete, account script with a service id and a guest script', account: ACCT, refuse: 'kv_library', note: REFUSED('delete these scripts'),
    run: (n) => { window.__KV_TEST__.library.deleteScripts([n('Acct copy'), n('Guest two')]); } },
  { name: 'libDeleteMany, account', account: ACCT, refuse: 'sv_lib:' + ACCT, expect: null,
    run: (n) => window.__KV_TEST__.library.libDeleteMany([n('Acct copy')], true) },
  { name: 'restore (undo of a delete)', refuse: 'kv_library', note: REFUSED('undo'),
    prepare: (n) => window.__KV_TEST__.library.deleteScripts([n('Guest one')]),
    run: () => window.__KV_TEST__.library.undoLast() },
  { name: 'folder rename, scripts refused', refuse: 'kv_library', expect: 'This browser could not save the change.',
    run: renameInDialog },
  { name: 'folder rename, folder list refused', refuse: 'sv_folders:device', expect: 'This browser could not save the change.',
    run: renameInDialog },
  { name: '"Add to my account", account refused', account: ACCT, refuse: 'sv_lib:' + ACCT,
    note: 'This browser could not save the change, so the scripts stay on this device.',
    run: () => [...document.querySelectorAll('.guest-offer button')].find((b) => b.textContent === 'Add to my account').click() },
  { name: '"Add to my account", device refused', account: ACCT, refuse: 'kv_library',
    note: 'This browser could not save the change, so the scripts stay on this device.',
    run: () => [...document.querySelectorAll('.guest-offer button')].find((b) => b.textContent === 'Add to my account').click() },
];

test('refused storage: every mutation reports it and leaves memory and storage as they were', async () => {
  const page = await openLibrary();
  for (const c of REFUSALS) {
    await page.evaluate(setup, c.account || null);
    if (c.prepare) await page.evaluate(`(${c.prepare})(${item})`);
    const beforeSnap = await page.evaluate(() => window.__snap());
    const got = await page.evaluate(`(() => {
      window.__refusedKey = ${JSON.stringify(c.refuse)};
      const out = (${c.run})(${item});
      window.__refusedKey = undefined;
      const note = document.getElementById('note');
      return { out: out === undefined ? '(none)' : out, note: note.textContent, bad: note.classList.contains('bad') };
    })()`);
    const afterSnap = await page.evaluate(() => window.__snap());
    if ('expect' in c) assert.deepEqual(got.out, c.expect, c.name);
    if (c.note) assert.deepEqual([got.note, got.bad], [c.note, true], c.name + ': note');
    const held = c.name.startsWith('restore') ? 0 : beforeSnap.held;
    assert.deepEqual(afterSnap, { ...beforeSnap, held }, c.name + ': memory and storage');
  }
  assert.deepEqual(page.errors, []);
  await page.close();
});

// What the user sees of the library: every script's name, folder and pin, the kept folders, the view.
function view() {
  const s = window.__KV_TEST__.library.state();
  return {
    items: s.library.slice().sort((a, b) => a.id - b.id).map((i) => [i.name, i.folder, !!i.pinned]),
    kept: JSON.parse(localStorage.getItem('sv_folders:device') || '[]'),
    folder: s.libFolder,
  };
}

const UNDO = [
  { name: 'delete', act: (n) => window.__KV_TEST__.library.deleteScripts([n('Guest one')]), note: 'Restored “Guest one”.' },
  { name: 'move', act: (n) => window.__KV_TEST__.library.moveScripts([n('Guest one'), n('Guest two')], 'm/n'), note: 'Undone.' },
  { name: 'folder delete, scripts moved up', prepare: 'sub', open: 'f/sub', note: 'Undone.',
    act: () => {
      window.__KV_TEST__.library.deleteFolder('f');
      document.getElementById('folderDialogOk').click();
    },
    during: { items: [['Guest one', '', false], ['Guest two', '', false], ['Sub', 'sub', false]], folder: 'sub' } },
  { name: 'folder delete with its scripts', prepare: 'sub', note: 'Restored 2 scripts.',
    act: () => {
      window.__KV_TEST__.library.deleteFolder('f');
      document.getElementById('folderDialogAlt').click();
    },
    during: { items: [['Guest one', '', false]] } },
  { name: 'a delete the server already settled comes back as a new copy', account: ACCT,
    note: 'Restored “Acct copy”. One had already been deleted on the server; it comes back as a new copy and syncs again.',
    act: (n) => {
      const L = window.__KV_TEST__.library;
      L.deleteScripts([n('Acct copy')]);
      // The outbox sent the delete meanwhile.
      L.state().acct.tombstones.length = 0;
    },
    after: (n) => ({ serverId: n('Acct copy').serverId, dirty: n('Acct copy').dirty, cid: /^c[0-9a-z]{24}$/.test(n('Acct copy').cid) }),
    expectAfter: { serverId: null, dirty: true, cid: true } },
  { name: 'Ctrl+Z in a text field', ignored: true, focus: 'libFilter', prepare: 'sub', act: (n) => window.__KV_TEST__.library.deleteScripts([n('Guest one')]) },
  { name: 'Ctrl+Z after an account switch', ignored: true, closes: true,
    act: (n) => {
      window.__KV_TEST__.library.deleteScripts([n('Guest one')]);
      window.__KV_TEST__.library.showPartition('acctkey002', 'account');
    } },
];

test('undo: deletes, moves and folder deletes come back with Ctrl+Z; never from a text field or another account', async () => {
  const page = await openLibrary();
  for (const c of UNDO) {
    await page.evaluate(setup, c.account || null);
    if (c.prepare === 'sub') await page.evaluate(() => window.__KV_TEST__.library.addToLibrary({ name: 'Sub', text: 'in the subfolder', folder: 'f/sub' }));
    if (c.open) await page.evaluate((f) => window.__KV_TEST__.library.openFolder(f), c.open);
    const start = await page.evaluate(view);
    await page.evaluate(`(${c.act})(${item})`);
    const during = await page.evaluate(view);
    assert.notDeepEqual(during.items, start.items, c.name + ': the action changed something');
    if (c.during) for (const [k, v] of Object.entries(c.during)) assert.deepEqual(during[k], v, `${c.name}: ${k} before the undo`);
    await page.evaluate((id) => (id ? document.getElementById(id).focus() : document.activeElement.blur()), c.focus || null);
    await page.keyboard.down('Control');
    await page.keyboard.press('z');
    await page.keyboard.up('Control');
    const got = await page.evaluate(() => ({
      note: document.getElementById('note').textContent,
      bar: !document.getElementById('undoBar').hidden,
      held: window.__KV_TEST__.library.state().held.length,
    }));
    const end = await page.evaluate(view);
    if (c.ignored) {
      assert.deepEqual(end.items, during.items, c.name + ': nothing restored');
      assert.equal(got.bar, !c.closes, c.name + ': the offer stays only while it can still be used');
      if (c.closes) assert.equal(got.held, 0, c.name + ': the held deletes go on');
      continue;
    }
    assert.equal(got.note, c.note, c.name);
    assert.equal(got.bar, false, c.name + ': the bar closes');
    assert.deepEqual(c.account ? end.items : end, c.account ? start.items : start, c.name + ': back as it was');
    if (c.after) assert.deepEqual(await page.evaluate(`(${c.after})(${item})`), c.expectAfter, c.name);
  }
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('partitions: boot, pending, account keys, switching and the offline cache', async () => {
  const page = await openLibrary();
  const got = await page.evaluate(async (acctKey) => {
    const L = window.__KV_TEST__.library;
    const out = {};
    const stored = (scripts, extra = {}) => JSON.stringify({ v: 1, cursor: 5, mode: null, scripts, tombstones: [], ...extra });
    const boot = (entries) => {
      L.showPartition('', 'guest');
      for (const k of Object.keys(localStorage)) if (k !== 'kv_dev') localStorage.removeItem(k);
      for (const [k, v] of Object.entries(entries)) localStorage.setItem(k, v);
      L.bootLibrary();
      L.renderLibrary();
      const s = L.state();
      return { auth: s.libAuth, open: s.acct && s.acct.key, names: s.library.map((i) => i.name),
        empty: !document.getElementById('emptyLib').hidden, state: document.getElementById('libraryState').textContent };
    };
    const remembered = { sv_lib_active: JSON.stringify(acctKey), ['sv_lib:' + acctKey]: stored([{ cid: 'cacct0001', name: 'Cached', text: 'x' }]) };
    out.signedOutDevice = boot({ ...remembered, sv_signed_out: '1', kv_library: JSON.stringify([{ name: 'Draft', text: 'd' }]) });
    out.pending = boot(remembered);
    out.unreachable = (() => {
      L.libAccount.unreachable();
      const s = L.state();
      return { auth: s.libAuth, names: s.library.map((i) => i.name), state: document.getElementById('libraryState').textContent };
    })();
    L.libAccount.signedOut();
    out.afterSignOut = { auth: L.state().libAuth, active: localStorage.getItem('sv_lib_active') };

    // Account keys.
    const ek = await L.emailKey('a@b.example');
    out.emailKey = { format: /^e[0-9a-f]{32}$/.test(ek), same: (await L.emailKey('  A@B.Example ')) === ek, none: await L.emailKey('  ') };
    out.keys = [];
    for (const accountKey of ['abcdefg', 'abc.defgh', 'abcdefgh']) {
      await L.libAccount.signedIn({ accountKey, email: 'a@b.example' });
      out.keys.push(L.state().acct.key === ek ? 'email' : L.state().acct.key);
    }

    // A's pending change waits while B is signed in, and is there again for A.
    L.libAccount.signedOut();
    await L.libAccount.signedIn({ accountKey: 'accountAAA' });
    L.addToLibrary({ name: 'A change', text: 'pending words' }, false);
    const aStored = localStorage.getItem('sv_lib:accountAAA');
    await L.libAccount.signedIn({ accountKey: 'accountBBB' });
    out.switch = { bShown: L.state().library.map((i) => i.name), aKept: localStorage.getItem('sv_lib:accountAAA') === aStored };
    await L.libAccount.signedIn({ accountKey: 'accountAAA' });
    out.switch.aShown = L.state().library.map((i) => i.name);
    out.switch.pending = L.pendingSyncCount();
    L.libAccount.unreachable();
    out.switch.count = document.getElementById('libraryCount').textContent;

    // Damaged stored partitions load as much as is sound.
    localStorage.setItem('sv_lib:damaged01', JSON.stringify({ cursor: 'x', scripts: [1, null, { name: 'ok' }], tombstones: [{ base: 1 }, { serverId: 's9' }] }));
    const d = L.loadAcct('damaged01');
    out.damaged = { cursor: d.cursor, names: d.scripts.map((i) => i.name), tombs: d.tombstones };
    return out;
  }, ACCT);
  const { state: _hidden, ...signedOutDevice } = got.signedOutDevice;
  assert.deepEqual(signedOutDevice, { auth: 'guest', open: null, names: ['Draft'], empty: false });
  assert.deepEqual(got.pending, { auth: 'pending', open: ACCT, names: [], empty: false, state: 'Loading your scripts…' });
  assert.deepEqual(got.unreachable.auth, 'offline');
  assert.deepEqual(got.unreachable.names, ['Cached']);
  assert.match(got.unreachable.state, /^Could not sync scripts\./);
  assert.deepEqual(got.afterSignOut, { auth: 'guest', active: '""' });
  assert.deepEqual(got.emailKey, { format: true, same: true, none: '' });
  assert.deepEqual(got.keys, ['email', 'email', 'abcdefgh']);
  assert.deepEqual(got.switch, { bShown: [], aKept: true, aShown: ['A change'], pending: 1, count: '1 script · 1 change waiting to sync' });
  assert.deepEqual(got.damaged, { cursor: 0, names: ['ok'], tombs: [{ serverId: 's9', base: null, name: '' }] });
  assert.deepEqual(page.errors, []);
  await page.close();
});

const AK = 'accountKey01';
// Source (the e-mail-key partition) and destination (the account-key partition) as stored; what the
// destination holds afterwards as [name, serverId, dirty, edits] and its tombstone ids.
const MERGES = [
  { name: 'no e-mail partition: nothing', source: null, dest: [], merged: false, after: [], emailKept: false },
  { name: 'a draft moves over, dirty with one edit', source: [{ cid: 'cdraft0001', name: 'Draft', text: 'x' }], dest: [],
    merged: true, after: [['Draft', null, true, 1]], emailKept: false },
  { name: 'a clean server copy stays behind', source: [{ cid: 'csrv000001', serverId: 's1', name: 'Srv', text: 'x' }], dest: [],
    merged: true, after: [], emailKept: false },
  { name: 'a pending edit over a clean counterpart: the counterpart takes it',
    source: [{ cid: 'cone000001', serverId: 's1', name: 'New name', text: 'new', dirty: true, edits: 2, rev: 5 }],
    dest: [{ cid: 'cone000001', serverId: 's1', name: 'Old', text: 'old', rev: 4, edits: 1, metaOnly: true }],
    merged: true, after: [['New name', 's1', true, 3]], check: { rev: 5, metaOnly: false } },
  { name: 'both edited: the source comes as a new script',
    source: [{ cid: 'cone000001', serverId: 's1', name: 'Mine', text: 'a', dirty: true, edits: 1 }],
    dest: [{ cid: 'cone000001', serverId: 's1', name: 'Theirs', text: 'b', dirty: true, edits: 1 }],
    merged: true, after: [['Theirs', 's1', true, 1], ['Mine', null, true, 1]] },
  { name: 'the same content: nothing changes',
    source: [{ cid: 'cone000001', serverId: 's1', name: 'Same', text: 'a', dirty: true, edits: 1 }],
    dest: [{ cid: 'cone000001', serverId: 's1', name: 'Same', text: 'a' }],
    merged: true, after: [['Same', 's1', null, null]] },
  { name: 'tombstones: a clean copy goes, an unsynced edit wins, none twice',
    source: [], sourceTombs: [{ serverId: 's1' }, { serverId: 's2' }, { serverId: 's3' }],
    dest: [{ cid: 'cone000001', serverId: 's1', name: 'Clean', text: 'a' }, { cid: 'ctwo000002', serverId: 's2', name: 'Edited', text: 'b', dirty: true, edits: 1 }],
    destTombs: [{ serverId: 's3' }],
    merged: true, after: [['Edited', 's2', true, 1]], tombs: ['s3', 's1'] },
  { name: 'a refused write leaves both as they were', refuse: true,
    source: [{ cid: 'cdraft0001', name: 'Draft', text: 'x' }], dest: [{ cid: 'cone000001', name: 'Kept', text: 'k' }],
    merged: false, after: [['Kept', null, null, null]], emailKept: true },
  { name: 'the e-mail partition is the open one', openEmail: true,
    source: [{ cid: 'cdraft0001', name: 'Draft', text: 'x', dirty: true, edits: 1 }], dest: [],
    merged: true, after: [['Draft', null, true, 1]], emailKept: false, opens: AK },
];

test('mergeFallback: the e-mail-key partition joins the account-key partition', async () => {
  const page = await openLibrary();
  for (const c of MERGES) {
    const got = await page.evaluate(async (c, AK) => {
      const L = window.__KV_TEST__.library;
      L.showPartition('', 'guest');
      for (const k of Object.keys(localStorage)) if (k !== 'kv_dev') localStorage.removeItem(k);
      const EK = await L.emailKey('someone@example.com');
      const part = (scripts, tombs) => JSON.stringify({ v: 1, cursor: 0, mode: null, scripts, tombstones: (tombs || []).map((t) => ({ base: null, name: '', ...t })) });
      if (c.source) localStorage.setItem('sv_lib:' + EK, part(c.source, c.sourceTombs));
      else if (c.sourceTombs) localStorage.setItem('sv_lib:' + EK, part([], c.sourceTombs));
      localStorage.setItem('sv_lib:' + AK, part(c.dest, c.destTombs));
      if (c.openEmail) L.showPartition(EK, 'account');
      const storedBefore = { e: localStorage.getItem('sv_lib:' + EK), a: localStorage.getItem('sv_lib:' + AK) };
      window.__refusedKey = c.refuse ? 'sv_lib:' + AK : undefined;
      const merged = L.mergeFallback(AK, EK);
      window.__refusedKey = undefined;
      const dest = JSON.parse(localStorage.getItem('sv_lib:' + AK));
      const first = dest.scripts[0] || {};
      return {
        merged,
        after: dest.scripts.map((s) => [s.name, s.serverId || null, s.dirty === undefined ? null : s.dirty, s.edits === undefined ? null : s.edits]),
        tombs: dest.tombstones.map((t) => t.serverId),
        emailKept: localStorage.getItem('sv_lib:' + EK) !== null,
        unchanged: localStorage.getItem('sv_lib:' + EK) === storedBefore.e && localStorage.getItem('sv_lib:' + AK) === storedBefore.a,
        open: L.state().acct && L.state().acct.key,
        newCid: dest.scripts.every((s) => typeof s.cid === 'string' && s.cid.length >= 8),
        check: { rev: first.rev, metaOnly: !!first.metaOnly },
      };
    }, c, AK);
    assert.equal(got.merged, c.merged, c.name);
    assert.deepEqual(got.after, c.after, c.name);
    assert.deepEqual(got.tombs, c.tombs || [], c.name + ': tombstones');
    if ('emailKept' in c) assert.equal(got.emailKept, c.emailKept, c.name + ': e-mail partition');
    if (c.refuse) assert.equal(got.unchanged, true, c.name + ': storage as it was');
    if (c.opens) assert.equal(got.open, c.opens, c.name + ': open partition');
    if (c.check) assert.deepEqual(got.check, c.check, c.name);
    assert.ok(got.newCid, c.name + ': every script keeps a client id');
  }
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('sanitizeRich: only the prompter\'s elements, no attributes but a safe link target', async () => {
  const page = await openLibrary();
  const got = await page.evaluate((cases) => cases.map(([, html]) => window.__KV_TEST__.sanitizeRich(html)), SANITIZE_CASES);
  SANITIZE_CASES.forEach(([name, , expected], i) => assert.equal(got[i], expected, name));
  const html = await page.evaluate(() => [
    window.__KV_TEST__.textToHtml('One\r\n \r\nTwo <b> & three\nfour\n\n\nfive'),
    window.__KV_TEST__.textToHtml(null),
  ]);
  assert.deepEqual(html, ['<p>One</p><p>Two &lt;b> &amp; three<br>four</p><p>five</p>', '<p></p>']);
  await page.close();
});

test('a long list holds the rows in sight, brings the rest as it scrolls, and search follows renames', async () => {
  const page = await openLibrary();
  const got = await page.evaluate(async () => {
    const L = window.__KV_TEST__.library;
    const list = document.getElementById('scriptList');
    const filter = document.getElementById('libFilter');
    const names = () => [...list.querySelectorAll('.lib-row-name')].map((el) => el.textContent);
    localStorage.clear();
    localStorage.setItem('kv_dev', 'true');
    localStorage.setItem('kv_library', JSON.stringify(Array.from({ length: 1000 }, (_, i) =>
      ({ cid: 'c' + String(i).padStart(24, '0'), name: `Talk ${i}`, text: 'a b', localUpdated: 1000 + i }))));
    L.bootLibrary();
    L.openFolder(null);
    const out = { held: names().length, first: names()[0] };
    // The last row is reached by scrolling, whichever of the list and the page scrolls.
    const last = () => names().includes('Talk 0');
    for (let k = 0; k < 200 && !last(); k++) {
      list.scrollTop = list.scrollHeight;
      document.scrollingElement.scrollTop = document.scrollingElement.scrollHeight;
      await new Promise((r) => requestAnimationFrame(r));
    }
    out.last = last();
    L.libEdit(L.state().library.find((i) => i.name === 'Talk 500'), { name: 'Keynote' });
    filter.value = 'keynote';
    filter.dispatchEvent(new Event('input'));
    out.found = names();
    filter.value = 'talk 50';
    filter.dispatchEvent(new Event('input'));
    out.stale = names().length;
    return out;
  });
  assert.ok(got.held < 1000, `${got.held} rows held`);
  assert.equal(got.first, 'Talk 999');
  assert.equal(got.last, true);
  assert.deepEqual(got.found, ['Keynote']);
  assert.equal(got.stale, 10);
  await page.close();
});

test('the list: kept rows follow every change, long lists fill in, menus close and hand the focus back', async () => {
  const page = await openLibrary();
  const got = await page.evaluate(async () => {
    const L = window.__KV_TEST__.library;
    const list = document.getElementById('scriptList');
    const filter = document.getElementById('libFilter');
    const names = () => [...list.children].map((li) => li.querySelector('.lib-row-name').textContent);
    const idle = async () => {
      for (let i = 0; i < 50; i++) await new Promise((r) => setTimeout(r, 0));
    };
    localStorage.clear();
    localStorage.setItem('kv_dev', 'true');
    localStorage.setItem('kv_library', JSON.stringify(Array.from({ length: 250 }, (_, i) =>
      ({ cid: 'c' + String(i).padStart(24, '0'), name: `Talk ${i}`, text: 'a b', localUpdated: 1000 + i }))));
    L.bootLibrary();
    L.openFolder(null);
    const out = {};
    const expected = Array.from({ length: 250 }, (_, i) => `Talk ${249 - i}`);
    await idle();
    out.all = JSON.stringify(names()) === JSON.stringify(expected);
    filter.value = 'talk 1';
    filter.dispatchEvent(new Event('input'));
    out.filtered = names().length;
    filter.value = '';
    filter.dispatchEvent(new Event('input'));
    out.firstBatch = names().length < 250;
    await idle();
    out.refilled = JSON.stringify(names()) === JSON.stringify(expected);
    const first = list.children[0];
    L.togglePin(L.state().library.find((i) => i.name === 'Talk 7'));
    out.pinned = names().slice(0, 2);
    out.reused = list.children[1] === first;
    L.libEdit(L.state().library.find((i) => i.name === 'Talk 8'), { name: 'Renamed' });
    L.renderLibrary();
    out.renamed = names().includes('Renamed') && !names().includes('Talk 8');
    L.libSetMeta([L.state().library.find((i) => i.name === 'Talk 7')], () => ({ pinned: false }));
    L.renderLibrary();
    out.unpinned = names()[0];
    out.count = list.children.length;

    const button = list.children[3].querySelector('.lib-row-menu');
    button.click();
    const menu = document.querySelector('.lib-menu');
    out.menu = { items: [...menu.querySelectorAll('button')].map((b) => b.textContent), inBody: menu.parentElement === document.body,
      focused: document.activeElement === menu.firstChild, expanded: button.getAttribute('aria-expanded') };
    menu.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    out.afterEscape = { open: !!document.querySelector('.lib-menu'), focus: document.activeElement === button };
    return out;
  });
  assert.deepEqual(got, {
    all: true, filtered: 111, firstBatch: true, refilled: true, pinned: ['Talk 7', 'Talk 249'], reused: true, renamed: true,
    unpinned: 'Renamed', count: 250,
    menu: { items: ['Edit script', 'Export script', 'Pin to top', 'Duplicate', 'Move to…', 'Delete'], inBody: true, focused: true, expanded: 'true' },
    afterEscape: { open: false, focus: true },
  });
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('"Add to my account" moves the device\'s drafts into the account; "Keep on this device only" stops the offer', async () => {
  const page = await openLibrary();
  await page.evaluate(setup, ACCT);
  const bar = () => {
    const b = document.querySelector('.guest-offer');
    return b.hidden ? null : b.querySelector('p').textContent;
  };
  assert.equal(await page.evaluate(bar), '2 scripts on this device aren’t in your account yet.');
  const added = await page.evaluate(() => {
    const L = window.__KV_TEST__.library;
    [...document.querySelectorAll('.guest-offer button')].find((b) => b.textContent === 'Add to my account').click();
    const s = L.state();
    return {
      note: document.getElementById('note').textContent,
      guest: JSON.parse(localStorage.getItem('kv_library')),
      acct: JSON.parse(localStorage.getItem('sv_lib:acctkey001')).scripts.map((i) => [i.name, i.folder, !!i.dirty, i.edits]),
      listed: s.library.length,
    };
  });
  assert.deepEqual(added, {
    note: 'Added 2 scripts to your account.', guest: [], listed: 4,
    acct: [['Acct new', '', true, 1], ['Acct copy', 'f', false, 0], ['Guest one', '', true, 1], ['Guest two', 'f', true, 1]],
  });
  assert.equal(await page.evaluate(bar), null);

  await page.evaluate(setup, ACCT);
  const kept = await page.evaluate(() => {
    [...document.querySelectorAll('.guest-offer button')].find((b) => b.textContent === 'Keep on this device only').click();
    return JSON.parse(localStorage.getItem('sv_guest_offer_off:acctkey001')).length;
  });
  assert.equal(kept, 2);
  assert.equal(await page.evaluate(bar), null);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('sign-out runs the library\'s leave-the-account step first, then the session\'s teardown', async () => {
  const page = await openLibrary();
  const hooks = await page.evaluate(() => window.SV_SIGNOUT_HOOKS.map((f) => f === window.scrollvaneSignOutData));
  assert.deepEqual(hooks, [true, false]);
  await page.close();
});

test('files dragged over the page outline the library until the drag leaves or drops', async () => {
  const page = await openLibrary();
  const got = await page.evaluate(() => {
    const view = document.getElementById('libraryView');
    const outlined = () => view.classList.contains('dragging');
    const files = new DataTransfer();
    files.items.add(new File(['some words'], 'a.txt', { type: 'text/plain' }));
    const text = new DataTransfer();
    text.setData('text/plain', 'not a file');
    const fire = (type, target, dataTransfer) =>
      target.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer }));
    const list = document.getElementById('scriptList');
    const out = {};
    fire('dragenter', list, text);
    out.text = outlined();
    fire('dragenter', view, files);
    out.entered = outlined();
    // Into a child and out of its parent: still over the page.
    fire('dragenter', list, files);
    fire('dragleave', view, files);
    out.child = outlined();
    fire('dragleave', list, files);
    out.left = outlined();
    fire('dragenter', list, files);
    fire('drop', list, new DataTransfer());
    out.dropped = outlined();
    fire('dragenter', list, files);
    fire('dragend', list, files);
    out.ended = outlined();
    return out;
  });
  assert.deepEqual(got, { text: false, entered: true, child: true, left: false, dropped: false, ended: false });
  assert.deepEqual(page.errors, []);
  await page.close();
});
