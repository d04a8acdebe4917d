// The local stand-in for the speech relay that the cloud-voice page and end-to-end tests talk to:
// its timeline is paced by the audio a stream receives, and a stream it drops hears nothing more.
import test from 'node:test';
import assert from 'node:assert/strict';
import WebSocket from 'ws';
import { startFakeRelay } from '../fake-relay/relay.mjs';

// Ten final results, one word each, a tenth of a second of audio apart.
const TIMELINE = Array.from({ length: 10 }, (_, i) => ({ at: (i + 1) / 10, final: true, words: [[`w${i}`, i / 10, i / 10 + 0.05]] }));
const TENTH = Buffer.alloc(3200).toString('base64'); // 0.1 s of 16 kHz 16-bit audio

// Polls until `check` holds; the bound only keeps a broken stand-in from hanging the run.
async function until(check, what) {
  const end = Date.now() + 20000;
  while (!check()) {
    if (Date.now() > end) assert.fail('timed out waiting for ' + what);
    await new Promise((r) => setTimeout(r, 5));
  }
}

// A client stream: the config sent, the words of every "Results" it gets collected.
async function stream(relay) {
  const ws = new WebSocket(relay.url, ['scrollvane.v1', 'sv-token.t']);
  const words = [];
  const starts = [];
  ws.on('message', (data) => {
    const msg = JSON.parse(data);
    if (msg.type !== 'Results') return;
    words.push(msg.channel.alternatives[0].transcript);
    starts.push(msg.start);
  });
  await new Promise((resolve, reject) => {
    ws.once('open', resolve);
    ws.once('error', reject);
  });
  ws.send(JSON.stringify({ type: 'kv_config', keyterms: [] }));
  return { ws, words, starts, conn: () => relay.connections.at(-1) };
}

test('audio reaching a stream the relay drops is heard by nobody; the next stream goes on from there', async (t) => {
  const relay = await startFakeRelay({ timeline: TIMELINE });
  t.after(() => relay.close());
  const one = await stream(relay);
  await until(() => one.conn() && one.conn().admitted, 'admitted');
  for (let i = 0; i < 3; i++) one.ws.send(TENTH);
  await until(() => one.words.length === 3, 'three results');
  relay.dropLive(1011);
  // Sent before this client has seen the close: the relay is closing the stream when they arrive.
  for (let i = 0; i < 4; i++) one.ws.send(TENTH);
  await until(() => one.conn().frames === 7, 'the late audio arrived');
  await until(() => one.conn().closed !== null, 'closed');
  assert.equal(relay.speaker.next, 3, 'nothing was said into the closing stream');
  assert.deepEqual(one.words, ['w0', 'w1', 'w2']);

  const two = await stream(relay);
  await until(() => two.conn().admitted, 'admitted again');
  // Its times count from its own start, with the 0.2 s the first word's audio needs.
  for (let i = 0; i < 4; i++) two.ws.send(TENTH);
  await until(() => two.conn().frames === 4 && two.words.length === 3, 'the next stream speaks');
  assert.deepEqual(two.words, ['w3', 'w4', 'w5']);
  two.ws.close();
});

test('a paused speaker says nothing past its mark; words skipped while no stream listens are lost', async (t) => {
  const relay = await startFakeRelay({ timeline: TIMELINE });
  t.after(() => relay.close());
  relay.holdAt(2);
  const one = await stream(relay);
  await until(() => one.conn() && one.conn().admitted, 'admitted');
  for (let i = 0; i < 5; i++) one.ws.send(TENTH);
  await until(() => one.conn().frames === 5, 'the audio arrived');
  // What the relay sent may still be on its way to this end.
  await until(() => one.words.length >= 2, 'the first two words');
  assert.equal(relay.sentResults(one.conn()), 2, 'held before the third word');
  assert.deepEqual(one.words, ['w0', 'w1']);
  relay.dropLive(1011);
  await until(() => one.conn().closed !== null, 'closed');
  relay.skip(3);
  relay.holdAt(null);

  const two = await stream(relay);
  await until(() => two.conn().admitted, 'admitted again');
  for (let i = 0; i < 4; i++) two.ws.send(TENTH);
  await until(() => two.conn().frames === 4 && two.words.length >= 2, 'the next stream speaks');
  assert.deepEqual(two.words.slice(0, 2), ['w5', 'w6']);
  two.ws.close();
});

test('speak: a burst at the next audio frame, timed from the audio heard so far, then silence', async (t) => {
  const relay = await startFakeRelay({ timeline: TIMELINE });
  t.after(() => relay.close());
  const one = await stream(relay);
  await until(() => one.conn() && one.conn().admitted, 'admitted');
  relay.speak(4);
  one.ws.send(TENTH);
  await until(() => one.words.length === 4, 'the burst');
  for (let i = 0; i < 20; i++) one.ws.send(TENTH);
  await until(() => one.conn().frames === 21, 'more audio');
  assert.deepEqual(one.words, ['w0', 'w1', 'w2', 'w3'], 'silence after the burst');
  assert.equal(relay.sentResults(one.conn()), 4);
  // Said again later: later audio, so its words are new to a page that closed the first ones.
  relay.speak(1);
  one.ws.send(TENTH);
  await until(() => one.words.length === 5, 'the second burst');
  assert.deepEqual([one.words[4], +one.starts[4].toFixed(3)], ['w0', 2.1]);
  assert.deepEqual(one.starts.slice(0, 4), [0, 0.1, 0.2, 0.3]);
  one.ws.close();
});
