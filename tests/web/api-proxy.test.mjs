// The desktop layer's fetch: "/api/" paths go to the native `api_fetch`, everything else to the
// page's own fetch; answers become ordinary Responses, failures a TypeError the page can read.
import test from 'node:test';
import assert from 'node:assert/strict';

// The desktop layer reads the shell bridge when it loads: a stand-in bridge and page fetch, whose
// records and answers each test sets afresh. The native log's lines are what the layer logged.
let answer = null;
let calls = [];
let passed = [];
let logged = [];
globalThis.window = {
  KV_DESKTOP_DEBUG: true,
  __SHELL_INTERNALS__: {
    invoke: async (cmd, args) => {
      if (cmd === 'kv_log') {
        logged.push(args.msg);
        return undefined;
      }
      calls.push({ cmd, args });
      return answer(args.req);
    },
  },
  fetch: (...args) => {
    passed.push(args);
    return Promise.resolve('page fetch');
  },
};
const { startApiProxy } = await import('../../web/desktop/api-proxy.js');
startApiProxy();

function setUp(answerWith) {
  answer = answerWith;
  calls = [];
  passed = [];
  logged = [];
  return { fetch: window.fetch, calls, passed, logged };
}

const ok = () => ({ status: 200, body: '{"a":1}', headers: { 'content-type': 'application/json' } });

test('only root-relative /api/ texts are routed; the rest reach the page fetch as they came', async () => {
  const { fetch, calls, passed } = setUp(ok);
  const request = { url: 'https://service.example/api/scripts', method: 'GET', headers: {} };
  const routes = [
    ['/api/scripts?full=1', true],
    ['api/scripts', false],
    ['https://service.example/api/scripts', false],
    ['/apix', false],
    [request, false],
  ];
  for (const [input, routed] of routes) {
    const before = calls.length;
    const init = { method: 'get' };
    const got = await fetch(input, init);
    assert.equal(calls.length - before, routed ? 1 : 0, String(input));
    if (!routed) {
      assert.equal(got, 'page fetch');
      assert.equal(passed.at(-1)[0], input);
      assert.equal(passed.at(-1)[1], init);
    }
  }
});

test('method, headers and body are carried; nothing else', async () => {
  const { fetch, calls } = setUp(ok);
  const cases = [
    [{ method: 'post', body: '{"x":1}', headers: { 'Content-Type': 'application/json', 'X-A': '1' }, credentials: 'include', mode: 'cors' },
      { method: 'POST', path: '/api/scripts', body: '{"x":1}', headers: { 'content-type': 'application/json', 'x-a': '1' } }],
    [undefined, { method: 'GET', path: '/api/scripts', body: null, headers: {} }],
    [{ method: 'PUT', body: new Blob(['blob text']) }, { method: 'PUT', path: '/api/scripts', body: 'blob text', headers: {} }],
    [{ method: 'POST', body: 42 }, { method: 'POST', path: '/api/scripts', body: '42', headers: {} }],
    [{ headers: [['bad name', 'x']] }, { method: 'GET', path: '/api/scripts', body: null, headers: {} }],
  ];
  for (const [init, req] of cases) {
    await fetch('/api/scripts', init);
    assert.deepEqual(calls.at(-1), { cmd: 'api_fetch', args: { req } });
  }
});

test('answers become Responses, bodiless statuses included', async () => {
  const table = [
    [{ status: 200, body: '{"a":1}', headers: { 'content-type': 'application/json' } }, true, '{"a":1}'],
    [{ status: 404, body: 'missing', headers: {} }, false, 'missing'],
    [{ status: 204, body: '', headers: {} }, true, ''],
    [{ status: 304, body: '', headers: {} }, false, ''],
    [{ status: 303, body: 'moved', headers: { location: '/x' } }, false, 'moved'],
  ];
  for (const [answer, okFlag, text] of table) {
    const { fetch } = setUp(() => answer);
    const res = await fetch('/api/scripts', { method: 'DELETE' });
    assert.equal(res.status, answer.status);
    assert.equal(res.ok, okFlag);
    assert.equal(await res.text(), text);
    for (const [k, v] of Object.entries(answer.headers)) assert.equal(res.headers.get(k), v);
  }
});

test('a refused call, or an answer no Response can carry, rejects with a TypeError and is logged', async () => {
  const refusals = [
    [() => Promise.reject('path must be root-relative'), 'Network request failed: path must be root-relative'],
    [() => ({ status: 99, body: '', headers: {} }), /^Network request failed: /],
  ];
  for (const [answer, message] of refusals) {
    const { fetch, logged } = setUp(answer);
    await assert.rejects(fetch('/api/x'), (e) => e instanceof TypeError && (typeof message === 'string' ? e.message === message : message.test(e.message)));
    assert.match(logged.at(-1), /^api_fetch failed \/api\/x /);
  }
});
