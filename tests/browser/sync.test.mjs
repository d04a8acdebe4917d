// The library's sync with the web service, in the page against the local stand-in: paged and full
// pulls, deletes from elsewhere, conflicts that keep both versions, deletes, account checks, waits
// the service asks for, and refusals.
import assert from 'node:assert/strict';
import { after, before, beforeEach, test } from 'node:test';
import { startHarness } from './harness.mjs';
import { FAKE_TIMERS_SCRIPT } from './fake-clock.mjs';
import { WAIT_MS } from '../started.mjs';
import { startFakeService, DEFAULT_ACCOUNT as ACCT } from '../fake-service/service.mjs';

let svc;
let h;
let page;

const text = (t) => JSON.stringify({ rich: null, text: t });
const row = (id, name, words, extra = {}) => ({ id, name, body: text(words), word_count: words.split(' ').length, ...extra });

// Before any page script: the developer hook, a fresh storage, and a record of the cursor of every
// account partition write.
function instrument() {
  if (!sessionStorage.getItem('fresh')) {
    sessionStorage.setItem('fresh', '1');
    localStorage.clear();
  }
  localStorage.setItem('kv_dev', 'true');
  window.__cursors = [];
  const realSet = Storage.prototype.setItem;
  Storage.prototype.setItem = function (k, v) {
    if (k.startsWith('sv_lib:')) window.__cursors.push(JSON.parse(v).cursor);
    return realSet.call(this, k, v);
  };
  // Waits for the pass in flight and any pass it started.
  window.__settle = async () => {
    const S = window.__KV_TEST__.libSync;
    for (;;) {
      const p = S.idle();
      await p;
      if (S.idle() === p && !S.state().running) return;
    }
  };
  // Network failures: `fail` requests never reach the service, `lose` reach it but their answer is lost.
  window.__net = { fail: 0, lose: 0 };
  const realFetch = window.fetch;
  window.fetch = async function (input, init) {
    // The page's own account check stays out of these tests: they show the account themselves.
    if (String(input).startsWith('/api/auth/me')) return new Response('{}', { status: 401 });
    if (window.__net.fail > 0) {
      window.__net.fail--;
      throw new TypeError('Failed to fetch');
    }
    const res = await realFetch.call(this, input, init);
    if (window.__net.lose > 0) {
      window.__net.lose--;
      throw new TypeError('Failed to fetch');
    }
    return res;
  };
  window.__acct = () => window.__KV_TEST__.library.state().acct;
  window.__find = (name) => window.__acct().scripts.find((i) => i.name === name);
  window.__names = () => window.__acct().scripts.map((i) => i.name).sort();
}

before(async () => {
  svc = await startFakeService();
  h = await startHarness({ apiBase: svc.base });
  page = await h.openPage('/index.html', { beforeLoad: (p) => p.evaluateOnNewDocument(instrument) });
});
after(async () => {
  if (h) await h.close();
  if (svc) await svc.close();
});

// An empty service and library; `rows` go to the service first, `guestOf(the rows as stored)` gives
// the guest partition; the account is then shown, which pulls and sends.
async function fresh(rows = [], guestOf = () => []) {
  svc.reset();
  const stored = rows.map((r) => svc.put(ACCT, r));
  await page.evaluate((guest) => {
    const L = window.__KV_TEST__.library;
    L.showPartition('', 'guest');
    for (const k of Object.keys(localStorage)) if (k !== 'kv_dev') localStorage.removeItem(k);
    localStorage.setItem('kv_library', JSON.stringify(guest));
    L.bootLibrary();
    window.__checks = 0;
    window.__KV_TEST__.hooks.refreshAppBar = () => window.__checks++;
    document.getElementById('note').textContent = '';
  }, guestOf(stored));
  await page.evaluate(async (key) => {
    window.__cursors.length = 0;
    window.__KV_TEST__.library.showPartition(key, 'account');
    await window.__settle();
  }, ACCT);
}

// Runs one pass now (without a pull unless one is due) and waits for it.
const runPass = () => page.evaluate(async () => {
  window.__KV_TEST__.libSync.run();
  await window.__settle();
});
const startPass = () => page.evaluate(async () => {
  window.__KV_TEST__.libSync.start();
  await window.__settle();
});
const noteText = () => page.evaluate(() => document.getElementById('note').textContent);
const requests = (method) => svc.log.filter((r) => r.method === method && r.path.startsWith('/api/scripts'));
const serviceNames = () => svc.scripts(ACCT).map((s) => s.name).sort();

beforeEach(() => svc && svc.clearFaults());

test('250 rows arrive as three pages, and each page stores the cursor it returned', async () => {
  const rows = [];
  for (let i = 0; i < 250; i++) rows.push(row(`r${i}`, `Row ${i}`, `word ${i}`));
  await fresh(rows);
  const since = requests('GET').map((r) => new URL(r.path, 'http://x').searchParams.get('since'));
  assert.equal(since.length, 3);
  assert.equal(since[0], '0');
  const stored = await page.evaluate(() => window.__cursors.slice());
  assert.deepEqual(stored.slice(0, 2).map(String), since.slice(1));
  const state = await page.evaluate(() => ({
    n: window.__acct().scripts.length, dirty: window.__acct().scripts.filter((i) => i.dirty).length,
    cursor: window.__acct().cursor, mode: window.__acct().mode, load: window.__KV_TEST__.library.state().libraryLoadState,
  }));
  assert.deepEqual(state, { n: 250, dirty: 0, cursor: stored[stored.length - 1], mode: 'v2', load: 'ready' });
});

test('a service without pages gets one request; only a complete list deletes', async () => {
  await fresh([row('a', 'Alpha', 'one two'), row('b', 'Beta', 'three four')]);
  svc.state.legacy = true;
  svc.put(ACCT, { id: 'b', deleted: true });
  for (const [truncated, names] of [[true, ['Alpha', 'Beta']], [false, ['Alpha']]]) {
    svc.state.truncated = truncated;
    svc.log.length = 0;
    await startPass();
    assert.equal(requests('GET').length, 1, `truncated ${truncated}`);
    assert.deepEqual(await page.evaluate(() => window.__names()), names, `truncated ${truncated}`);
    assert.equal(await page.evaluate(() => window.__acct().mode), 'legacy');
  }
});

test('a script deleted elsewhere: unsynced words come back as a new script, a pending move does not', async () => {
  await fresh([row('a', 'Alpha', 'one two'), row('b', 'Beta', 'three four')]);
  svc.put(ACCT, { id: 'a', deleted: true });
  svc.put(ACCT, { id: 'b', deleted: true });
  await page.evaluate(() => {
    const L = window.__KV_TEST__.library;
    L.libEdit(window.__find('Alpha'), { text: 'one two changed' });
    L.libSetMeta([window.__find('Beta')], () => ({ folder: 'Moved' }));
  });
  await startPass();
  const local = await page.evaluate(() => window.__acct().scripts.map((i) => ({ name: i.name, text: i.text, dirty: !!i.dirty })));
  assert.deepEqual(local, [{ name: 'Alpha', text: 'one two changed', dirty: false }]);
  const live = svc.scripts(ACCT);
  assert.equal(live.length, 1);
  assert.notEqual(live[0].id, 'a');
  assert.equal(JSON.parse(live[0].body).text, 'one two changed');
  assert.match(await noteText(), /“Alpha” was deleted on another device\. Your unsynced changes were kept as a new script\./);
});

// Saves that meet another device's change (the pull already ran, so the save's 409 settles it).
const CONFLICTS = [
  {
    name: 'edited here and elsewhere: both kept, ours as "(this device)" and sent as a new script',
    theirs: { text: 'their words' },
    ours: (L, item) => L.libEdit(item, { text: 'our words' }),
    local: [['Talk (this device)', 'our words', ''], ['Talk', 'their words', '']],
    service: [['Talk (this device)', 'our words', ''], ['Talk', 'their words', '']],
    note: /“Talk” was also changed on another device\. Both versions are kept; this device’s is “Talk \(this device\)”\./,
  },
  {
    name: 'a 409 carrying our exact content clears the script without a copy',
    theirs: { text: 'same words' },
    ours: (L, item) => L.libEdit(item, { text: 'same words' }),
    local: [['Talk', 'same words', '']],
    service: [['Talk', 'same words', '']],
    note: /^$/,
  },
  {
    name: 'a pending move of a script whose words changed elsewhere: their words in our folder, no copy',
    theirs: { text: 'their words' },
    ours: (L, item) => L.libSetMeta([item], () => ({ folder: 'Talks' })),
    local: [['Talk', 'their words', 'Talks']],
    service: [['Talk', 'their words', 'Talks']],
    note: /^$/,
  },
];

for (const c of CONFLICTS) {
  test(c.name, async () => {
    await fresh([row('t1', 'Talk', 'first words')]);
    svc.put(ACCT, { body: text(c.theirs.text), word_count: 2, id: 't1' });
    await page.evaluate(`(${c.ours})(window.__KV_TEST__.library, window.__find('Talk'))`);
    await runPass();
    const local = await page.evaluate(() => window.__acct().scripts.map((i) => ({ n: i.name, t: i.text, f: i.folder || '', dirty: !!i.dirty })));
    assert.deepEqual(local.map((i) => [i.n, i.t, i.f]).sort(), c.local);
    assert.ok(local.every((i) => !i.dirty), 'everything synced');
    assert.deepEqual(svc.scripts(ACCT).map((s) => [s.name, JSON.parse(s.body).text, s.folder]).sort(), c.service);
    assert.match(await noteText(), c.note);
  });
}

test('a delete answered 404 counts as done; a held delete waits for its release', async () => {
  await fresh([row('d1', 'One', 'a b'), row('d2', 'Two', 'c d')]);
  svc.put(ACCT, { id: 'd1', deleted: true });
  await page.evaluate(() => {
    const L = window.__KV_TEST__.library;
    L.libDeleteMany([window.__find('One')], false);
    window.__held = L.libDeleteMany([window.__find('Two')], true);
  });
  await runPass();
  assert.deepEqual(requests('DELETE').map((r) => r.path), ['/api/scripts?id=d1&base_revision=1']);
  assert.deepEqual(await page.evaluate(() => window.__acct().tombstones.map((t) => t.serverId)), ['d2']);
  await page.evaluate(() => window.__KV_TEST__.library.libReleaseHold(window.__held));
  await runPass();
  assert.equal(requests('DELETE').length, 2);
  assert.deepEqual(await page.evaluate(() => window.__acct().tombstones.length), 0);
  assert.deepEqual(serviceNames(), []);
});

test('an answer for another account applies nothing and asks for the account check once', async () => {
  await fresh();
  svc.put(ACCT, row('m', 'Mine', 'x y'));
  svc.fault({ mismatch: true });
  svc.log.length = 0;
  await startPass();
  await page.evaluate(() => new Promise((r) => setTimeout(r, 0)));
  assert.deepEqual(await page.evaluate(() => [window.__acct().scripts.length, window.__checks, window.__KV_TEST__.libSync.state().timer]), [0, 1, false]);
  assert.equal(svc.log.length, 1);
});

test('two 401 answers within 10 s trigger one account check; 403 says why and stops', async () => {
  await fresh();
  svc.fault({ status: 401 }, { times: 2 });
  await startPass();
  await startPass();
  await page.evaluate(() => new Promise((r) => setTimeout(r, 0)));
  assert.deepEqual(await page.evaluate(() => [window.__checks, window.__KV_TEST__.library.state().libraryLoadState]), [1, 'error']);
  await page.evaluate(() => window.__KV_TEST__.library.addToLibrary({ name: 'Waiting', text: 'kept here' }, false));
  svc.fault({ status: 403, message: 'Confirm your e-mail address first' });
  await startPass();
  assert.equal(await noteText(), 'Your scripts are not syncing: Confirm your e-mail address first. Changes stay on this device.');
  assert.deepEqual(await page.evaluate(() => [window.__find('Waiting').dirty, window.__KV_TEST__.libSync.state().timer]), [true, false]);
  svc.fault({ status: 403 });
  await startPass();
  assert.match(await noteText(), /not syncing: this account cannot sync right now\./);
});

test('the wait before the next pass: back-off, retry_after, and a retry_after that is no number or too long', async () => {
  await fresh();
  const cases = [
    [30, 30000],
    [undefined, 2000],
    [-4, 2000],
    ['Infinity', 2000],
    ['soon', 2000],
    [1e9, 3600000],
    [0.5, 2000],
  ];
  for (const [retryAfter, wait] of cases) {
    svc.fault({ status: 503, retryAfter });
    await startPass();
    const s = await page.evaluate(() => window.__KV_TEST__.libSync.state());
    assert.deepEqual([s.lastDelay, s.timer, s.needPull], [wait, true, true], `retry_after ${retryAfter}`);
    // A change made meanwhile does not cut the service's wait short.
    const kicked = await page.evaluate(() => {
      window.__KV_TEST__.libSync.kick();
      return window.__KV_TEST__.libSync.state().lastDelay;
    });
    assert.ok(kicked >= (wait > 2000 ? wait - 1000 : 400) && kicked <= wait, `kick after retry_after ${retryAfter}: ${kicked}`);
    await page.evaluate(() => window.__KV_TEST__.libSync.stop());
  }
  // Network failures double the back-off.
  await page.evaluate(() => {
    window.__net.fail = 2;
  });
  await startPass();
  await page.evaluate(() => window.__KV_TEST__.libSync.run());
  await page.evaluate(() => window.__settle());
  const s = await page.evaluate(() => [window.__KV_TEST__.libSync.state().lastDelay, window.__KV_TEST__.library.state().libraryLoadState]);
  assert.deepEqual(s, [4000, 'error']);
  await page.evaluate(() => window.__KV_TEST__.libSync.stop());
});

test('a delete the service refuses for good is dropped with a note; the saves behind it go out and the script comes back', async () => {
  await fresh([row('k1', 'Keep', 'k k')]);
  await page.evaluate(() => {
    const L = window.__KV_TEST__.library;
    L.libDeleteMany([window.__find('Keep')], false);
    L.addToLibrary({ name: 'After', text: 'sent anyway' }, false);
  });
  svc.fault({ status: 400, message: 'cannot delete this one' });
  await runPass();
  assert.equal(await noteText(), 'Could not delete “Keep” on the server: cannot delete this one. It stays in your account.');
  assert.deepEqual(serviceNames(), ['After', 'Keep']);
  const local = await page.evaluate(() => ({ names: window.__names(), tombs: window.__acct().tombstones.length, dirty: window.__acct().scripts.filter((i) => i.dirty).length }));
  assert.deepEqual(local, { names: ['After', 'Keep'], tombs: 0, dirty: 0 });
});

test('a script refused for its content waits with its error; the others go on; an edit sends it again', async () => {
  await fresh();
  await page.evaluate(() => {
    const L = window.__KV_TEST__.library;
    L.addToLibrary({ name: 'Big', text: 'too many words' }, false);
    L.addToLibrary({ name: 'Small', text: 'fine' }, false);
  });
  svc.fault({ status: 413, message: 'this script is too large' });
  await runPass();
  assert.equal(await noteText(), 'Could not sync “Big”: this script is too large');
  assert.deepEqual(await page.evaluate(() => [window.__find('Big').syncError, window.__find('Big').dirty]), ['this script is too large', true]);
  assert.deepEqual(serviceNames(), ['Small']);
  await runPass();
  assert.deepEqual(serviceNames(), ['Small'], 'not sent again until changed');
  await page.evaluate(() => window.__KV_TEST__.library.libEdit(window.__find('Big'), { text: 'fewer' }));
  await runPass();
  assert.deepEqual(serviceNames(), ['Big', 'Small']);
});

test('rich text from the service is sanitised like every rich text the library keeps', async () => {
  const hostile = '<p onclick="steal()">Hi <script>alert(1)</script><img src=x onerror="alert(2)">there <a href="javascript:alert(3)">x</a></p>';
  await fresh([
    { id: 'j', name: 'Json', body: JSON.stringify({ rich: hostile, text: null }), word_count: 3 },
    { id: 'h', name: 'Html', body: hostile, word_count: 3 },
  ]);
  const got = await page.evaluate((html) => ({
    expected: window.__KV_TEST__.sanitizeRich(html),
    json: window.__find('Json').rich,
    html: window.__find('Html').rich,
  }), hostile);
  assert.equal(got.json, got.expected);
  assert.equal(got.html, got.expected);
  assert.doesNotMatch(got.json, /onclick|onerror|<script|javascript:/);
  assert.match(got.json, /Hi/);
});

test('a save whose answer was lost, then another edit: one script, no copy', async () => {
  await fresh([row('o1', 'Own', 'first')]);
  // Our save of "second" reaches the service but its answer never comes back; the script is edited
  // again before the next pass.
  await page.evaluate(() => {
    window.__KV_TEST__.library.libEdit(window.__find('Own'), { text: 'second' });
    window.__net.lose = 1;
  });
  await runPass();
  assert.deepEqual(svc.scripts(ACCT).map((s) => [JSON.parse(s.body).text, s.revision]), [['second', 2]]);
  await page.evaluate(() => {
    window.__KV_TEST__.libSync.stop();
    window.__KV_TEST__.library.libEdit(window.__find('Own'), { text: 'third' });
  });
  await runPass();
  assert.deepEqual(await page.evaluate(() => window.__names()), ['Own']);
  assert.deepEqual(svc.scripts(ACCT).map((s) => [s.name, JSON.parse(s.body).text]), [['Own', 'third']]);
});

test('a library brought back older than this device\'s own later save takes that save, without a copy', async () => {
  for (const [how, pass] of [['pull', startPass], ['save', runPass]]) {
    await fresh([row('b1', 'Back', 'first')]);
    await page.evaluate(() => window.__KV_TEST__.library.libEdit(window.__find('Back'), { text: 'second' }));
    await runPass();
    assert.deepEqual(svc.scripts(ACCT).map((s) => [JSON.parse(s.body).text, s.revision]), [['second', 2]], how);
    // What storage kept from before that save: an edit still waiting, on revision 1.
    await page.evaluate(() => Object.assign(window.__find('Back'), { text: 'older', dirty: true, edits: 1, rev: 1, sentHashes: [] }));
    await pass();
    const local = await page.evaluate(() => window.__acct().scripts.map((i) => [i.name, i.text, !!i.dirty, i.rev]));
    assert.deepEqual(local, [['Back', 'second', false, 2]], how);
    assert.deepEqual(svc.scripts(ACCT).map((s) => JSON.parse(s.body).text), ['second'], how);
  }
});

test('a pin brought back from before this device\'s later unpin stays unpinned', async () => {
  for (const [how, pass] of [['pull', startPass], ['save', runPass]]) {
    await fresh([row('p1', 'Pinned', 'words')]);
    for (const pinned of [true, false]) {
      await page.evaluate((p) => window.__KV_TEST__.library.libSetMeta([window.__find('Pinned')], () => ({ pinned: p })), pinned);
      await runPass();
    }
    assert.deepEqual(svc.scripts(ACCT).map((s) => [s.pinned, s.revision]), [[false, 3]], how);
    // Storage kept the state from just after the pin was sent: pinned, the move still waiting.
    await page.evaluate(() => {
      const item = window.__find('Pinned');
      Object.assign(item, { pinned: true, dirty: true, metaOnly: true, edits: 1, rev: 1 });
      item.sentHashes = [window.__KV_TEST__.syncParts.contentHash(item)];
    });
    await pass();
    const local = await page.evaluate(() => window.__acct().scripts.map((i) => [i.pinned, !!i.dirty, i.rev]));
    assert.deepEqual(local, [[false, false, 3]], how);
    assert.deepEqual(svc.scripts(ACCT).map((s) => s.pinned), [false], how);
  }
});

test('server copies cached before partitions are claimed by the account that has them', async () => {
  await fresh([row('g1', 'Same', 'same words'), row('g2', 'Edited here', 'server words'), row('g3', 'Changed there', 'newer words')],
    (stored) => [
      { serverId: 'g1', name: 'Same', text: 'same words', updated: stored[0].updated_at },
      { serverId: 'g2', name: 'Edited here', text: 'local words', updated: stored[1].updated_at },
      { serverId: 'g3', name: 'Changed there', text: 'older words', updated: '2025-01-01T00:00:00.000Z' },
      { serverId: 'elsewhere', name: 'Not this account', text: 'x', updated: 1 },
      { cid: 'cdraft00000000000000000000', name: 'Draft', text: 'guest draft' },
    ]);
  const got = await page.evaluate(() => ({
    acct: window.__acct().scripts.map((i) => [i.name, i.text, !!i.dirty]).sort(),
    guest: window.__KV_TEST__.library.state().guestAll.map((i) => i.name),
    stored: JSON.parse(localStorage.getItem('kv_library')).map((i) => i.name),
  }));
  assert.deepEqual(got.acct, [
    ['Changed there (this device)', 'older words', false],
    ['Changed there', 'newer words', false],
    ['Edited here', 'local words', false],
    ['Same', 'same words', false],
  ]);
  assert.deepEqual(got.guest, ['Not this account', 'Draft']);
  assert.deepEqual(got.stored, ['Not this account', 'Draft']);
  assert.deepEqual(svc.scripts(ACCT).map((s) => [s.name, JSON.parse(s.body).text]).sort(), got.acct.map(([n, t]) => [n, t]));
  assert.equal(await noteText(), '“Changed there” changed on another device since this browser last synced. Both versions are kept; this device’s is “Changed there (this device)”.');
});

test('pinned, unpinned and pinned again after the state storage kept: the last save wins, not the first', async () => {
  await fresh([row('a1', 'Toggled', 'words')]);
  const pin = (p) => page.evaluate((v) => window.__KV_TEST__.library.libSetMeta([window.__find('Toggled')], () => ({ pinned: v })), p);
  await pin(true);
  await runPass();
  // Storage keeps this: the pin answered as revision 2, an unpin waiting.
  await pin(false);
  const kept = await page.evaluate(() => JSON.parse(JSON.stringify(window.__find('Toggled'))));
  await runPass();
  await pin(true);
  await runPass();
  assert.deepEqual(svc.scripts(ACCT).map((s) => [s.pinned, s.revision]), [[true, 4]]);
  await page.evaluate((k) => Object.assign(window.__find('Toggled'), k), kept);
  assert.deepEqual(kept.sentHashes.length, 1);
  assert.match(kept.sentHashes[0], /:2$/);
  await startPass();
  assert.deepEqual(await page.evaluate(() => window.__acct().scripts.map((i) => [i.pinned, !!i.dirty, i.rev])), [[true, false, 4]]);
  assert.deepEqual(svc.scripts(ACCT).map((s) => s.pinned), [true]);
});

test('a script deleted elsewhere is kept once, also when a crash brings back the state before', async () => {
  await fresh([row('k1', 'Alpha', 'one two')]);
  await page.evaluate(() => window.__KV_TEST__.library.libEdit(window.__find('Alpha'), { text: 'one two three' }));
  const before = await page.evaluate((key) => localStorage.getItem('sv_lib:' + key), ACCT);
  svc.put(ACCT, { id: 'k1', deleted: true });
  await startPass();
  assert.match(await noteText(), /“Alpha” was deleted on another device\. Your unsynced changes were kept as a new script\./);
  // The crash: storage still holds the partition from before that pass.
  await page.evaluate(async (key, stored) => {
    const L = window.__KV_TEST__.library;
    L.showPartition('', 'guest');
    localStorage.setItem('sv_lib:' + key, stored);
    L.showPartition(key, 'account');
    await window.__settle();
  }, ACCT, before);
  assert.deepEqual(await page.evaluate(() => window.__acct().scripts.map((i) => [i.name, i.text, !!i.dirty])), [['Alpha', 'one two three', false]]);
  assert.deepEqual(svc.scripts(ACCT).map((s) => [s.name, JSON.parse(s.body).text]), [['Alpha', 'one two three']]);
});

test('a script deleted elsewhere whose words here are ones the service already had is removed, not kept', async () => {
  await fresh([row('r1', 'Round', 'first')]);
  const edit = (t) => page.evaluate((v) => window.__KV_TEST__.library.libEdit(window.__find('Round'), { text: v }), t);
  await edit('second');
  await runPass();
  await edit('third');
  await edit('second');
  svc.put(ACCT, { id: 'r1', deleted: true });
  await startPass();
  assert.deepEqual(await page.evaluate(() => window.__acct().scripts.length), 0);
  assert.deepEqual(svc.scripts(ACCT), []);
});

// A page whose timers and clock are the test's from its first script on, offline at start for the
// account check (`window.__me`: "offline" or "user"), with the account's library cached.
function offlineStart(key) {
  localStorage.clear();
  localStorage.setItem('kv_dev', 'true');
  localStorage.setItem('sv_lib_active', JSON.stringify(key));
  localStorage.setItem('sv_lib:' + key, JSON.stringify({ v: 1, cursor: 0, mode: null, scripts: [{ cid: 'ccached001', name: 'Cached', text: 'cached words' }], tombstones: [] }));
  window.__clock = window.__FakeTimers.install({ now: Date.now(), toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] });
  window.__me = 'offline';
  window.__meCalls = 0;
  window.__net = { fail: 0 };
  const realFetch = window.fetch;
  window.fetch = async function (input, init) {
    if (String(input).startsWith('/api/auth/me')) {
      window.__meCalls++;
      if (window.__me === 'offline') throw new TypeError('Failed to fetch');
      return new Response(JSON.stringify({ user: { accountKey: key, email: 'a@b.test' } }), { status: 200 });
    }
    if (window.__net.fail > 0) {
      window.__net.fail--;
      throw new TypeError('Failed to fetch');
    }
    return realFetch.call(this, input, init);
  };
}

test('the state line of a failed sync says when it tries again; Try again runs it', async () => {
  svc.reset();
  // The other tests' page leaves the account (and so its storage) alone meanwhile.
  await page.evaluate(() => window.__KV_TEST__.library.showPartition('', 'guest'));
  const p = await h.openPage('/index.html', {
    beforeLoad: async (q) => {
      await q.evaluateOnNewDocument(FAKE_TIMERS_SCRIPT);
      await q.evaluateOnNewDocument(offlineStart, ACCT);
    },
  });
  const line = () => p.evaluate(() => ({
    text: document.getElementById('libraryState').textContent,
    shown: !document.getElementById('libraryStateRow').hidden && !document.getElementById('libraryState').hidden,
    retry: !document.getElementById('libraryRetryBtn').hidden,
  }));
  // Runs the page's due timers (the pass's own small waits) until `done` holds.
  const until = (done) => p.waitForFunction(`(() => { window.__clock.tick(0); return (${done})(); })()`, { timeout: WAIT_MS });
  const FAILED = 'Could not sync scripts. Check your connection; cached scripts remain available. ';

  // Offline at start: the cached library, and the account check asks again by itself.
  await until(() => window.__meCalls === 1 && !document.getElementById('libraryRetryBtn').hidden);
  assert.deepEqual(await line(), { text: FAILED + 'Trying again in 2 s.', shown: true, retry: true });
  await p.evaluate(() => window.__clock.tick(1000));
  assert.equal((await line()).text, FAILED + 'Trying again in 1 s.');
  await p.evaluate(() => window.__clock.tick(1000));
  await until(() => window.__meCalls === 2 && document.getElementById('libraryState').textContent.endsWith('4 s.'));

  // Try again: the account check now, which finds the account; its library syncs.
  await p.evaluate(() => {
    window.__me = 'user';
    document.getElementById('libraryRetryBtn').click();
  });
  await until(() => window.__meCalls === 3 && document.getElementById('libraryState').hidden);
  const synced = await line();
  assert.deepEqual([synced.shown, synced.retry], [false, false]);

  // A sync that fails: the outbox's own wait, in minutes once it is long, and Try again runs it.
  await p.evaluate(() => {
    window.__net.fail = 1;
    window.__KV_TEST__.libSync.start();
  });
  await until(() => !window.__KV_TEST__.libSync.state().running && !document.getElementById('libraryRetryBtn').hidden);
  assert.equal((await line()).text, FAILED + 'Trying again in 2 s.');
  await p.evaluate(() => {
    window.__net.fail = 1;
    window.__clock.tick(2000);
  });
  await until(() => !window.__KV_TEST__.libSync.state().running && window.__KV_TEST__.libSync.state().lastDelay === 4000);
  assert.equal((await line()).text, FAILED + 'Trying again in 4 s.');
  const before = svc.log.length;
  await p.evaluate(() => {
    window.__net.fail = 0;
    document.getElementById('libraryRetryBtn').click();
  });
  await until(() => document.getElementById('libraryState').hidden);
  assert.ok(svc.log.length > before, 'Try again reached the service');
  // A long wait the service asks for reads in minutes, then in seconds under one.
  svc.fault({ status: 503, retryAfter: 150 });
  await p.evaluate(() => {
    window.__KV_TEST__.libSync.start();
  });
  await until(() => !window.__KV_TEST__.libSync.state().running && !document.getElementById('libraryRetryBtn').hidden);
  const waits = [];
  for (const ms of [0, 31000, 60000]) {
    await p.evaluate((t) => window.__clock.tick(t), ms);
    waits.push((await line()).text.slice(FAILED.length));
  }
  assert.deepEqual(waits, ['Trying again in 3 minutes.', 'Trying again in 2 minutes.', 'Trying again in 59 s.']);
  svc.clearFaults();
  await p.close();
});
