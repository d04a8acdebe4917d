// In a plain browser (no desktop shell) the page's own fetch is untouched; the harness forwards its
// "/api/" requests to the local web service stand-in, so page tests can talk to the same service.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { startHarness } from './harness.mjs';
import { startFakeService, DEFAULT_ACCOUNT } from '../fake-service/service.mjs';

let svc;
let h;
before(async () => {
  svc = await startFakeService();
  h = await startHarness({ apiBase: svc.base });
});
after(async () => {
  if (h) await h.close();
  if (svc) await svc.close();
});

test('a page request to /api/ reaches the service and its answer comes back', async () => {
  const page = await h.openPage('/index.html');
  const got = await page.evaluate(async (account) => {
    const headers = { 'content-type': 'application/json', 'x-scrollvane-account': account };
    const body = JSON.stringify({ id: 'p1', name: 'From the page', body: '{}', words: 0, base_revision: 0 });
    const saved = await fetch('/api/scripts', { method: 'POST', headers, body });
    const list = await fetch('/api/scripts?full=1&limit=7&since=0', { headers });
    return { saved: saved.status, names: (await list.json()).scripts.map((s) => s.name) };
  }, DEFAULT_ACCOUNT);
  assert.deepEqual(got, { saved: 200, names: ['From the page'] });
  // The page's own account check and sync may call the service too; these two are the test's.
  assert.equal(svc.log.filter((r) => r.method === 'POST' && String(r.body).includes('From the page')).length, 1);
  assert.equal(svc.log.filter((r) => r.path === '/api/scripts?full=1&limit=7&since=0').length, 1);
});
