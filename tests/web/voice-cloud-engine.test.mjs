// The cloud engine's pure parts: the connection descriptor, refusal remarks, Base64 of samples.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadFragments } from './fragments.mjs';

function load({ url, lat = false, dev = {} }) {
  const tail = `
    const settings = { deepgramUrl: ${JSON.stringify(url)}, proMode: 'thinking' };
    const latStats = { on: ${lat} };
    const store = { get: (k, d) => (k in DEV ? DEV[k] : d) };
    function buildContextVocab() { return ['Acme', 'NASA']; }`;
  return loadFragments('index', ['voice/cloud-engine.js'], ['buildUrl', 'descriptorFor', 'refusalRemark', 'b64FromInt16'], {
    location: { href: 'scrollvane://localhost/index.html' },
    DEV: dev,
  }, tail);
}

test('the descriptor: credentials and vocabulary never in the address; the token as a subprotocol', () => {
  const e = load({ url: ' wss://relay.example/v1/listen?t=old&keyterm=x&key=k&region=eu ' });
  assert.deepEqual(e.buildUrl({ param: 't=' + encodeURIComponent('tok-1_2.3') }), {
    url: 'wss://relay.example/v1/listen?region=eu',
    protocols: ['scrollvane.v1', 'sv-token.tok-1_2.3'],
    config: { type: 'kv_config', keyterms: ['Acme', 'NASA'] },
  });
  assert.equal(load({ url: 'wss://relay.example/x', lat: true }).buildUrl({ param: 't=a' }).url, 'wss://relay.example/x?lat=1');
  const off = load({ url: 'wss://relay.example/x', dev: { kv_dev: true, kv_keyterms_off: true } });
  assert.deepEqual(off.buildUrl({ param: 't=a' }).config.keyterms, []);
  const onlyOne = load({ url: 'wss://relay.example/x', dev: { kv_keyterms_off: true } });
  assert.deepEqual(onlyOne.buildUrl({ param: 't=a' }).config.keyterms, ['Acme', 'NASA']);
  // plain ws only to this machine; a malformed address builds nothing
  assert.equal(load({ url: 'ws://127.0.0.1:4000/v1' }).descriptorFor({ param: 't=a' }).url, 'ws://127.0.0.1:4000/v1');
  for (const url of ['ws://relay.example/v1', 'https://relay.example/', 'wss://[bad', '']) {
    assert.equal(load({ url }).descriptorFor({ param: 't=a' }), null, url);
  }
});

test('the refusal remark: the last parenthesised remark at the end, 1 to 160 characters', () => {
  const e = load({ url: 'wss://r/x' });
  const cases = [
    ['token EXPIRED (two sessions already)', 'two sessions already'],
    ['token expired (a) (b)', 'b'],
    ['token expired (not at the end) really', ''],
    ['token expired ()', ''],
    ['token expired (' + 'x'.repeat(160) + ')', 'x'.repeat(160)],
    ['token expired (' + 'x'.repeat(161) + ')', ''],
    ['token expired', ''],
  ];
  for (const [reason, want] of cases) assert.equal(e.refusalRemark(reason), want, reason);
});

test('Base64 of 16-bit samples, little-endian', () => {
  const e = load({ url: 'wss://r/x' });
  assert.equal(e.b64FromInt16(new Int16Array([1, -1, 256])), Buffer.from([1, 0, 255, 255, 0, 1]).toString('base64'));
  const big = new Int16Array(743).map((_, i) => i * 37);
  assert.equal(e.b64FromInt16(big), Buffer.from(big.buffer).toString('base64'));
  assert.equal(e.b64FromInt16(big).length, 1984);
});
