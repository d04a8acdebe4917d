// The fake web service's voice tokens ("/api/voice-token"): short-lived tokens that the fake relay
// checks, and switchable answers for the failures a page must survive.
//
//   const voice = voiceTokens();      // the service makes one: svc.voice
//   voice.answer('429', { times: 2 }) // the next answers: 'token' (default), '401', '403', '429', '500',
//                                     // 'silent' (no answer at all), 'nonJson', 'noToken', 'badToken'
//                                     // (a token holding "/" and "=")
//   voice.isLive(token)               // minted here and not expired (ttlMs, 120 s by default)
//   voice.minted                      // tokens minted so far, in order
import crypto from 'node:crypto';

export const BAD_TOKEN = 'abc/def+ghi==';

export function voiceTokens({ ttlMs = 120000 } = {}) {
  const live = new Map(); // token -> expiry (ms)
  const queued = [];
  const minted = [];
  const held = new Set(); // silent answers' responses, ended at close
  const requests = [];

  function next() {
    if (!queued.length) return 'token';
    const head = queued[0];
    head.times -= 1;
    if (head.times <= 0) queued.shift();
    return head.mode;
  }

  function send(res, status, body, type = 'application/json; charset=utf-8') {
    res.writeHead(status, { 'content-type': type });
    res.end(body);
  }

  return {
    minted,
    requests,
    answer(mode, { times = 1 } = {}) {
      queued.push({ mode, times });
    },
    clear() {
      queued.length = 0;
    },
    isLive(token) {
      const expiry = live.get(token);
      return expiry !== undefined && expiry > Date.now();
    },
    expire(token) {
      if (live.has(token)) live.set(token, 0);
    },
    // Answers one request; `account` is the caller's account or null.
    handle(req, res, account) {
      const mode = next();
      requests.push({ method: req.method, mode });
      if (req.method !== 'POST') return send(res, 405, JSON.stringify({ message: 'method not allowed' }));
      if (mode === 'silent') {
        held.add(res);
        res.on('close', () => held.delete(res));
        return undefined;
      }
      if (mode === 'nonJson') return send(res, 200, '<html>not json</html>', 'text/html');
      if (mode === 'noToken') return send(res, 200, JSON.stringify({ ok: true }));
      if (/^\d{3}$/.test(mode)) return send(res, Number(mode), JSON.stringify({ message: 'refused ' + mode }));
      if (!account) return send(res, 401, JSON.stringify({ message: 'sign in' }));
      const token = mode === 'badToken' ? BAD_TOKEN : crypto.randomBytes(24).toString('base64url');
      live.set(token, Date.now() + ttlMs);
      minted.push(token);
      return send(res, 200, JSON.stringify({ token, expires_in: Math.round(ttlMs / 1000) }));
    },
    close() {
      for (const res of held) res.destroy();
      held.clear();
    },
  };
}
