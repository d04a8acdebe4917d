// The workspace page inside the real program: policy, error forwarding, desktop handle.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { startApp, until } from './harness.mjs';

let app;
let main;
before(async () => {
  app = await startApp({ env: { KV_API_BASE: 'http://127.0.0.1:9/api-base' } });
  main = await app.page('main');
});
after(async () => {
  if (app) await app.kill();
});

test('the page loads under its policy without a violation', async () => {
  const messages = [];
  main.on('console', (m) => messages.push(m.text()));
  await main.evaluateOnNewDocument(() => {
    window.__violations = [];
    document.addEventListener('securitypolicyviolation', (e) =>
      window.__violations.push(`${e.violatedDirective} ${e.blockedURI}`));
  });
  await main.reload({ waitUntil: 'load' });
  await main.waitForFunction(() => window.__KV_DESKTOP__ && window.__KV_DESKTOP__.baseUrl !== '');
  const got = await main.evaluate(() => ({
    violations: window.__violations,
    policy: document.querySelector('meta[http-equiv="Content-Security-Policy"]') !== null,
    first: document.head.firstElementChild.getAttribute('http-equiv'),
    fonts: document.fonts.status,
    version: typeof window.KV_VERSION === 'string' ? window.KV_VERSION : null,
  }));
  assert.deepEqual(got.violations, []);
  assert.equal(got.policy, true);
  assert.equal(got.first, 'Content-Security-Policy');
  assert.equal(got.version, '1.5.15');
  assert.deepEqual(messages.filter((m) => /Refused to|Content Security Policy/.test(m)), []);
});

test('the desktop handle knows the web-service base', async () => {
  assert.equal(await main.evaluate(() => window.__KV_DESKTOP__.baseUrl), 'http://127.0.0.1:9/api-base');
});

test('an uncaught error and an unhandled rejection each print one error line', async () => {
  // Errors thrown by code that the debugger injects are muted by the engine ("Script error."), so the
  // uncaught error is delivered as the engine delivers one from the page's own script.
  await main.evaluate(() => {
    window.dispatchEvent(new ErrorEvent('error', {
      message: 'probe-uncaught', filename: location.origin + '/index.html', lineno: 42, error: new Error('probe-uncaught'),
    }));
    // A rejection the page leaves unhandled: a command call that fails, with nobody catching it.
    window.__SHELL__.core.invoke('probe-rejected');
  });
  const uncaught = await app.line((l) => l.startsWith('[webview:error] probe-uncaught'));
  assert.equal(uncaught, '[webview:error] probe-uncaught @ scrollvane://localhost/index.html:42');
  await app.line((l) => l === '[webview:error] unhandled rejection: Command probe-rejected not found');
  assert.equal(app.stdout.filter((l) => l.includes('probe-uncaught')).length, 1);
  assert.equal(app.stdout.filter((l) => l.includes('probe-rejected')).length, 1);
});

test('a policy-refused inline handler does not run, and the policy reports it', async () => {
  const got = await main.evaluate(async () => {
    window.__inlineRan = false;
    window.__violation = null;
    document.addEventListener('securitypolicyviolation', (e) => (window.__violation = { directive: e.effectiveDirective, blocked: e.blockedURI }), { once: true });
    const div = document.createElement('div');
    // An image that certainly fails to load: without the policy its error handler would run, before
    // the listener below, which is registered after it.
    div.innerHTML = '<img src="data:image/png;base64,AAAA" onerror="window.__inlineRan = true">';
    const img = div.firstChild;
    const failed = new Promise((resolve) => img.addEventListener('error', () => resolve(true), { once: true }));
    document.body.appendChild(div);
    const result = { failed: await failed, ran: window.__inlineRan };
    div.remove();
    return result;
  });
  assert.equal(got.failed, true, 'the image failed to load');
  assert.equal(got.ran, false, 'the inline handler did not run');
  // A report that never comes fails the test instead of hanging it.
  const violation = await until(() => main.evaluate(() => window.__violation), 'the policy report');
  assert.deepEqual(violation, { directive: 'script-src-attr', blocked: 'inline' });
});
