// The library's sync in the real program against the local web service stand-in: creates, edits,
// moves, pins and deletes travel both ways; then a busy sync is killed ten times at random moments
// and, after each restart, the library and the service agree, with no duplicate, no "(this device)"
// copy of our own writes, and nothing lost that the disk or the service held at the kill.
//
// Then against the real web service (build/scrollvane-service): a script changed here and on another
// device is kept twice as the sync rules say, a restarted service keeps everything, and 50 saves it
// answered are all there after a SIGKILL at a random moment.
//
// Local storage alone does not keep everything written more than 6 s before a kill: it reaches the
// disk about 5 s after the first write, but under a stream of writes it commits about once a minute
// (measured here: a value written 20 s before the kill was lost). How many of our changes older than
// 6 s a kill took is reported as a diagnostic; keeping them is the durable journal's part.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { E2E_DEVICE_KEY, startApp, startBus, startDisplay, until, WAIT_MS } from './harness.mjs';
import { startFakeService, DEFAULT_ACCOUNT as ACCT } from '../fake-service/service.mjs';
import { startKeyring } from './keyring.mjs';
import { startService } from './real-service.mjs';

const WAIT = { timeout: WAIT_MS };
// What local storage would keep if it reached the disk 5 s after every write.
const DURABLE_MS = 6000;
const KILLS = 10;

const body = (t) => JSON.stringify({ rich: null, text: t });
const pause = (ms) => new Promise((r) => setTimeout(r, ms));


// The workspace with the developer hook, signed in to the stand-in's account, first pass done.
// `main.disk`: the account's partition as storage kept it, read before the sign-in.
async function signedIn(app, account = ACCT) {
  const main = await app.page('main');
  await main.goto('scrollvane://localhost/index.html?kv_dev=1', { waitUntil: 'load' });
  await main.waitForFunction(() => !!window.__KV_TEST__ && !!window.__KV_TEST__.libSync, WAIT);
  main.disk = JSON.parse(await main.evaluate((key) => localStorage.getItem('sv_lib:' + key), account) || 'null');
  await main.evaluate(async (key) => {
    window.__lib = window.__KV_TEST__.library;
    window.__find = (name) => window.__lib.state().acct.scripts.find((i) => i.name === name);
    await window.__lib.libAccount.signedIn({ accountKey: key });
    await window.__KV_TEST__.libSync.idle();
  }, account);
  return main;
}

// The program on the shared display; a debugging port taken by another program between its choice
// and its use is chosen again.
async function start(display, options) {
  try {
    return await startApp({ display: display.display, ...options });
  } catch (e) {
    if (!/did not open its debugging port/.test(e.message)) throw e;
    return startApp({ display: display.display, ...options });
  }
}

// Runs a pass with a pull and waits for it.
const syncNow = (main) => main.evaluate(() => window.__KV_TEST__.libSync.start());

const localScripts = (main) => main.evaluate(() => {
  const a = window.__lib.state().acct;
  return {
    scripts: a.scripts.map((i) => ({ id: i.serverId || null, name: i.name, text: i.text, folder: i.folder || '', pinned: !!i.pinned, dirty: !!i.dirty })),
    tombstones: a.tombstones.length,
  };
});

const serviceScripts = (svc) => svc.scripts(ACCT).map((s) => ({ id: s.id, name: s.name, text: JSON.parse(s.body).text, folder: s.folder, pinned: s.pinned }));

describe('library sync in the program', () => {
  let svc;
  let display;
  before(async () => {
    svc = await startFakeService();
    display = await startDisplay();
  });
  after(async () => {
    if (display) await display.close();
    if (svc) await svc.close();
  });

  test('create, edit, move, pin and delete sync both ways', async () => {
    svc.reset();
    svc.keys.set(E2E_DEVICE_KEY, ACCT); // the device key the harness keeps in the program's keyring
    const app = await start(display, { env: { KV_API_BASE: svc.base } });
    try {
      const main = await signedIn(app);
      // Here to there, through the editor and the library's own actions.
      await main.click('#newBtn');
      await main.waitForFunction(() => document.activeElement && document.activeElement.id === 'edArea', WAIT);
      await main.type('#edName', 'Opening');
      await main.click('#edArea');
      await main.keyboard.type('Good evening everyone');
      await main.click('#edSave');
      await until(() => serviceScripts(svc).find((s) => s.name === 'Opening'), 'the create');
      await main.evaluate(() => {
        const L = window.__lib;
        L.libEdit(window.__find('Opening'), { text: 'Good evening and welcome' });
      });
      await until(() => serviceScripts(svc).find((s) => s.text === 'Good evening and welcome'), 'the edit');
      await main.evaluate(() => window.__lib.moveScripts([window.__find('Opening')], 'Talks', { undo: false }));
      await until(() => serviceScripts(svc).find((s) => s.folder === 'Talks'), 'the move');
      await main.evaluate(() => window.__lib.togglePin(window.__find('Opening')));
      await until(() => serviceScripts(svc).find((s) => s.pinned), 'the pin');
      const here = serviceScripts(svc);
      assert.deepEqual(here.map(({ id, ...s }) => s), [{ name: 'Opening', text: 'Good evening and welcome', folder: 'Talks', pinned: true }]);
      // The pin's answer back here first: a delete sent with the revision from before it would be a
      // conflict (deleted here, changed there), which keeps the script.
      await until(async () => !(await localScripts(main)).scripts.some((s) => s.dirty), 'the pin answered');
      await main.evaluate(() => window.__KV_TEST__.libSync.idle());
      await main.evaluate(() => {
        window.__lib.deleteScripts([window.__find('Opening')]);
        window.__lib.closeUndo();
      });
      await until(() => serviceScripts(svc).length === 0, 'the delete');

      // There to here: another device's changes arrive when the page is back online.
      const online = () => main.evaluate(() => window.dispatchEvent(new Event('online')));
      const local = async (name) => (await localScripts(main)).scripts.find((s) => s.name === name);
      svc.put(ACCT, { id: 'other-1', name: 'From elsewhere', body: body('first words'), word_count: 2 });
      await online();
      await until(() => local('From elsewhere'), 'the create from elsewhere');
      svc.put(ACCT, { id: 'other-1', body: body('second words') });
      await online();
      await until(async () => (await local('From elsewhere')).text === 'second words', 'the edit from elsewhere');
      svc.put(ACCT, { id: 'other-1', folder: 'Elsewhere' });
      await online();
      await until(async () => (await local('From elsewhere')).folder === 'Elsewhere', 'the move from elsewhere');
      svc.put(ACCT, { id: 'other-1', pinned: true });
      await online();
      await until(async () => (await local('From elsewhere')).pinned, 'the pin from elsewhere');
      const rows = await main.evaluate(() => [...document.querySelectorAll('#scriptList li .lib-row-name')].map((n) => n.textContent));
      assert.deepEqual(rows, ['From elsewhere']);
      svc.put(ACCT, { id: 'other-1', deleted: true });
      await online();
      await until(async () => (await localScripts(main)).scripts.length === 0, 'the delete from elsewhere');
    } finally {
      await app.kill();
    }
  });

  test('ten kills at random moments of a busy sync: library and service agree after each restart', async (t) => {
    svc.reset();
    svc.keys.set(E2E_DEVICE_KEY, ACCT); // the device key the harness keeps in the program's keyring
    const data = fs.mkdtempSync(path.join(os.tmpdir(), 'sv-sync-kill-'));
    // Our scripts: name -> history of {t, state} (state null: deleted), t when the write returned.
    const ours = new Map();
    let serial = 0;
    let changes = 0;
    let theirs = 0;
    const theirIds = [];
    const problems = [];
    let lastKill = 0;
    let olderLost = 0;
    try {
      for (let round = 0; round < KILLS; round++) {
        const app = await start(display, { dataDir: data, env: { KV_API_BASE: svc.base } });
        let killedAt = 0;
        try {
            const service = serviceScripts(svc);
          const main = await signedIn(app);
          await syncNow(main);
          if (round > 0) {
            await syncNow(main);
            await checkAgreement(main, round, service);
          }
          // Busy: our changes every 100-250 ms, another device's every 300 ms, "online" now and then.
          const busyMs = 3000 + Math.random() * 9000;
          const end = Date.now() + busyMs;
          let alive = true;
          const other = setInterval(() => otherDevice(), 300);
          const ops = (async () => {
            let n = 0;
            while (alive && Date.now() < end) {
              await ourChange(main);
              if (++n % 15 === 0) await main.evaluate(() => window.dispatchEvent(new Event('online'))).catch(() => {});
              await pause(100 + Math.random() * 150);
            }
          })();
          await pause(busyMs);
          // Our last change is recorded (or not made) before the kill; the sync is still at work.
          alive = false;
          await ops;
          await pause(Math.random() * 600);
          clearInterval(other);
          killedAt = Date.now();
          lastKill = killedAt;
          await app.kill();
        } finally {
          if (!killedAt) await app.kill();
        }
      }
      // The last restart: everything agrees once more.
      const app = await start(display, { dataDir: data, env: { KV_API_BASE: svc.base } });
      try {
        const service = serviceScripts(svc);
        const main = await signedIn(app);
        await syncNow(main);
        await syncNow(main);
        await checkAgreement(main, KILLS, service);
      } finally {
        await app.kill();
      }
      t.diagnostic(`changes stored over ${DURABLE_MS / 1000} s before a kill that local storage lost: ${olderLost}`);
      assert.deepEqual(problems, []);
    } finally {
      fs.rmSync(data, { recursive: true, force: true });
    }

    // One of our changes, made the way the library makes it; recorded once the write returned. No
    // change brings a script back to a state it had (a new folder each move, pins only pin), so
    // that each state the library or the service holds tells which change it came from.
    async function ourChange(main) {
      const live = [...ours].filter(([, h]) => h[h.length - 1].state).map(([name]) => name);
      const pick = live[Math.floor(Math.random() * live.length)];
      const pinned = pick && ours.get(pick)[ours.get(pick).length - 1].state.pinned;
      const roll = Math.random();
      let op;
      if (!pick || roll < 0.25) op = { kind: 'add', name: `Ours ${++serial}`, text: `words of ${serial} first` };
      else if (roll < 0.55 || (roll < 0.85 && roll >= 0.7 && pinned)) op = { kind: 'edit', name: pick, text: `words of ${pick} at ${++changes}` };
      else if (roll < 0.7) op = { kind: 'move', name: pick, folder: `F${++changes}` };
      else if (roll < 0.85) op = { kind: 'pin', name: pick };
      else op = { kind: 'delete', name: pick };
      const result = await main.evaluate((o) => {
        const L = window.__lib;
        const item = window.__find(o.name);
        if (o.kind === 'add') return L.addToLibrary({ name: o.name, text: o.text }, false) ? null : 'refused';
        if (!item) return 'missing';
        if (o.kind === 'edit') return L.libEdit(item, { text: o.text }) ? null : 'refused';
        if (o.kind === 'move') return L.libSetMeta([item], () => ({ folder: o.folder })) >= 0 ? null : 'refused';
        if (o.kind === 'pin') return L.libSetMeta([item], () => ({ pinned: true })) > 0 ? null : 'refused';
        return L.libDeleteMany([item], false) ? null : 'refused';
      }, op);
      if (result) {
        problems.push(`${op.kind} of ${op.name}: ${result}`);
        return;
      }
      const t = Date.now();
      const history = ours.get(op.name) || [];
      const last = history.length ? history[history.length - 1].state : null;
      let state;
      if (op.kind === 'add') state = { text: op.text, folder: '', pinned: false };
      else if (op.kind === 'edit') state = { ...last, text: op.text };
      else if (op.kind === 'move') state = { ...last, folder: op.folder };
      else if (op.kind === 'pin') state = { ...last, pinned: true };
      else state = null;
      history.push({ t, state });
      ours.set(op.name, history);
    }

    // Another device creates, edits and deletes scripts of its own.
    function otherDevice() {
      const roll = Math.random();
      if (!theirIds.length || roll < 0.4) {
        const id = `theirs-${++theirs}`;
        theirIds.push(id);
        svc.put(ACCT, { id, name: `Theirs ${theirs}`, body: body(`their words ${theirs}`), word_count: 3 });
      } else if (roll < 0.8) {
        svc.put(ACCT, { id: theirIds[Math.floor(Math.random() * theirIds.length)], body: body(`their edit ${Date.now()}`), word_count: 3 });
      } else {
        const [id] = theirIds.splice(Math.floor(Math.random() * theirIds.length), 1);
        svc.put(ACCT, { id, deleted: true });
      }
    }

    async function checkAgreement(main, round, serviceAtKill) {
      const local = await localScripts(main);
      const service = serviceScripts(svc);
      const where = `after restart ${round}`;
      const names = local.scripts.map((s) => s.name);
      if (local.scripts.some((s) => s.dirty) || local.tombstones) problems.push(`${where}: changes still waiting: ${JSON.stringify(local)}`);
      const twice = (list) => list.filter((s, i) => list.findIndex((o) => o.name === s.name) !== i).map((s) => s.name);
      const twiceHere = twice(local.scripts);
      const twiceThere = twice(service);
      if (twiceHere.length) problems.push(`${where}: twice here: ${JSON.stringify(local.scripts.filter((s) => twiceHere.includes(s.name)))}`);
      if (twiceThere.length) {
        const sent = svc.log.filter((r) => r.method !== 'GET' && (twiceThere.some((n) => r.body.includes(`"${n}"`)) ||
          service.some((s) => twiceThere.includes(s.name) && r.path.includes(s.id))));
        problems.push(`${where}: twice on the service: ${JSON.stringify(service.filter((s) => twiceThere.includes(s.name)))}; requests: ` +
          sent.map((r) => `${r.method} ${r.path} ${r.body.replace(/"body":"(\\.|[^"\\])*",?/, '')}`).join(' | '));
      }
      if (names.some((n) => n.includes('(this device)'))) problems.push(`${where}: a "(this device)" copy: ${names}`);
      const key = (s) => JSON.stringify([s.id, s.name, s.text, s.folder, s.pinned]);
      const l = local.scripts.map(key).sort();
      const r = service.map(key).sort();
      if (JSON.stringify(l) !== JSON.stringify(r)) problems.push(`${where}: library and service differ:\n${l.join('\n')}\n---\n${r.join('\n')}`);
      // Each of our scripts shows a state no older than the one the disk or the service held.
      const byName = new Map(local.scripts.map((s) => [s.name, s]));
      const stateOf = (s) => (s ? JSON.stringify({ text: s.text, folder: s.folder || '', pinned: !!s.pinned }) : 'null');
      const onDisk = new Map((main.disk ? main.disk.scripts : []).map((s) => [s.name, stateOf(s)]));
      for (const tomb of main.disk ? main.disk.tombstones : []) onDisk.set(tomb.name, 'null');
      const onService = new Map(serviceAtKill.map((s) => [s.name, stateOf(s)]));
      for (const [name, history] of ours) {
        const now = stateOf(byName.get(name));
        const states = history.map((h) => stateOf(h.state));
        let from = -1;
        for (const held of [onDisk.get(name), onService.get(name)]) {
          if (held !== undefined) from = Math.max(from, states.lastIndexOf(held));
        }
        const allowed = states.slice(Math.max(from, 0));
        if (from < 0) allowed.push('null');
        if (!allowed.includes(now)) {
          problems.push(`${where}: "${name}" is ${now}, expected one of ${allowed.join(' ')}; stored ${onDisk.get(name)}, ` +
            `on the service ${onService.get(name)}, history ${states.join(' ')}`);
        }
        let old = -1;
        history.forEach((h, i) => {
          if (h.t < lastKill - DURABLE_MS) old = i;
        });
        if (old >= 0 && !states.slice(old).includes(now)) olderLost++;
        // What survived is the script's state from here on (storage may still bring back an older
        // one after a later kill, so the history is kept).
        history.push({ t: 0, state: byName.get(name) ? JSON.parse(now) : null });
      }
      for (const name of names) if (name.startsWith('Ours') && !ours.has(name)) problems.push(`${where}: "${name}" came from nowhere`);
    }
  });
});

describe('library sync in the program against the real web service', () => {
  const email = 'sync@example.test';
  const password = 'pw-Tollbridge-5163';
  let service;
  let display;
  let bus;
  let keyring;
  let account;
  let ours; // the program's device key
  let theirs; // another device's key on the same account

  before(async () => {
    service = await startService();
    display = await startDisplay();
    bus = await startBus();
    keyring = await startKeyring(bus.address);
    ({ key: ours, accountKey: account } = await service.signUp(email, password));
    ({ key: theirs } = await service.signIn(email, password));
    keyring.store(ours);
  });
  after(async () => {
    if (keyring) await keyring.close();
    if (bus) await bus.close();
    if (display) await display.close();
    if (service) await service.close();
  });

  const live = async (key = theirs) => (await service.rows(key)).filter((r) => !r.deleted);
  const summary = (rows) => rows.map((r) => ({ name: r.name, text: JSON.parse(r.body).text })).sort((a, b) => a.name.localeCompare(b.name));
  const saveAs = (key, body) => service.call('POST', '/api/scripts', { key, body });

  test('a script changed here and on another device is kept twice; a restarted service keeps everything', async () => {
    const made = await saveAs(theirs, { id: 'other-device-01', name: 'Welcome', body: body('first words'), words: 2, folder: '', pinned: false, base_revision: 0 });
    assert.equal(made.status, 200);
    const app = await start(display, { sessionBus: bus, keyring, env: { KV_API_BASE: service.base } });
    try {
      const main = await signedIn(app, account);
      // The boot signed in with the key from the keyring (not the sign-in form).
      const boot = await main.waitForFunction(() => {
        const form = document.getElementById('kv-auth');
        if (window.__KV_DESKTOP__.user) return 'in';
        return form && !form.hidden && document.getElementById('kv-a-email') ? `the form: ${document.getElementById('kv-a-msg').textContent}` : '';
      }, WAIT);
      assert.equal(await boot.jsonValue(), 'in');
      await syncNow(main);
      await until(async () => (await localScripts(main)).scripts.some((s) => s.name === 'Welcome'), 'the script here');

      // The other device edits it; this one edits it too before it has seen that.
      assert.equal((await saveAs(theirs, { id: 'other-device-01', name: 'Welcome', body: body('their words'), words: 2, folder: '', pinned: false, base_revision: 1 })).status, 200);
      await main.evaluate(() => window.__lib.libEdit(window.__find('Welcome'), { text: 'our words' }));
      const expected = [{ name: 'Welcome', text: 'their words' }, { name: 'Welcome (this device)', text: 'our words' }];
      await until(async () => JSON.stringify(summary(await live())) === JSON.stringify(expected), 'both versions on the service');
      await main.evaluate(() => window.__KV_TEST__.libSync.idle());
      const here = await localScripts(main);
      assert.deepEqual(here.scripts.map((s) => ({ name: s.name, text: s.text, dirty: s.dirty })).sort((a, b) => a.name.localeCompare(b.name)),
        expected.map((e) => ({ ...e, dirty: false })));

      // Restarted, cleanly and after a SIGKILL: the same rows, and the program finds nothing to change.
      const before = await service.rows(theirs);
      for (const end of ['stop', 'kill']) {
        await service[end]();
        await service.start();
        assert.deepEqual(await service.rows(theirs), before, `after ${end}`);
      }
      await syncNow(main);
      const after = await localScripts(main);
      assert.deepEqual(after, here);
      assert.deepEqual(await service.rows(theirs), before);
      assert.equal((await service.call('GET', '/api/auth/me', { key: ours })).json.user.email, email, 'keys kept');
    } finally {
      await app.kill();
    }
  });

  // Four devices save at once; the kill comes after a random number of answers from 50 on, with
  // saves in flight.
  test('50 answered saves are all there after a SIGKILL of the service at a random moment', async () => {
    const answered = new Map(); // id -> { revision, text }
    const killAfter = 50 + Math.floor(Math.random() * 11);
    let count = 0;
    let killed = null;
    const device = async (key, d) => {
      for (let i = 0; i < 25; i++) {
        const id = `durable-${d}-${String(i).padStart(4, '0')}`;
        const text = `saved ${d}.${i}`;
        let r;
        try {
          r = await saveAs(key, { id, name: id, body: body(text), words: 2, folder: '', pinned: false, base_revision: 0 });
        } catch {
          return; // the service is gone
        }
        if (r.status !== 200) return;
        answered.set(id, { revision: r.json.revision, text });
        if (++count === killAfter) killed = service.kill();
      }
    };
    await Promise.all([device(ours, 'a'), device(ours, 'b'), device(theirs, 'c'), device(theirs, 'd')]);
    await killed;
    assert.ok(answered.size >= killAfter);
    await service.start();
    const rows = new Map((await service.rows(ours)).map((r) => [r.id, r]));
    for (const [id, { revision, text }] of answered) {
      const row = rows.get(id);
      assert.ok(row, `${id} was answered and is gone`);
      assert.ok(row.revision >= revision);
      assert.equal(JSON.parse(row.body).text, text);
    }
  });
});
