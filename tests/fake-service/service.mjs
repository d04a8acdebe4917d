// A stand-in for the product's web service, on 127.0.0.1 at a free port, for tests and benchmarks.
// Scripts live in memory per account; every change takes the next number of one change sequence,
// which is the cursor of paged pulls. Accounts are found by their bearer key; while `admitKeyless`
// is on (until sign-in exists) a call without a key is the default account's.
//
//   const svc = await startFakeService();
//   svc.base                         // "http://127.0.0.1:<port>", for KV_API_BASE
//   startFakeService({ listen: { host, port } })   // another address (port 0: a free one)
//   svc.fault({ status: 503, retryAfter: 30 }, { times: 1 })   // the next call(s) fail this way
//   svc.log                          // every request: { method, path, headers, body }
//   svc.scripts(account)             // the live rows of an account
//   svc.reset()                      // no scripts, faults or log
//   await svc.close()
//
// Accounts: `options.users` ({ email: { password, verified } }) turns on password checks at device
// login (without it every login succeeds). Device login issues a key (`svc.keys`), records the
// installation id it was sent (`svc.installations`) and sets a session cookie; "/api/auth/me" knows the
// caller by bearer key or by that cookie; device logout revokes the bearer key; logout ends the cookie's
// session; hand-off issues a one-time path (`svc.handoffs`); `svc.legal` is the legal revision that
// "/api/auth/me" reports. An account made by sign-up waits for its e-mail to be confirmed unless
// `options.signupVerified` is set. `svc.elsewhere` is a second origin that only records what reaches it (for a
// redirect that must not be followed).
//
// Faults: `status` (with `retryAfter`, `message`), `stall` (the head, then nothing), `drip` (one byte
// every `dripMs`), `mismatch` (the answer names another account), `redirect` (a 307 to `location`),
// `charset` (the body in windows-1252, so declared), `noContent` (204 with no body), `hangUp` (the
// connection closed with no answer). A fault with `path` waits for a request to that path.
// Phone-remote pairings ("/api/remote…", `svc.remote`) and voice tokens have faults of their own.
import http from 'node:http';
import { voiceTokens } from './voice-token.mjs';
import { remotePairings } from './remote.mjs';
import crypto from 'node:crypto';

export const DEFAULT_ACCOUNT = 'acct-default';

function rowOf(script) {
  const { id, deleted, revision, updated_at, name, body, word_count, folder, pinned } = script;
  return { id, deleted, revision, updated_at, name, body, word_count, folder, pinned };
}

export async function startFakeService(options = {}) {
  const accounts = new Map(Object.entries(options.keys || {})); // bearer key -> account key
  const store = new Map(); // account -> Map(id -> script)
  const log = [];
  const faults = [];
  // ---- Voice tokens: their own module (tests/fake-service/voice-token.mjs), `svc.voice` ----
  const voice = voiceTokens(options.voice || {});
  // ---- end of voice tokens ----
  // ---- Phone-remote pairings: their own module (tests/fake-service/remote.mjs), `svc.remote` ----
  const remote = remotePairings(options.remote || {});
  const users = new Map(Object.entries(options.users || {}));
  const sessions = new Map(); // session cookie -> account
  const installations = [];
  const handoffs = [];
  const legal = { revision: options.legalRevision ?? null };
  const state = { seq: 0, clock: Date.parse('2026-01-01T00:00:00Z'), admitKeyless: options.admitKeyless ?? true, legacy: !!options.legacy, truncated: false };

  const scriptsOf = (account) => {
    if (!store.has(account)) store.set(account, new Map());
    return store.get(account);
  };
  const touch = (script) => {
    state.seq += 1;
    state.clock += 1000;
    script.seq = state.seq;
    script.updated_at = new Date(state.clock).toISOString();
  };

  function sessionOf(req) {
    const m = /(?:^|;\s*)sv_session=([^;]+)/.exec(req.headers.cookie || '');
    return m ? m[1] : null;
  }

  function accountOf(req) {
    const auth = req.headers.authorization || '';
    const m = /^Bearer (.+)$/.exec(auth);
    if (m) return accounts.get(m[1]) || null;
    const sid = sessionOf(req);
    if (sid && sessions.has(sid)) return sessions.get(sid);
    return state.admitKeyless ? DEFAULT_ACCOUNT : null;
  }

  function userOf(account) {
    const known = users.get(account);
    return { accountKey: account, email: account.includes('@') ? account : `${account}@example.test`, emailVerified: known ? known.verified !== false : true };
  }

  function deviceLogin(input, res) {
    const email = input && typeof input.email === 'string' ? input.email : '';
    if (users.size) {
      const known = users.get(email);
      if (!known || known.password !== input.password) return [401, { message: 'Invalid email or password' }];
    }
    const account = email || DEFAULT_ACCOUNT;
    const key = `key-${crypto.randomBytes(12).toString('hex')}`;
    accounts.set(key, account);
    installations.push(input && input.installation_id !== undefined ? input.installation_id : null);
    const sid = crypto.randomBytes(8).toString('hex');
    sessions.set(sid, account);
    res.setHeader('set-cookie', `sv_session=${sid}; Path=/; HttpOnly`);
    const user = userOf(account);
    return [200, { key, user, email: user.email, emailVerified: user.emailVerified }];
  }

  function listScripts(account, url) {
    const all = [...scriptsOf(account).values()].sort((a, b) => a.seq - b.seq);
    if (state.legacy) {
      return { scripts: all.filter((s) => !s.deleted).map(rowOf), truncated: state.truncated };
    }
    const since = Number(url.searchParams.get('since') || 0);
    const limit = Math.max(1, Math.min(100, Number(url.searchParams.get('limit') || 100)));
    const after = all.filter((s) => s.seq > since);
    const page = after.slice(0, limit);
    const cursor = page.length ? page[page.length - 1].seq : since;
    return { scripts: page.map(rowOf), cursor, has_more: after.length > limit };
  }

  function save(account, input) {
    const scripts = scriptsOf(account);
    if (!input || typeof input.id !== 'string' || !input.id) return [400, { message: 'id is required' }];
    if (typeof input.body === 'string' && input.body.length > (options.maxBody ?? 2_000_000)) return [413, { message: 'this script is too large' }];
    const existing = scripts.get(input.id);
    if (existing && existing.deleted) return [409, { conflict: true, deleted: true }];
    const base = input.base_revision;
    if (existing) {
      const fresh = base !== undefined ? base === existing.revision : input.base_updated_at === undefined || input.base_updated_at === existing.updated_at;
      if (!fresh) return [409, { conflict: true, script: rowOf(existing) }];
    } else if (base !== undefined && base !== 0) {
      return [409, { conflict: true, deleted: true }];
    }
    const script = existing || { id: input.id, deleted: false, revision: 0 };
    Object.assign(script, {
      name: String(input.name ?? ''),
      body: String(input.body ?? ''),
      word_count: Number(input.words) || 0,
      folder: typeof input.folder === 'string' ? input.folder : '',
      pinned: !!input.pinned,
      revision: script.revision + 1,
    });
    touch(script);
    scripts.set(script.id, script);
    return [200, { id: script.id, revision: script.revision, updated_at: script.updated_at }];
  }

  function remove(account, url) {
    const scripts = scriptsOf(account);
    const existing = scripts.get(url.searchParams.get('id') || '');
    if (!existing || existing.deleted) return [404, { message: 'not found' }];
    const base = url.searchParams.get('base_revision');
    if (base !== null && Number(base) !== existing.revision) return [409, { conflict: true, script: rowOf(existing) }];
    existing.deleted = true;
    existing.revision += 1;
    touch(existing);
    return [200, { ok: true }];
  }

  function route(req, url, account, input, res) {
    const p = url.pathname;
    if (p === '/api/scripts') {
      if (!account) return [401, { message: 'sign in' }];
      if (req.method === 'GET') return [200, listScripts(account, url)];
      if (req.method === 'POST') return save(account, input);
      if (req.method === 'DELETE') return remove(account, url);
      return [405, { message: 'method not allowed' }];
    }
    if (p === '/api/auth/me') return account ? [200, { user: userOf(account), legal }] : [401, { message: 'Not signed in' }];
    if (p === '/api/auth/device-login') return deviceLogin(input, res);
    if (p === '/api/auth/device-logout') {
      const m = /^Bearer (.+)$/.exec(req.headers.authorization || '');
      if (!m || !accounts.has(m[1])) return [401, { message: 'Unknown device' }];
      accounts.delete(m[1]);
      return [200, { ok: true }];
    }
    if (p === '/api/auth/signup') {
      if (!input || typeof input.email !== 'string' || !input.consent) return [400, { message: 'Consent is required' }];
      if (users.has(input.email)) return [409, { message: 'An account with this email already exists' }];
      users.set(input.email, { password: input.password, verified: !!options.signupVerified, name: input.name });
      return [200, { ok: true }];
    }
    if (p === '/api/auth/resend-verification') return account ? [200, { sent: options.mailConfigured ?? true }] : [401, {}];
    if (p === '/api/auth/logout') {
      sessions.delete(sessionOf(req));
      res.setHeader('set-cookie', 'sv_session=; Path=/; Max-Age=0');
      return [200, { ok: true }];
    }
    if (p === '/api/auth/handoff') {
      if (!account) return [401, {}];
      const once = `/handoff/${crypto.randomBytes(16).toString('hex')}`;
      handoffs.push({ account, dest: input && input.dest, path: once });
      return [200, { path: once }];
    }
    return [404, { message: 'no such path' }];
  }

  function answerWith(res, status, payload, fault) {
    let text = JSON.stringify(payload);
    if (fault && fault.noContent) {
      res.writeHead(204);
      res.end();
      return;
    }
    if (fault && fault.stall) {
      res.writeHead(status, { 'content-type': 'application/json', 'content-length': Buffer.byteLength(text) + 10 });
      res.write(text.slice(0, 1));
      return; // never finished
    }
    if (fault && fault.drip) {
      const bytes = Buffer.from(text);
      res.writeHead(status, { 'content-type': 'application/json', 'content-length': bytes.length });
      let i = 0;
      const timer = setInterval(() => {
        if (i >= bytes.length || res.destroyed) {
          clearInterval(timer);
          res.end();
          return;
        }
        res.write(bytes.subarray(i, i + 1));
        i += 1;
      }, fault.dripMs ?? 1500);
      return;
    }
    if (fault && fault.charset) {
      res.writeHead(status, { 'content-type': 'application/json; charset=windows-1252' });
      res.end(Buffer.from(text, 'latin1'));
      return;
    }
    res.writeHead(status, { 'content-type': 'application/json; charset=utf-8' });
    res.end(text);
  }

  const server = http.createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const body = Buffer.concat(chunks).toString('utf8');
      const url = new URL(req.url, 'http://127.0.0.1');
      log.push({ method: req.method, path: req.url, headers: { ...req.headers }, body });
      let input = null;
      try {
        input = body ? JSON.parse(body) : null;
      } catch (_) {
        input = null;
      }
      const account = accountOf(req);
      // ---- Voice tokens answer on their own (their faults are svc.voice.answer) ----
      if (url.pathname === '/api/voice-token') {
        voice.handle(req, res, account);
        return;
      }
      // ---- end of voice tokens ----
      if (url.pathname === '/api/remote' || url.pathname.startsWith('/api/remote/')) {
        remote.handle(req, res, url, account, input);
        return;
      }
      const at = faults.findIndex((f) => !f.path || f.path === url.pathname);
      const fault = at >= 0 ? faults[at] : null;
      if (fault) {
        fault.times -= 1;
        if (fault.times <= 0) faults.splice(at, 1);
      }
      if (fault && fault.hangUp) {
        req.socket.destroy();
        return;
      }
      if (fault && fault.redirect) {
        res.writeHead(307, { location: fault.redirect });
        res.end();
        return;
      }
      const claimed = req.headers['x-scrollvane-account'];
      let [status, payload] = fault && fault.status ? [fault.status, { message: fault.message, retry_after: fault.retryAfter }] : route(req, url, account, input, res);
      payload = { ...payload, account: fault && fault.mismatch ? 'acct-other' : account };
      if (claimed !== undefined && (fault?.mismatch || claimed !== account)) payload.accountMismatch = true;
      answerWith(res, status, payload, fault);
    });
  });
  const listen = { host: '127.0.0.1', port: 0, ...options.listen };
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(listen.port, listen.host, resolve);
  });
  const { port } = server.address();

  const elsewhereLog = [];
  const elsewhereServer = http.createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      elsewhereLog.push({ method: req.method, path: req.url, headers: { ...req.headers }, body: Buffer.concat(chunks).toString('utf8') });
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end(JSON.stringify({ key: 'elsewhere-key' }));
    });
  });
  await new Promise((resolve) => elsewhereServer.listen(0, '127.0.0.1', resolve));

  return {
    base: `http://${listen.host}:${port}`,
    log,
    state,
    keys: accounts,
    voice,
    remote,
    users,
    installations,
    handoffs,
    legal,
    elsewhere: { base: `http://127.0.0.1:${elsewhereServer.address().port}`, log: elsewhereLog },
    fault(f, { times = 1, path } = {}) {
      faults.push({ ...f, times, path: path ?? f.path });
    },
    clearFaults() {
      faults.length = 0;
    },
    // Back to an empty service (the change sequence goes on, so old cursors stay below new rows).
    reset() {
      store.clear();
      faults.length = 0;
      remote.reset();
      log.length = 0;
      state.legacy = !!options.legacy;
      state.truncated = false;
    },
    scripts(account = DEFAULT_ACCOUNT) {
      return [...scriptsOf(account).values()].filter((s) => !s.deleted).map(rowOf);
    },
    // Another device's change: an edit, a create or a delete straight into the store.
    put(account, script) {
      const scripts = scriptsOf(account);
      const s = scripts.get(script.id) || { id: script.id, deleted: false, revision: 0, name: '', body: '', word_count: 0, folder: '', pinned: false };
      Object.assign(s, script, { revision: s.revision + 1 });
      touch(s);
      scripts.set(s.id, s);
      return rowOf(s);
    },
    close() {
      voice.close();
      remote.close();
      server.closeAllConnections();
      elsewhereServer.closeAllConnections();
      return Promise.all([new Promise((resolve) => server.close(resolve)), new Promise((resolve) => elsewhereServer.close(resolve))]);
    },
  };
}
