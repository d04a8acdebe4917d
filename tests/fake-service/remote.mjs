// The fake web service's phone-remote pairings ("/api/remote"): a reading device creates a pairing
// with its device key, then posts its status and fetches the phone's commands with the pairing's own
// bearer ("SV-" + host key); the test stands in for the phone and queues commands.
//
//   const remote = remotePairings();         // the service makes one: svc.remote
//   remote.pairings                          // every pairing made: { id, host, controller, expires,
//                                            //   account, statuses, commands, polls, deleted }
//   remote.nextId = 'a/b c'                  // the id of the next pairing (then random ones again)
//   remote.queue(id, 'play')                 // a phone's command; returns its number
//   remote.fault({ status: 404, message: 'Gone.' }, { times: 1, method: 'GET' })
//   remote.fault({ hang: true })             // no answer at all (until close)
//   remote.requests                          // { method, path, authorization }
import crypto from 'node:crypto';

const TTL_MS = 2 * 60 * 60 * 1000;

export function remotePairings({ ttlMs = TTL_MS } = {}) {
  const pairings = [];
  const faults = [];
  const requests = [];
  const held = new Set();
  let seq = 0;
  const state = { nextId: null };

  function send(res, status, payload) {
    res.writeHead(status, { 'content-type': 'application/json; charset=utf-8' });
    res.end(JSON.stringify(payload));
  }

  function takeFault(method) {
    const at = faults.findIndex((f) => !f.method || f.method === method);
    if (at < 0) return null;
    const fault = faults[at];
    fault.times -= 1;
    if (fault.times <= 0) faults.splice(at, 1);
    return fault;
  }

  function create(res, account) {
    if (!account) return send(res, 401, { message: 'Sign in to pair a controller.' });
    const id = state.nextId ?? crypto.randomBytes(8).toString('hex');
    state.nextId = null;
    const pairing = {
      id,
      host: crypto.randomBytes(12).toString('hex'),
      controller: crypto.randomBytes(12).toString('hex'),
      expires: Date.now() + ttlMs,
      account,
      statuses: [],
      commands: [],
      polls: [],
      deleted: false,
    };
    pairings.push(pairing);
    return send(res, 200, { id: pairing.id, host: pairing.host, controller: pairing.controller, expires: pairing.expires });
  }

  function onPairing(req, res, pairing, url, input) {
    if (req.headers.authorization !== `Bearer SV-${pairing.host}`) return send(res, 401, { message: 'This pairing key is not valid.' });
    if (req.method === 'POST') {
      pairing.statuses.push({ at: Date.now(), ...input });
      return send(res, 200, { ok: true });
    }
    if (req.method === 'GET') {
      const after = Number(url.searchParams.get('after') || 0);
      pairing.polls.push(after);
      return send(res, 200, { commands: pairing.commands.filter((c) => c.id > after) });
    }
    if (req.method === 'DELETE') {
      pairing.deleted = true;
      return send(res, 200, { ok: true });
    }
    return send(res, 405, { message: 'method not allowed' });
  }

  return {
    pairings,
    requests,
    get nextId() {
      return state.nextId;
    },
    set nextId(id) {
      state.nextId = id;
    },
    fault(f, { times = 1, method } = {}) {
      faults.push({ ...f, times, method });
    },
    clear() {
      faults.length = 0;
    },
    reset() {
      faults.length = 0;
      pairings.length = 0;
      requests.length = 0;
      state.nextId = null;
    },
    queue(id, command) {
      const pairing = pairings.find((p) => p.id === id && !p.deleted);
      if (!pairing) throw new Error(`no live pairing ${id}`);
      seq += 1;
      pairing.commands.push({ id: seq, command });
      return seq;
    },
    // Answers one request under "/api/remote"; `account` is the caller's account (device key) or null.
    handle(req, res, url, account, input) {
      requests.push({ method: req.method, path: req.url, authorization: req.headers.authorization || null });
      const fault = takeFault(req.method);
      if (fault && fault.hang) {
        held.add(res);
        res.on('close', () => held.delete(res));
        return undefined;
      }
      if (fault) return send(res, fault.status, fault.message === undefined ? {} : { message: fault.message });
      if (url.pathname === '/api/remote') return req.method === 'POST' ? create(res, account) : send(res, 405, { message: 'method not allowed' });
      const raw = url.pathname.slice('/api/remote/'.length);
      let id;
      try {
        id = decodeURIComponent(raw);
      } catch (_) {
        return send(res, 400, { message: 'bad pairing id' });
      }
      // An id sent unencoded would reach here split into path segments.
      const pairing = raw.includes('/') ? null : pairings.find((p) => p.id === id && !p.deleted);
      if (!pairing || pairing.expires <= Date.now()) return send(res, 404, { message: 'This pairing has expired.' });
      return onPairing(req, res, pairing, url, input);
    },
    close() {
      for (const res of held) res.destroy();
      held.clear();
    },
  };
}
