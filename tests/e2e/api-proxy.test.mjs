// The page's fetch of "/api/" paths through the real program to the local web service stand-in.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { startApp } from './harness.mjs';
import { startFakeService, DEFAULT_ACCOUNT } from '../fake-service/service.mjs';

describe('requests to the web service', () => {
  let svc;
  let app;
  let main;
  before(async () => {
    svc = await startFakeService();
    app = await startApp({ env: { KV_API_BASE: svc.base }, keyring: null });
    main = await app.page('main');
  });
  after(async () => {
    if (app) await app.kill();
    if (svc) await svc.close();
  });

  test('a page fetch reaches the service and its answer comes back as a Response', async () => {
    const got = await main.evaluate(async (account) => {
      const headers = { 'content-type': 'application/json', 'x-scrollvane-account': account };
      const body = JSON.stringify({ id: 'c1', name: 'Café', body: '{"rich":null,"text":"Hi"}', words: 1, folder: '', pinned: false, base_revision: 0 });
      const saved = await fetch('/api/scripts', { method: 'post', headers, body });
      const list = await fetch('/api/scripts?full=1&limit=100&since=0', { headers });
      return { saved: saved.status, savedJson: await saved.json(), list: await list.json(), type: list.headers.get('content-type') };
    }, DEFAULT_ACCOUNT);
    assert.equal(got.saved, 200);
    assert.equal(got.savedJson.revision, 1);
    assert.deepEqual(got.list.scripts.map((s) => s.name), ['Café']);
    assert.match(got.type, /^application\/json/);
    const post = svc.log.find((r) => r.method === 'POST');
    assert.equal(post.headers['content-type'], 'application/json');
    assert.equal(post.headers.authorization, undefined, 'no key is held, so none is sent');
    assert.equal(JSON.parse(post.body).name, 'Café');
  });

  test('bodiless, redirected, re-encoded and refused answers', async () => {
    const cases = [
      [{ noContent: true }, (g) => g.status === 204 && g.text === ''],
      [{ redirect: 'http://127.0.0.1:1/elsewhere' }, (g) => g.status === 307 && g.location === 'http://127.0.0.1:1/elsewhere'],
      [{ charset: true, status: 500, message: 'Zoë' }, (g) => g.status === 500 && JSON.parse(g.text).message === 'Zoë'],
    ];
    for (const [fault, check] of cases) {
      svc.fault(fault);
      const before = svc.log.length;
      const got = await main.evaluate(async () => {
        const res = await fetch('/api/scripts?id=c1', { method: 'DELETE' });
        return { status: res.status, text: await res.text(), location: res.headers.get('location') };
      });
      assert.ok(check(got), `${JSON.stringify(fault)} -> ${JSON.stringify(got)}`);
      assert.equal(svc.log.length, before + 1, 'one request, no redirect followed');
    }
    svc.fault({ hangUp: true }, { times: 3 }); // a reused connection that dies is tried once more
    const refused = await main.evaluate(() => fetch('/api/scripts').then(() => 'resolved', (e) => `${e.name}: ${e.message}`));
    assert.match(refused, /^TypeError: Network request failed: \S/);
    svc.clearFaults();
  });
});
