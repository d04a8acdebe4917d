// Signing in, staying signed in and signing out in the real program: its own session bus with a
// private keyring, the local web service, and a stand-in for the system's browser opener. Nothing
// the program prints or logs may hold the password, a device key or a hand-off path.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { startApp, startBus, startDisplay, until } from './harness.mjs';
import { startKeyring } from './keyring.mjs';
import { startFakeService } from '../fake-service/service.mjs';

const EMAIL = 'reader@example.test';
const PASSWORD = 'pw-Quillane-4471';
const WAIT = { timeout: 20000 };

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
