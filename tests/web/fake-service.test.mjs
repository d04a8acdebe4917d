// The local stand-in for the web service that the sync tests, the end-to-end tests and the
// benchmark talk to: paged pulls by change sequence, revisions and conflicts, accounts, faults.
import test from 'node:test';
import assert from 'node:assert/strict';
import { startFakeService, DEFAULT_ACCOUNT } from '../fake-service/service.mjs';

async function call(svc, method, path, body, headers = {}) {
  const res = await fetch(svc.base + path, {
    method,
    redirect: 'manual',
    headers: { 'content-type': 'application/json', 'x-scrollvane-account': DEFAULT_ACCOUNT, ...headers },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await res.text();
  return { status: res.status, headers: res.headers, text, json: text ? JSON.parse(text) : null };
}

test('a pull of 250 rows comes in pages of 100, 100 and 50 with their cursors', async (t) => {
  const svc = await startFakeService();
  t.after(() => svc.close());
  for (let i = 0; i < 250; i += 1) svc.put(DEFAULT_ACCOUNT, { id: `s${i}`, name: `S${i}`, body: '{}' });
  let since = 0;
  const sizes = [];
  for (;;) {
    const { json } = await call(svc, 'GET', `/api/scripts?full=1&limit=100&since=${since}`);
    sizes.push([json.scripts.length, json.has_more]);
    assert.ok(json.cursor > since, 'the cursor moves on');
    assert.equal(json.account, DEFAULT_ACCOUNT);
    since = json.cursor;
    if (!json.has_more) break;
  }
  assert.deepEqual(sizes, [[100, true], [100, true], [50, false]]);
  svc.state.legacy = true;
  const legacy = await call(svc, 'GET', '/api/scripts?full=1&limit=100&since=0');
  assert.equal(legacy.json.cursor, undefined);
  assert.equal(legacy.json.scripts.length, 250);
});

test('saves and deletes follow revisions; conflicts carry the service row', async (t) => {
  const svc = await startFakeService();
  t.after(() => svc.close());
  const steps = [
    ['POST', '/api/scripts', { id: 'a', name: 'A', body: 'x', words: 1, folder: '', pinned: false, base_revision: 0 }, 200, { revision: 1 }],
    ['POST', '/api/scripts', { id: 'a', name: 'A2', body: 'y', base_revision: 1 }, 200, { revision: 2 }],
    ['POST', '/api/scripts', { id: 'a', name: 'A3', body: 'z', base_revision: 1 }, 409, { conflict: true }],
    ['POST', '/api/scripts', { id: 'a', name: 'A4', body: 'z', base_revision: 0 }, 409, { conflict: true }],
    ['DELETE', '/api/scripts?id=a&base_revision=1', undefined, 409, { conflict: true }],
    ['DELETE', '/api/scripts?id=a&base_revision=2', undefined, 200, { ok: true }],
    ['DELETE', '/api/scripts?id=a', undefined, 404, {}],
    ['POST', '/api/scripts', { id: 'a', name: 'A5', body: 'z', base_revision: 3 }, 409, { conflict: true, deleted: true }],
  ];
  for (const [method, path, body, status, members] of steps) {
    const got = await call(svc, method, path, body);
    assert.equal(got.status, status, `${method} ${path} ${JSON.stringify(body)}`);
    for (const [k, v] of Object.entries(members)) assert.deepEqual(got.json[k], v, k);
  }
  const conflict = await call(svc, 'POST', '/api/scripts', { id: 'b', name: 'B', body: 'q', base_revision: 0 });
  assert.equal(conflict.status, 200);
  const again = await call(svc, 'POST', '/api/scripts', { id: 'b', name: 'B', body: 'q', base_revision: 0 });
  assert.equal(again.json.script.name, 'B');
  assert.deepEqual(svc.scripts().map((s) => s.id), ['b']);
});

test('accounts by bearer key, the keyless switch and a claimed account that differs', async (t) => {
  const svc = await startFakeService({ keys: { k1: 'acct-1' } });
  t.after(() => svc.close());
  const keyed = await call(svc, 'GET', '/api/scripts?since=0', undefined, { authorization: 'Bearer k1', 'x-scrollvane-account': 'acct-1' });
  assert.equal(keyed.json.account, 'acct-1');
  assert.equal(keyed.json.accountMismatch, undefined);
  const other = await call(svc, 'GET', '/api/scripts?since=0', undefined, { authorization: 'Bearer k1' });
  assert.equal(other.json.accountMismatch, true);
  svc.state.admitKeyless = false;
  assert.equal((await call(svc, 'GET', '/api/scripts?since=0')).status, 401);
});

test('switchable faults, once each, and every request logged', async (t) => {
  const svc = await startFakeService();
  t.after(() => svc.close());
  const table = [
    [{ status: 429, retryAfter: 30 }, (g) => g.status === 429 && g.json.retry_after === 30],
    [{ status: 503 }, (g) => g.status === 503],
    [{ status: 401 }, (g) => g.status === 401],
    [{ status: 403, message: 'confirm your address' }, (g) => g.status === 403 && g.json.message === 'confirm your address'],
    [{ mismatch: true }, (g) => g.json.accountMismatch === true && g.json.account === 'acct-other'],
    [{ redirect: 'http://127.0.0.1:1/x' }, (g) => g.status === 307 && g.headers.get('location') === 'http://127.0.0.1:1/x'],
    [{ noContent: true }, (g) => g.status === 204 && g.text === ''],
    [{ charset: true }, (g) => /windows-1252/.test(g.headers.get('content-type'))],
  ];
  for (const [fault, check] of table) {
    svc.fault(fault);
    assert.ok(check(await call(svc, 'GET', '/api/scripts?since=0')), JSON.stringify(fault));
    assert.equal((await call(svc, 'GET', '/api/scripts?since=0')).status, 200, 'a fault is used once');
  }
  assert.equal(svc.log.length, table.length * 2);
  svc.fault({ stall: true });
  const ctl = new AbortController();
  const head = await fetch(svc.base + '/api/scripts', { signal: ctl.signal });
  assert.equal(head.status, 200, 'the head arrives, the body never ends');
  const body = head.text();
  ctl.abort();
  await assert.rejects(body);
});

test('device login, the session cookie, me, revocation, hand-off and a redirect to a second origin', async (t) => {
  const svc = await startFakeService({ admitKeyless: false, users: { 'a@b.test': { password: 'pw' } }, legalRevision: 'r1' });
  t.after(() => svc.close());
  const wrong = await call(svc, 'POST', '/api/auth/device-login', { email: 'a@b.test', password: 'nope' });
  assert.equal(wrong.status, 401);
  const ok = await call(svc, 'POST', '/api/auth/device-login', { email: 'a@b.test', password: 'pw', installation_id: 'inst-1234' });
  assert.equal(ok.status, 200);
  assert.match(ok.json.key, /^key-/);
  assert.equal(ok.json.emailVerified, true);
  assert.deepEqual(svc.installations, ['inst-1234']);
  const cookie = ok.headers.get('set-cookie').split(';')[0];
  const byCookie = await call(svc, 'GET', '/api/auth/me', undefined, { cookie });
  assert.equal(byCookie.json.user.email, 'a@b.test');
  assert.deepEqual(byCookie.json.legal, { revision: 'r1' });
  const bearer = { authorization: `Bearer ${ok.json.key}` };
  assert.equal((await call(svc, 'GET', '/api/auth/me', undefined, bearer)).json.user.email, 'a@b.test');
  const handoff = await call(svc, 'POST', '/api/auth/handoff', { dest: '/account/settings' }, bearer);
  assert.match(handoff.json.path, /^\/handoff\/[0-9a-f]{32}$/);
  assert.equal(svc.handoffs[0].dest, '/account/settings');
  assert.equal((await call(svc, 'POST', '/api/auth/device-logout', undefined, bearer)).status, 200);
  assert.equal((await call(svc, 'GET', '/api/auth/me', undefined, bearer)).status, 401, 'a revoked key is refused');
  assert.equal((await call(svc, 'POST', '/api/auth/device-logout', undefined, bearer)).status, 401);
  assert.equal((await call(svc, 'POST', '/api/auth/logout', undefined, { cookie })).status, 200);
  assert.equal((await call(svc, 'GET', '/api/auth/me', undefined, { cookie })).status, 401, 'logout ends the cookie session');
  // Sign-up makes an unconfirmed account; a fault can wait for its path.
  assert.equal((await call(svc, 'POST', '/api/auth/signup', { email: 'n@b.test', password: 'p2', consent: false })).status, 400);
  assert.equal((await call(svc, 'POST', '/api/auth/signup', { email: 'n@b.test', password: 'p2', consent: true })).status, 200);
  svc.fault({ redirect: `${svc.elsewhere.base}/grab` }, { path: '/api/auth/device-login' });
  assert.equal((await call(svc, 'GET', '/api/auth/me', undefined, { cookie })).status, 401, 'other paths pass the fault by');
  const moved = await call(svc, 'POST', '/api/auth/device-login', { email: 'n@b.test', password: 'p2' });
  assert.equal(moved.status, 307);
  assert.equal(moved.headers.get('location'), `${svc.elsewhere.base}/grab`);
  const unconfirmed = await call(svc, 'POST', '/api/auth/device-login', { email: 'n@b.test', password: 'p2' });
  assert.equal(unconfirmed.json.emailVerified, false);
  assert.equal(svc.elsewhere.log.length, 0);
  await fetch(`${svc.elsewhere.base}/grab`, { method: 'POST', body: 'x' });
  assert.equal(svc.elsewhere.log[0].body, 'x');
});

test('phone-remote pairings: made with the device key, then used with the pairing key; faults', async (t) => {
  const svc = await startFakeService({ admitKeyless: false, keys: { 'dev-key': DEFAULT_ACCOUNT } });
  t.after(() => svc.close());
  const refused = await call(svc, 'POST', '/api/remote', {});
  assert.equal(refused.status, 401);
  svc.remote.nextId = 'a/b c';
  const made = await call(svc, 'POST', '/api/remote', {}, { authorization: 'Bearer dev-key' });
  assert.equal(made.status, 200);
  const { id, host, controller, expires } = made.json;
  assert.deepEqual([id, typeof host, typeof controller, expires > Date.now()], ['a/b c', 'string', 'string', true]);
  const path = '/api/remote/' + encodeURIComponent(id);
  const as = { authorization: 'Bearer SV-' + host };
  svc.remote.queue(id, 'play');
  svc.remote.queue(id, 'pause');
  const steps = [
    ['POST', path, { active: true }, { authorization: 'Bearer dev-key' }, 401],
    ['POST', path, { active: true }, as, 200],
    ['GET', path + '?after=0', undefined, as, 200, ['play', 'pause']],
    ['GET', path + '?after=1', undefined, as, 200, ['pause']],
    ['GET', '/api/remote/a/b%20c?after=0', undefined, as, 404],
  ];
  for (const [method, p, body, headers, status, commands] of steps) {
    const got = await call(svc, method, p, body, headers);
    assert.equal(got.status, status, `${method} ${p}`);
    if (commands) assert.deepEqual(got.json.commands.map((c) => c.command), commands);
  }
  assert.deepEqual(svc.remote.pairings[0].statuses.map((s) => s.active), [true]);

  svc.remote.fault({ status: 404, message: 'Gone.' }, { method: 'GET' });
  const gone = await call(svc, 'GET', path + '?after=0', undefined, as);
  assert.deepEqual([gone.status, gone.json.message], [404, 'Gone.']);
  svc.remote.fault({ hang: true });
  const hung = await Promise.race([
    call(svc, 'POST', path, {}, as).then(() => 'answered'),
    new Promise((r) => setTimeout(() => r('no answer'), 300)),
  ]);
  assert.equal(hung, 'no answer');
  const ended = await call(svc, 'DELETE', path, undefined, as);
  assert.equal(ended.status, 200);
  assert.equal(svc.remote.pairings[0].deleted, true);
  assert.equal((await call(svc, 'POST', path, {}, as)).status, 404);
});
