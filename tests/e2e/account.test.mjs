// Signing in, staying signed in and signing out in the real program: its own session bus with a
// private keyring, the local web service, and a stand-in for the system's browser opener. Nothing
// the program prints or logs may hold the password, a device key or a hand-off path. Then the same
// program against the real web service (build/scrollvane-service): a new user signs up, writes a
// script, and finds it on a second computer (a second data folder and keyring).
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { startApp, startBus, startDisplay, until, WAIT_MS } from './harness.mjs';
import { startKeyring } from './keyring.mjs';
import { startFakeService } from '../fake-service/service.mjs';
import { startService } from './real-service.mjs';

const EMAIL = 'reader@example.test';
const PASSWORD = 'pw-Quillane-4471';
const WAIT = { timeout: WAIT_MS };

// Every address the program hands to the browser opener becomes a line of a file.
function fakeOpener() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'sv-e2e-opener-'));
  const log = path.join(dir, 'opened.txt');
  fs.writeFileSync(path.join(dir, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${log}'\n`, { mode: 0o755 });
  const lines = () => (fs.existsSync(log) ? fs.readFileSync(log, 'utf8').split('\n').filter(Boolean) : []);
  return { path: `${dir}:${process.env.PATH}`, lines, dir };
}


// Every text file the program keeps under its data folder (logs and diagnostics), as one text.
function writtenText(dataDir) {
  const out = [];
  const walk = (dir) => {
    for (const e of fs.existsSync(dir) ? fs.readdirSync(dir, { withFileTypes: true }) : []) {
      const full = path.join(dir, e.name);
      if (e.isDirectory()) walk(full);
      else {
        out.push(fs.readFileSync(full, 'latin1'));
      }
    }
  };
  walk(dataDir);
  return out.join('\n');
}

describe('device sign-in, restart, Account panel and sign-out', () => {
  let display;
  let bus;
  let keyring;
  let svc;
  let opener;
  let data;
  let app = null;
  const folder = () => path.join(data, 'net.glassorchard.desktop');
  const start = async () => {
    app = await startApp({
      display: display.display,
      sessionBus: bus,
      keyring,
      dataDir: data,
      env: { KV_API_BASE: svc.base, PATH: opener.path },
    });
    return app.page('main');
  };
  const printed = [];
  const stop = async () => {
    if (app) {
      await app.stop();
      printed.push(app.stdout.join('\n'), app.stderr);
    }
    app = null;
  };
  const keysIssued = [];
  const secrets = () => [PASSWORD, ...keysIssued, ...svc.handoffs.map((h) => h.path)];

  before(async () => {
    display = await startDisplay();
    bus = await startBus();
    keyring = await startKeyring(bus.address);
    svc = await startFakeService({ admitKeyless: false, users: { [EMAIL]: { password: PASSWORD } }, legalRevision: 'r1' });
    opener = fakeOpener();
    data = fs.mkdtempSync(path.join(os.tmpdir(), 'sv-e2e-account-'));
  });
  after(async () => {
    if (app) await app.kill();
    if (keyring) await keyring.close();
    if (bus) await bus.close();
    if (display) await display.close();
    if (svc) await svc.close();
  });

  async function signIn(main) {
    await main.waitForSelector('#kv-a-email', { visible: true, ...WAIT });
    await main.type('#kv-a-email', EMAIL);
    await main.type('#kv-a-pass', PASSWORD);
    await main.click('#kv-a-go');
    await main.waitForFunction(() => window.__KV_DESKTOP__.user && document.getElementById('kv-auth').hidden, WAIT);
    const key = [...svc.keys.keys()].at(-1);
    keysIssued.push(key);
    return key;
  }

  const meRequests = () => svc.log.filter((r) => r.path === '/api/auth/me');

  test('first start shows the form; signing in enters and the account check carries the key', async () => {
    const main = await start();
    await main.waitForSelector('#kv-a-email', { visible: true, ...WAIT });
    assert.equal(keyring.count(), 0);
    const key = await signIn(main);
    assert.equal(keyring.lookup(), key, 'the key is in the keyring');
    const login = svc.log.find((r) => r.path === '/api/auth/device-login');
    const id = fs.readFileSync(path.join(folder(), 'installation-id'), 'utf8');
    assert.match(id, /^[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}$/);
    assert.equal(JSON.parse(login.body).installation_id, id);
    assert.equal(login.headers.authorization, undefined);
    await until(() => meRequests().some((r) => r.headers.authorization === `Bearer ${key}`), 'an account check with the key');
    await main.waitForFunction(() => !document.getElementById('abAccount').hidden && document.getElementById('abSignin').hidden, WAIT);
    assert.equal(await main.evaluate(() => JSON.stringify(window.__KV_DESKTOP__)).then((t) => t.includes(key)), false, 'the page never sees the key');
    await stop();
  });

  test('a restart enters directly; the Account panel hands the one-time path to the browser', async () => {
    const main = await start();
    await main.waitForFunction(() => window.__KV_DESKTOP__.user && window.__KV_DESKTOP__.user.email, WAIT);
    assert.equal(await main.evaluate(() => window.__KV_DESKTOP__.user.email), EMAIL);
    assert.equal(await main.$('#kv-a-email'), null, 'no form was drawn');
    await main.click('#abAccount');
    await main.waitForSelector('#kv-ac-settings', { visible: true, ...WAIT });
    assert.equal(await main.$eval('#kv-account .kv-ac-sub', (e) => e.textContent), EMAIL);
    await main.click('#kv-ac-settings');
    await until(() => opener.lines().length === 1, 'the browser opener');
    assert.equal(svc.handoffs.length, 1);
    assert.equal(svc.handoffs[0].dest, '/account/settings');
    assert.deepEqual(opener.lines(), [svc.base + svc.handoffs[0].path]);
    await main.click('#kv-ac-close');
    await main.waitForFunction(() => document.getElementById('kv-account').hidden, WAIT);
  });

  test("the bar's Sign out revokes once, removes the key and reloads to the form", async () => {
    const main = await app.page('main');
    const key = keysIssued.at(-1);
    const reloaded = main.waitForNavigation(WAIT);
    await main.click('#abSignout');
    await reloaded;
    await main.waitForSelector('#kv-a-email', { visible: true, ...WAIT });
    const revocations = svc.log.filter((r) => r.path === '/api/auth/device-logout');
    assert.equal(revocations.length, 1);
    assert.equal(revocations[0].headers.authorization, `Bearer ${key}`);
    assert.equal(svc.keys.has(key), false, 'revoked on the service');
    assert.equal(svc.log.filter((r) => r.path === '/api/auth/logout').length, 0, 'never the web logout');
    assert.equal(keyring.count(), 0, 'gone from the keyring');
    assert.equal(fs.existsSync(path.join(folder(), 'signed-out.json')), false);
    // The next account check goes without the key and without the old session cookie.
    const before = meRequests().length;
    await main.evaluate(() => window.dispatchEvent(new Event('focus')));
    await until(() => meRequests().length > before, 'an account check');
    const last = meRequests().at(-1);
    assert.equal(last.headers.authorization, undefined);
    assert.equal(last.headers.cookie, undefined);
    await stop();
  });

  test('a locked keyring at sign-out promises removal at next launch; the unlocked restart finishes it', async () => {
    let main = await start();
    const key = await signIn(main);
    keyring.lock();
    const reloaded = main.waitForNavigation(WAIT);
    await main.click('#abSignout');
    await reloaded;
    await main.waitForFunction(() => {
      const m = document.getElementById('kv-a-msg');
      return m && m.textContent.includes('will try to remove it again at next launch');
    }, WAIT);
    const marker = fs.readFileSync(path.join(folder(), 'signed-out.json'), 'utf8');
    assert.match(marker, /^\{"at":\d+,"key":"[0-9a-f]{64}","v":1\}$/);
    assert.equal(marker.includes(key), false, 'the marker holds a digest, never the key');
    assert.equal(keyring.count(), 1, 'still in the (locked) keyring');
    await stop();

    const seen = svc.log.length;
    await keyring.restart();
    assert.equal(keyring.lookup(), key, 'unlocked again, the old key is there');
    main = await start();
    await main.waitForSelector('#kv-a-email', { visible: true, ...WAIT });
    assert.equal(keyring.count(), 0, 'removed at launch');
    assert.equal(fs.existsSync(path.join(folder(), 'signed-out.json')), false, 'marker gone');
    await until(() => meRequests().length > 0 && svc.log.slice(seen).some((r) => r.path === '/api/auth/me'), 'an account check');
    const later = svc.log.slice(seen).filter((r) => r.headers.authorization === `Bearer ${key}`);
    assert.equal(later.length, 0, 'the old key was never used again');
  });

  test('no output line, log or diagnostics record holds the password, a key or a hand-off path', async () => {
    await stop();
    const output = printed.join('\n');
    const kept = writtenText(data);
    assert.ok(output.length > 0);
    for (const secret of secrets()) {
      assert.equal(output.includes(secret), false, `printed: ${secret.slice(0, 6)}…`);
      assert.equal(kept.includes(secret), false, `kept in a file: ${secret.slice(0, 6)}…`);
    }
  });
});

describe('against the real web service: sign up, write a script, see it on a second computer', () => {
  const email = 'new.reader@example.test';
  const password = 'pw-Harrowgate-2290';
  let display;
  let service;
  const apps = [];

  before(async () => {
    display = await startDisplay();
    service = await startService();
  });
  after(async () => {
    for (const app of apps) await app.kill();
    if (service) await service.close();
    if (display) await display.close();
  });

  // A computer: the program with a data folder and an empty keyring of its own.
  async function computer() {
    const app = await startApp({ display: display.display, keyring: null, env: { KV_API_BASE: service.base } });
    apps.push(app);
    const main = await app.page('main');
    await main.waitForSelector('#kv-a-email', { visible: true, ...WAIT });
    return { app, main };
  }

  const entered = (main) => main.waitForFunction(() => window.__KV_DESKTOP__.user && document.getElementById('kv-auth').hidden, WAIT);
  const libraryNames = (main) => main.evaluate(() => [...document.querySelectorAll('#scriptList li .lib-row-name')].map((n) => n.textContent));

  test('a new user signs up and writes a script; a second computer signs in and finds it', async () => {
    const first = await computer();
    await first.main.click('#kv-a-swap');
    await first.main.waitForSelector('#kv-a-consent', { visible: true, ...WAIT });
    await first.main.type('#kv-a-email', email);
    await first.main.type('#kv-a-pass', password);
    await first.main.click('#kv-a-consent');
    await first.main.click('#kv-a-go');
    await entered(first.main);
    assert.equal(await first.main.evaluate(() => window.__KV_DESKTOP__.user.email), email);

    await first.main.click('#newBtn');
    await first.main.waitForFunction(() => document.activeElement && document.activeElement.id === 'edArea', WAIT);
    await first.main.type('#edName', 'Keynote');
    await first.main.click('#edArea');
    await first.main.keyboard.type('Good evening and welcome');
    await first.main.click('#edSave');
    const { key } = await service.signIn(email, password);
    const row = await until(async () => (await service.rows(key)).find((r) => r.name === 'Keynote'), 'the script on the service');
    const { rich, text } = JSON.parse(row.body);
    assert.match(rich || text, /Good evening and welcome/);

    const second = await computer();
    await second.main.type('#kv-a-email', email);
    await second.main.type('#kv-a-pass', password);
    await second.main.click('#kv-a-go');
    await entered(second.main);
    await until(async () => (await libraryNames(second.main)).includes('Keynote'), 'the script on the second computer');
  });

  test('a wrong password and a taken address are said on the form', async () => {
    const third = await computer();
    await third.main.type('#kv-a-email', email);
    await third.main.type('#kv-a-pass', 'not the password');
    await third.main.click('#kv-a-go');
    await third.main.waitForFunction(() => document.getElementById('kv-a-msg').textContent === 'Email or password is incorrect.', WAIT);
    await third.main.click('#kv-a-swap');
    await third.main.waitForSelector('#kv-a-consent', { visible: true, ...WAIT });
    await third.main.$eval('#kv-a-pass', (e) => { e.value = ''; });
    await third.main.type('#kv-a-pass', 'another long password');
    await third.main.click('#kv-a-consent');
    await third.main.click('#kv-a-go');
    await third.main.waitForFunction(() => /already exists/.test(document.getElementById('kv-a-msg').textContent), WAIT);
  });

  test("the service's output holds no password and no key", async () => {
    for (const app of apps.splice(0)) await app.stop();
    await service.stop();
    assert.equal(service.output.includes(password), false);
    assert.equal(/svk_/.test(service.output), false);
  });
});
