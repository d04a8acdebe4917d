// The account pages in headless Chromium: the sign-in overlay, the ordered sign-out, the Account
// panel and the app bar's account links over a scripted desktop shell, and guest gating in a plain
// browser against the local web service.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from './harness.mjs';
import { startFakeService } from '../fake-service/service.mjs';

let h;
let plain;
let svc;
before(async () => {
  h = await startHarness();
  svc = await startFakeService({ admitKeyless: false });
  plain = await startHarness({ apiBase: svc.base });
});
after(async () => {
  await h.close();
  await plain.close();
  await svc.close();
});

// A scripted desktop shell. `cfg` answers the commands: `load` (auth_load's result, or "reject"),
// `signIn` (auth_sign_in's {status, body}, or {reject: text}), `signOut` (auth_sign_out's), `args`
// (launch_args), `api` (path → {status, body, delay} or "offline"; arrays are used in turn),
// `openFails`, `teardown` (SV_TEARDOWN's result), `base` ({reject: text}: api_base_url fails, as it
// does when the program's own web service did not start). A later stage of the same tab may replace parts
// through sessionStorage "test_cfg". Every call is in window.__calls.
function scriptedShell(base) {
  if (window.top !== window) return;
  let cfg = base;
  try {
    cfg = { ...base, ...JSON.parse(sessionStorage.getItem('test_cfg') || '{}') };
  } catch {
    cfg = base;
  }
  window.__cfg = cfg;
  window.__calls = [];
  const used = {};
  const later = (value, ms) => new Promise((resolve) => setTimeout(() => resolve(value), ms || 0));
  function apiAnswer(req) {
    const path = req.path.split('?')[0];
    let a = window.__cfg.api && window.__cfg.api[path];
    if (Array.isArray(a)) {
      used[path] = (used[path] || 0) + 1;
      a = a[Math.min(used[path], a.length) - 1];
    }
    if (a === 'offline') return Promise.reject('Could not connect to server');
    if (!a) return Promise.resolve({ status: 404, body: '{"message":"no such path"}', headers: {} });
    return later({ status: a.status, body: typeof a.body === 'string' ? a.body : JSON.stringify(a.body ?? {}), headers: {} }, a.delay);
  }
  const invoke = (cmd, args) => {
    window.__calls.push({ cmd, args: args === undefined ? null : JSON.parse(JSON.stringify(args)) });
    switch (cmd) {
      case 'api_base_url':
        return cfg.base && cfg.base.reject ? Promise.reject(cfg.base.reject) : Promise.resolve('https://svc.example.test');
      case 'launch_args':
        return Promise.resolve(cfg.args || []);
      case 'auth_load':
        return cfg.load === 'reject' ? Promise.reject('no keychain') : Promise.resolve(cfg.load || { signedIn: false, removalPending: false, keychainError: null });
      case 'auth_sign_in':
        if (cfg.signIn && cfg.signIn.reject) return later(null, cfg.signIn.delay).then(() => Promise.reject(cfg.signIn.reject));
        return later({ headers: {}, ...(cfg.signIn || { status: 200, body: '{"email":"a@b.test","emailVerified":true}' }) }, cfg.signIn && cfg.signIn.delay);
      case 'auth_sign_out':
        if (cfg.signOut && cfg.signOut.reject) return Promise.reject(cfg.signOut.reject);
        return later(cfg.signOut || { revoked: true, keychainCleared: true, removalPending: false, error: null }, 50);
      case 'api_fetch':
        return apiAnswer(args.req);
      case 'open_external':
        return cfg.openFails ? Promise.reject('no browser') : Promise.resolve(null);
      default:
        return Promise.resolve(null);
    }
  };
  window.__SHELL__ = { core: { invoke }, event: { emit() {}, emitTo() {}, listen: () => Promise.resolve(() => {}) }, window: { close() {} } };
  window.__SHELL_INTERNALS__ = { invoke, windowLabel: 'main' };
  // The first-run setup is done here.
  localStorage.setItem('kv_onboarding', JSON.stringify({ step: 7, done: true, version: '' }));
  window.__entered = [];
  window.addEventListener('kv-desktop-signin', (e) => window.__entered.push(e.detail));
  if (cfg.teardown !== undefined) {
    window.__teardowns = 0;
    Object.defineProperty(window, 'SV_TEARDOWN', {
      configurable: true,
      get: () => () => {
        window.__teardowns += 1;
        return Promise.resolve(cfg.teardown);
      },
      set: () => {},
    });
  }
}

async function openDesktop(cfg) {
  const errors = [];
  const page = await h.openPage('/index.html', {
    beforeLoad: async (p) => {
      p.on('pageerror', (e) => errors.push(String(e)));
      await p.evaluateOnNewDocument(scriptedShell, cfg);
    },
  });
  page.errors = errors;
  return page;
}

const calls = (page, cmd) => page.evaluate((c) => window.__calls.filter((x) => x.cmd === c).map((x) => x.args), cmd);
const msg = (page) => page.$eval('#kv-a-msg', (e) => e.textContent);
const overlayShown = (page) => page.evaluate(() => {
  const o = document.getElementById('kv-auth');
  return !!o && !o.hidden && getComputedStyle(o).display !== 'none';
});
const waitMsg = (page, text) => page.waitForFunction((t) => {
  const m = document.getElementById('kv-a-msg');
  return m && m.textContent === t;
}, { timeout: 5000 }, text);

const NOT_STARTED = "Scrollvane's built-in service did not start, so signing in is not possible. Quit Scrollvane and open it again to retry.";

async function signInWith(page, email, password) {
  await page.waitForSelector('#kv-a-email');
  await page.$eval('#kv-a-email', (e, v) => { e.value = v; }, email);
  await page.$eval('#kv-a-pass', (e, v) => { e.value = v; }, password);
  await page.click('#kv-a-go');
}

test('boot: what auth_load and the account record decide', async () => {
  const me = (user) => ({ status: 200, body: { user } });
  const cases = [
    { name: 'nothing stored', load: { signedIn: false, removalPending: false, keychainError: null }, form: '' },
    { name: 'keychain unreadable', load: { signedIn: false, removalPending: false, keychainError: 'locked' },
      form: 'Could not read the saved sign-in from the system keychain. Sign in again, or allow Scrollvane\u2019s keychain access.' },
    { name: 'removal pending says nothing here', load: { signedIn: false, removalPending: true, keychainError: 'locked' }, form: '' },
    { name: 'auth_load fails', load: 'reject', form: 'Could not reach Scrollvane. Check your connection.' },
    { name: 'own service did not start', load: { signedIn: false, removalPending: false, keychainError: null },
      base: { reject: NOT_STARTED }, form: NOT_STARTED },
    { name: 'keychain unreadable, own service did not start', load: { signedIn: false, removalPending: false, keychainError: 'locked' },
      base: { reject: NOT_STARTED },
      form: 'Could not read the saved sign-in from the system keychain. Sign in again, or allow Scrollvane\u2019s keychain access. ' + NOT_STARTED },
    { name: 'key revoked elsewhere', load: { signedIn: true }, api: { '/api/auth/me': { status: 401, body: {} } },
      form: 'This computer was signed out of your account. Sign in again to continue.', forget: true },
    { name: 'account suspended', load: { signedIn: true }, api: { '/api/auth/me': { status: 403, body: {} } },
      form: 'This computer was signed out of your account. Sign in again to continue.', forget: true },
    { name: 'no user in the answer', load: { signedIn: true }, api: { '/api/auth/me': me(null) }, form: '', forget: true },
    { name: 'offline with a stored key', load: { signedIn: true }, api: { '/api/auth/me': 'offline' }, entered: null },
    { name: 'signed in', load: { signedIn: true }, api: { '/api/auth/me': me({ email: 'a@b.test', emailVerified: true }) },
      entered: { email: 'a@b.test', emailVerified: true } },
    { name: 'unconfirmed', load: { signedIn: true }, api: { '/api/auth/me': me({ email: '<x>@b.test', emailVerified: false }) }, confirm: true },
  ];
  for (const c of cases) {
    const page = await openDesktop({ load: c.load, api: c.api, base: c.base });
    if ('entered' in c) {
      await page.waitForFunction(() => window.__entered.length === 1, { timeout: 5000 });
      assert.deepEqual(await page.evaluate(() => window.__entered[0]), c.entered, c.name);
      assert.equal(await overlayShown(page), false, c.name);
      assert.equal(await page.evaluate(() => window.__KV_DESKTOP__.signedIn), true, c.name);
    } else if (c.confirm) {
      await page.waitForSelector('#kv-a-continue');
      assert.match(await page.$eval('#kv-auth', (e) => e.innerHTML), /We sent a link to <b>&lt;x&gt;@b\.test<\/b>\. Open it, then continue\./);
    } else {
      await waitMsg(page, c.form);
      assert.equal(await page.$eval('#kv-a-go', (e) => e.textContent), 'Sign in', c.name);
      assert.equal(await page.evaluate(() => window.__KV_DESKTOP__.signedIn), false, c.name);
      assert.deepEqual(await calls(page, 'auth_sign_out'), c.forget ? [{ revoke: false }] : [], c.name);
    }
    assert.deepEqual(page.errors, [], c.name);
    await page.close();
  }
});

test('"--no-auth" shows the form without asking the keychain; a forced boot while offline says so', async () => {
  const page = await openDesktop({ args: ['--no-auth'] });
  await page.waitForSelector('#kv-a-email');
  assert.deepEqual(await calls(page, 'auth_load'), []);
  await page.close();

  const unconfirmed = await openDesktop({ load: { signedIn: true },
    api: { '/api/auth/me': { status: 200, body: { user: { email: 'a@b.test', emailVerified: false } } } } });
  await unconfirmed.waitForSelector('#kv-a-continue');
  await unconfirmed.evaluate(() => { window.__cfg.api['/api/auth/me'] = 'offline'; });
  await unconfirmed.click('#kv-a-continue');
  await waitMsg(unconfirmed, 'Could not reach Scrollvane. Check your connection.');
  await unconfirmed.close();
});

test('sign-in: what the page sends and what each answer shows', async () => {
  const cases = [
    { name: 'wrong password', signIn: { status: 401, body: '{"message":"Invalid"}' }, text: 'Email or password is incorrect.' },
    { name: 'rate limit', signIn: { status: 429, body: '{"message":"Too many attempts. Wait a minute."}' }, text: 'Too many attempts. Wait a minute.' },
    { name: 'server error text', signIn: { status: 500, body: '{"error":"Error:  it broke"}' }, text: 'it broke' },
    { name: 'raw text', signIn: { status: 502, body: 'Bad gateway' }, text: 'Bad gateway' },
    { name: 'no text', signIn: { status: 503, body: '' }, text: 'request failed (503)' },
    { name: 'key not saved', signIn: { reject: 'Signed in, but the key could not be saved to the system keychain (locked). Try again.' },
      text: 'Signed in, but the key could not be saved to the system keychain (locked). Try again.' },
  ];
  for (const c of cases) {
    const page = await openDesktop({ signIn: c.signIn });
    await signInWith(page, ' a@b.test ', 'pw 1');
    await waitMsg(page, c.text);
    assert.equal(await page.$eval('#kv-a-go', (e) => e.textContent + (e.disabled ? ' disabled' : '')), 'Sign in', c.name);
    await page.close();
  }
  const page = await openDesktop({ signIn: { status: 200, body: '{"email":"a@b.test","emailVerified":true,"name":"A"}', delay: 300 } });
  await signInWith(page, '', 'pw');
  await waitMsg(page, 'Enter your email and password.');
  await signInWith(page, ' a@b.test ', 'pw 1');
  await page.waitForFunction(() => document.getElementById('kv-a-go').textContent === 'Signing in\u2026');
  await page.click('#kv-a-go'); // busy: ignored
  await page.waitForFunction(() => window.__entered.length === 1);
  const sent = await calls(page, 'auth_sign_in');
  assert.equal(sent.length, 1);
  assert.deepEqual(sent[0].req, {
    method: 'POST', path: '/api/auth/device-login', headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ email: 'a@b.test', password: 'pw 1', label: 'Desktop' }),
  });
  assert.deepEqual(await page.evaluate(() => window.__entered[0]), { email: 'a@b.test', emailVerified: true, name: 'A' });
  assert.equal(await overlayShown(page), false);
  await page.close();
});

test('sign-up needs consent, then signs in; an unconfirmed address gets the confirm card and resend', async () => {
  const page = await openDesktop({
    signIn: { status: 200, body: '{"email":"n@b.test","emailVerified":false}' },
    api: { '/api/auth/signup': { status: 200, body: { ok: true } },
      '/api/auth/resend-verification': [{ status: 200, body: { sent: false } }, { status: 200, body: { sent: true } }] },
    openFails: true,
  });
  await page.waitForSelector('#kv-a-swap');
  await page.$eval('#kv-a-email', (e) => { e.value = 'n@b.test'; });
  await page.click('#kv-a-swap');
  assert.equal(await page.$eval('#kv-a-email', (e) => e.value), 'n@b.test', 'the address carries over');
  assert.equal(await page.$eval('#kv-a-go', (e) => e.textContent + (e.disabled ? ' disabled' : '')), 'Create account disabled');
  await page.$eval('#kv-a-pass', (e) => { e.value = 'pw'; });
  await page.focus('#kv-a-pass');
  await page.keyboard.press('Enter');
  await waitMsg(page, 'Please agree to the Terms of Service and Privacy Policy.');
  await page.click('#kv-a-terms');
  await waitMsg(page, 'Could not open the browser. The documents are at svc.example.test/terms.');
  await page.$eval('#kv-a-name', (e) => { e.value = '  Nia '; });
  await page.click('#kv-a-consent');
  assert.equal(await page.$eval('#kv-a-go', (e) => e.disabled), false);
  await page.click('#kv-a-go');
  await page.waitForSelector('#kv-a-resend');
  const signup = (await calls(page, 'api_fetch')).find((c) => c.req.path === '/api/auth/signup');
  assert.deepEqual(JSON.parse(signup.req.body), { email: 'n@b.test', password: 'pw', name: 'Nia', consent: true });
  assert.equal((await calls(page, 'open_external'))[0].path, '/terms');
  assert.equal(await page.evaluate(() => window.__KV_DESKTOP__.signedIn), true);
  await page.click('#kv-a-resend');
  await waitMsg(page, 'Email is not configured on the server \u2014 contact support.');
  await page.click('#kv-a-resend');
  await waitMsg(page, 'Sent. Check your inbox, and your spam folder.');
  assert.equal(await page.$eval('#kv-a-msg', (e) => e.style.color), 'var(--ok, #8FE0B0)'.replace(/ /, ''));
  await page.close();
});

test('sign-out: one at a time, refused while a take saves, the outcome carried across the reload', async () => {
  // A take still saving: the teardown stops it, the user stays signed in and may try again.
  const saving = await openDesktop({ load: { signedIn: true }, api: { '/api/auth/me': { status: 200, body: { user: { email: 'a@b.test' } } } },
    teardown: { recordingSaved: false } });
  await saving.waitForFunction(() => window.__entered.length === 1);
  const first = await saving.evaluate(() => window.__KV_DESKTOP__.signOut());
  assert.deepEqual(first, { signedOut: false, reason: 'recording-saving' });
  assert.equal(await saving.$eval('#kv-notice', (e) => e.textContent), 'Your recording is still being saved. Sign out again once it has finished.');
  assert.deepEqual(await calls(saving, 'auth_sign_out'), []);
  await saving.evaluate(() => window.__KV_DESKTOP__.signOut());
  assert.equal(await saving.evaluate(() => window.__teardowns), 2, 'a refused sign-out can be tried again');
  await saving.close();

  const cases = [
    { name: 'removal pending', result: { revoked: true, keychainCleared: false, removalPending: true, error: 'locked' },
      form: 'Signed out of this app, but the saved sign-in could not be removed from the system keychain yet. Scrollvane will not use it, and will try to remove it again at next launch.' },
    { name: 'not revoked', result: { revoked: false, keychainCleared: true, removalPending: false, error: null },
      form: 'Scrollvane could not be reached to revoke this device. If the machine is not yours, sign in elsewhere and remove the device from your account.' },
    { name: 'nothing removed', result: { revoked: false, keychainCleared: false, removalPending: false, error: 'x' },
      form: /^Not fully signed out: .* in your system’s password manager \(Passwords and Keys\)\. Scrollvane could not be reached to revoke/ },
    { name: 'clean', result: { revoked: true, keychainCleared: true, removalPending: false, error: null }, form: '' },
  ];
  for (const c of cases) {
    const page = await openDesktop({ load: { signedIn: true }, api: { '/api/auth/me': { status: 200, body: { user: { email: 'a@b.test' } } } },
      signOut: c.result, teardown: { recordingSaved: true } });
    await page.waitForFunction(() => window.__entered.length === 1);
    await page.evaluate(() => {
      window.__hookRuns = 0;
      window.SV_SIGNOUT_HOOKS.push(() => { window.__hookRuns += 1; throw new Error('a failing hook is skipped'); });
      sessionStorage.setItem('test_cfg', JSON.stringify({ load: { signedIn: false, removalPending: false, keychainError: null } }));
    });
    const reloaded = page.waitForNavigation();
    const [a, b] = await page.evaluate(() => {
      const D = window.__KV_DESKTOP__;
      const one = D.signOut();
      const two = D.signOut();
      window.__same = one === two;
      return Promise.all([one, two]).then(() => [window.__same, window.__hookRuns]);
    });
    assert.equal(a, true, 'two quick sign-outs share one');
    assert.equal(b, 1);
    await reloaded;
    await page.waitForSelector('#kv-a-msg');
    if (c.form instanceof RegExp) assert.match(await msg(page), c.form, c.name);
    else await waitMsg(page, c.form);
    assert.equal(await page.evaluate(() => sessionStorage.getItem('kv_signout_msg')), null, 'read once');
    await page.close();
  }

  // A native refusal: the user is told, after the reload, that nothing changed.
  const refused = await openDesktop({ load: { signedIn: true }, api: { '/api/auth/me': 'offline' }, signOut: { reject: 'poisoned lock' } });
  await refused.waitForFunction(() => window.__entered.length === 1);
  const reloaded = refused.waitForNavigation();
  const outcome = await refused.evaluate(() => window.__KV_DESKTOP__.signOut().then(() => 'resolved', (e) => 'rejected: ' + e));
  assert.equal(outcome, 'rejected: poisoned lock');
  await reloaded;
  await refused.waitForSelector('#kv-notice');
  assert.equal(await refused.$eval('#kv-notice', (e) => e.textContent),
    'Could not complete sign out (poisoned lock). You are still signed in on this machine; try again.');
  await refused.close();
});

test('Account panel and the app bar under the desktop host', async () => {
  const user = { email: 'a<b>@b.test', emailVerified: true };
  const page = await openDesktop({ load: { signedIn: true },
    api: { '/api/auth/me': [{ status: 200, body: { user } }, { status: 200, body: { user } }, { status: 200, body: { user } }, { status: 200, body: { user } },
      { status: 401, body: {} }], '/api/auth/handoff': [{ status: 200, body: { path: '/handoff/one-time' } }, 'offline'] } });
  await page.waitForFunction(() => window.__entered.length === 1 && !document.getElementById('abAccount').hidden);
  assert.equal(await page.$eval('#appbar', (e) => e.dataset.kvDesktop), '1');
  await page.addScriptTag({ url: '/account.js' }); // a second load adds no second listener
  await page.click('#abAccount');
  await page.waitForSelector('#kv-ac-settings');
  assert.equal(await page.$eval('#kv-account .kv-ac-sub', (e) => e.innerHTML), 'a&lt;b&gt;@b.test');
  assert.equal(await page.$eval('#kv-account', (e) => getComputedStyle(e).zIndex), '8500');
  await page.click('#kv-ac-settings');
  await page.waitForFunction(() => window.__calls.filter((c) => c.cmd === 'open_external').length === 1);
  await page.click('#kv-ac-settings');
  await page.waitForFunction(() => window.__calls.filter((c) => c.cmd === 'open_external').length === 2);
  assert.deepEqual((await calls(page, 'open_external')).map((a) => a.path), ['/handoff/one-time', '/account/settings']);
  await page.click('#kv-ac-close');
  assert.equal(await page.$eval('#kv-account', (e) => e.hidden), true);
  // The brand link opens on the service's site; the account check now answers 401 and the panel closes.
  await page.click('#appbar .brand');
  assert.equal((await calls(page, 'open_external')).at(-1).path, '/');
  const meCalls = async () => (await calls(page, 'api_fetch')).filter((c) => c.req.path === '/api/auth/me').length;
  const before = await meCalls();
  await page.click('#abAccount');
  await page.waitForFunction(() => document.getElementById('kv-account').hidden);
  assert.equal(await meCalls(), before + 1, 'one panel load per click');
  // The bar's Sign out runs the ordered sign-out once and never the web logout.
  const reloaded = page.waitForNavigation();
  await page.evaluate(() => document.getElementById('abSignout').click());
  await reloaded;
  await page.waitForFunction(() => Array.isArray(window.__calls));
  await page.close();
  // (The reloaded page has fresh records; the native sign-out was asked in the page before.)
});

test('the app bar\u2019s Sign out under the desktop host is the ordered one only', async () => {
  const page = await openDesktop({ load: { signedIn: true }, api: { '/api/auth/me': { status: 200, body: { user: { email: 'a@b.test' } } } } });
  await page.waitForFunction(() => !document.getElementById('abSignout').hidden);
  await page.evaluate(() => {
    window.__seen = [];
    // Stop the reload so that the page's records stay readable.
    window.__KV_DESKTOP__.signOut = () => {
      window.__seen.push('ordered');
      return Promise.resolve({ signedOut: true });
    };
    document.getElementById('abSignout').addEventListener('click', () => window.__seen.push('page handler'));
  });
  await page.click('#abSignout');
  await page.click('#abSignout');
  assert.deepEqual(await page.evaluate(() => window.__seen), ['ordered', 'ordered']);
  assert.equal((await calls(page, 'api_fetch')).filter((c) => c.req.path === '/api/auth/logout').length, 0);
  await page.close();
});

test('the app bar\u2019s Sign in under the desktop host asks the sign-in script again', async () => {
  const user = { email: 'a@b.test', accountKey: 'acct-12345678', emailVerified: true };
  const page = await openDesktop({ load: { signedIn: true }, api: { '/api/auth/me': { status: 200, body: { user } } } });
  await page.waitForFunction(() => window.__entered.length === 1 && !document.getElementById('abAccount').hidden);
  // The service stops knowing this device: the bar says Sign in, and only that.
  await page.evaluate(() => {
    window.__cfg.api['/api/auth/me'] = { status: 401, body: {} };
    window.dispatchEvent(new Event('focus'));
  });
  await page.waitForFunction(() => !document.getElementById('abSignin').hidden);
  assert.deepEqual(await page.evaluate(() => ['abAccount', 'abSignout'].map((id) => document.getElementById(id).hidden)), [true, true]);
  const loads = (await calls(page, 'auth_load')).length;
  await page.click('#abSignin');
  await page.waitForFunction(() => !!document.getElementById('kv-a-email'), { timeout: 5000 });
  assert.equal((await calls(page, 'auth_load')).length, loads + 1, 'the sign-in script asked again');
  assert.equal(await overlayShown(page), true, 'its form is shown');
  assert.equal(new URL(page.url()).pathname, '/index.html', 'no navigation to /login');
  await page.close();
});

// The account check: each answer's bar, library state and hint; the newest check wins.
test('account bar: answers, the newest check wins, the legal notice returns for a new copy', async () => {
  const user = { email: 'a@b.test', accountKey: 'acct-12345678' };
  // The bar shows one state: [Sign in, Account, Sign out]; an unreachable service signs nobody out.
  const IN = [false, true, true];
  const OUT = [true, false, false];
  const signedIn = { status: 200, body: { user, legal: { revision: 'r1' } } };
  const cases = [
    { name: 'signed in', me: signedIn, bar: IN, lib: 'account', legal: true },
    { name: '401', me: { status: 401, body: {} }, bar: OUT, lib: 'guest' },
    { name: '403', me: { status: 403, body: {} }, bar: OUT, lib: 'guest' },
    { name: 'no user', me: { status: 200, body: { user: null } }, bar: OUT, lib: 'guest' },
    { name: '500 keeps the account', me: { status: 500, body: {} }, bar: IN, lib: 'offline', seeded: true },
    { name: '500 with no account here', me: { status: 500, body: {} }, bar: OUT, lib: 'guest', fresh: true },
    { name: 'a 401 after a signed-in answer', me: signedIn, then: { status: 401, body: {} }, bar: OUT, lib: 'guest' },
    { name: 'a 403 after a signed-in answer', me: signedIn, then: { status: 403, body: {} }, bar: OUT, lib: 'guest' },
    { name: 'offline after a signed-in answer', me: signedIn, then: 'offline', bar: IN, lib: 'account', legal: true },
  ];
  const barNow = (page) => page.evaluate(() => ['abSignin', 'abAccount', 'abSignout'].map((id) => !document.getElementById(id).hidden));
  for (const c of cases) {
    const scripts = { status: 200, body: { scripts: [], cursor: 1, has_more: false } };
    const page = await openDesktop({ args: ['--no-auth'], api: { '/api/auth/me': c.me, '/api/scripts': scripts } });
    if (c.fresh) {
      // Pages of one run share their storage: none of an earlier case's account stays.
      await page.evaluate(() => localStorage.removeItem('sv_lib_active'));
      await page.reload({ waitUntil: 'load' });
    }
    if (c.seeded) {
      await page.evaluate(() => {
        localStorage.setItem('sv_lib_active', JSON.stringify('acct-12345678'));
        localStorage.setItem('kv_dev', 'true');
      });
      await page.reload({ waitUntil: 'load' });
    }
    const checks = () => page.evaluate(() => window.__calls.filter((x) => x.cmd === 'api_fetch' && x.args.req.path === '/api/auth/me').length);
    await page.waitForFunction(() => window.__calls.some((x) => x.cmd === 'api_fetch' && x.args.req.path === '/api/auth/me'));
    if (c.then) {
      // Signed in and synced: the library's state line is hidden.
      await page.waitForFunction(() => !document.getElementById('abAccount').hidden && document.getElementById('libraryState').hidden);
      const before = await checks();
      await page.evaluate((then) => {
        window.__cfg.api['/api/auth/me'] = then;
        window.dispatchEvent(new Event('focus'));
      }, c.then);
      await page.waitForFunction((n) => window.__calls.filter((x) => x.cmd === 'api_fetch' && x.args.req.path === '/api/auth/me').length > n, {}, before);
      // Handled: the bar offers Sign in, or the library says it could not sync.
      await page.waitForFunction(() => !document.getElementById('abSignin').hidden || !document.getElementById('libraryState').hidden, { timeout: 5000 });
    }
    await page.waitForFunction((want) => ['abSignin', 'abAccount', 'abSignout'].map((id) => !document.getElementById(id).hidden).join() === want.join(),
      { timeout: 5000 }, c.bar).catch(() => {}); // the assertion below names the case
    assert.deepEqual(await barNow(page), c.bar, c.name);
    const hint = await page.$eval('#phonePairHint', (e) => e.textContent);
    assert.match(hint, c.bar === IN ? /^You are signed in\./ : /^Sign in on this reading device/, c.name);
    assert.equal(await page.$eval('#legalNotice', (e) => !e.hidden), !!c.legal, c.name);
    if (c.seeded) {
      await page.waitForFunction(() => window.__KV_TEST__ && window.__KV_TEST__.library);
      assert.equal(await page.evaluate(() => window.__KV_TEST__.library.state().libAuth), 'offline', c.name);
    }
    await page.close();
  }

  // Two checks in flight: the later answer (signed out) arrives first, the earlier one (signed in) late.
  const race = await openDesktop({ args: ['--no-auth'], api: { '/api/auth/me': [{ status: 200, body: { user }, delay: 600 }, { status: 401, body: {} }] } });
  await race.evaluate(() => window.dispatchEvent(new Event('focus')));
  await new Promise((r) => setTimeout(r, 900));
  assert.equal(await race.$eval('#abSignin', (e) => e.hidden), false, 'the newer check wins');
  assert.equal(await race.$eval('#abAccount', (e) => e.hidden), true);
  await race.close();

  // Dismissed for revision r1 and copy C: hidden; a new copy id brings it back.
  const legal = await openDesktop({ args: ['--no-auth'], api: { '/api/auth/me': { status: 200, body: { user, legal: { revision: 'r1' } } } } });
  await legal.waitForFunction(() => !document.getElementById('legalNotice').hidden);
  await legal.evaluate(() => document.getElementById('dismissLegalNotice').click()); // under the sign-in form
  await legal.reload({ waitUntil: 'load' });
  await legal.waitForFunction(() => !document.getElementById('abAccount').hidden);
  assert.equal(await legal.$eval('#legalNotice', (e) => e.hidden), true, 'dismissed stays dismissed');
  await legal.evaluate(() => {
    document.getElementById('legalNotice').setAttribute('data-notice-copy', 'terms-2027-01');
    window.dispatchEvent(new Event('focus'));
  });
  await legal.waitForFunction(() => !document.getElementById('legalNotice').hidden);
  await legal.close();
});

test('guest gating in a plain browser: the demo-only preview and its gate', async () => {
  const page = await plain.openPage('/index.html');
  await page.waitForFunction(() => !document.getElementById('guestBanner').hidden, { timeout: 5000 });
  assert.equal(await page.$eval('#abSignin', (e) => e.hidden), false);
  assert.equal(await page.evaluate(() => document.getElementById('kv-auth')), null, 'no sign-in overlay outside the desktop host');
  const gate = async (id, why) => {
    await page.click(id);
    await page.waitForFunction(() => document.getElementById('guestGate').open);
    assert.equal(await page.$eval('#guestGateWhy', (e) => e.textContent), why, id);
    await page.click('#guestGateClose');
    await page.waitForFunction(() => !document.getElementById('guestGate').open);
  };
  await gate('#newBtn', 'Without an account you can try the demo script with Basic voice tracking.');
  await gate('#uploadBtn', 'Without an account you can try the demo script with Basic voice tracking.');
  assert.equal(await page.$eval('#editorModal', (e) => e.classList.contains('open')), false, 'the editor stayed shut');
  // The banner's demo: added, recognised as the demo, and opened in the reader without the gate.
  await page.click('#guestBannerDemo');
  await page.waitForFunction(() => document.getElementById('controlView').classList.contains('active'), { timeout: 5000 });
  assert.equal(await page.$eval('#guestGate', (e) => e.open), false);
  await page.click('#backBtn');
  await page.waitForFunction(() => !document.getElementById('controlView').classList.contains('active'));
  // The demo alone is no script of the visitor's own: the gate does not speak of kept scripts.
  await gate('#newBtn', 'Without an account you can try the demo script with Basic voice tracking.');
  assert.equal(await page.$eval('#guestGateLocal', (e) => e.hidden), true);
  // The test switch turns the preview off.
  await page.evaluate(() => localStorage.setItem('sv_test_guest_open', JSON.stringify('library-suite')));
  await page.reload({ waitUntil: 'load' });
  await page.waitForFunction(() => !document.getElementById('abSignin').hidden);
  assert.equal(await page.$eval('#guestBanner', (e) => e.hidden), true);
  await page.click('#newBtn');
  await page.waitForFunction(() => document.getElementById('editorModal').classList.contains('open'));
  await page.close();
});
