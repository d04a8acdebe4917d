// Audio for the wire: resampling to 16 kHz, 16-bit conversion, and the capture worklet's block
// protocol (bounded backlog, dropped count, acknowledgements) run outside the audio thread.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import vm from 'node:vm';
import { fileURLToPath } from 'node:url';
import './fixtures/page-globals.mjs';
import { downsampleTo16k, floatToInt16 } from '../../web/index/voice/capture.js';
import { voicePage, settle } from './fixtures/voice-page.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');

const ramp = (n) => Float32Array.from({ length: n }, (_, i) => i);

test('downsampleTo16k', () => {
  const block = ramp(2048);
  assert.equal(downsampleTo16k(block, 16000), block, '16 kHz is returned as it is');

  const cases = [
    // rate, input length, output length, [index, expected value]…
    { rate: 48000, n: 2048, length: 682, at: [[0, 1], [1, 4], [681, 2044]] }, // the mean of three
    // 2.75625 inputs per output: output 0 averages inputs 0 and 1, output 1 inputs 2 to 4
    { rate: 44100, n: 2048, length: 743, at: [[0, 0.5], [1, 3], [742, 2045.5]] },
    { rate: 32000, n: 10, length: 5, at: [[0, 0.5], [4, 8.5]] },
    { rate: 24000, n: 3, length: 2, at: [[0, 0], [1, 1.5]] },
  ];
  for (const c of cases) {
    const out = downsampleTo16k(ramp(c.n), c.rate);
    assert.equal(out.length, c.length, `${c.rate} Hz length`);
    for (const [i, v] of c.at) assert.ok(Math.abs(out[i] - v) < 1e-6, `${c.rate} Hz [${i}] = ${out[i]}, expected ${v}`);
  }
});

test('downsampleTo16k below 16 kHz fills every sample', () => {
  const cases = [
    { rate: 8000, input: [0.5, 0.5, 0.5, 0.5], expected: [0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5] },
    { rate: 8000, input: [0, 1, 0], expected: [0, 0.5, 1, 0.5, 0, 0] },
    { rate: 12000, input: [0, 3, 6], expected: [0, 2.25, 4.5, 6] },
  ];
  for (const c of cases) {
    const out = Array.from(downsampleTo16k(Float32Array.from(c.input), c.rate));
    assert.deepEqual(out.map((v) => Math.round(v * 1e6) / 1e6), c.expected, `${c.rate} Hz`);
  }
  const headset = downsampleTo16k(new Float32Array(256).fill(0.25), 8000);
  assert.equal(headset.length, 512);
  assert.ok(headset.every((v) => v === 0.25), 'no zeros between the samples of an 8 kHz headset');
});

test('floatToInt16', () => {
  const cases = [
    [-1, -32768], [1, 32767], [0, 0], [-2, -32768], [7, 32767], [0.5, 16383], [-0.5, -16384],
    [0.99999, 32766], [-0.00001, 0], [1e-9, 0], [NaN, 0],
  ];
  const out = floatToInt16(Float32Array.from(cases.map(([v]) => v)));
  assert.ok(out instanceof Int16Array);
  assert.deepEqual(Array.from(out), cases.map(([, v]) => v));
});

// ---- The worklet, run with a fake audio thread ----

function loadWorklet({ rate = 48000 } = {}) {
  const clock = { frame: 0 };
  const registered = {};
  class FakeProcessor {
    constructor() {
      this.port = {
        posted: [],
        onmessage: null,
        postMessage(data, transfer) {
          this.posted.push({ data, transfer });
        },
      };
    }
  }
  const context = vm.createContext({
    AudioWorkletProcessor: FakeProcessor,
    registerProcessor: (name, cls) => {
      registered[name] = cls;
    },
    sampleRate: rate,
    Float32Array,
  });
  Object.defineProperty(context, 'currentFrame', { get: () => clock.frame });
  vm.runInContext(fs.readFileSync(path.join(root, 'web/public/audio-capture.js'), 'utf8'), context);
  const make = (processorOptions) => {
    const node = new registered['kv-capture']({ numberOfInputs: 1, numberOfOutputs: 0, processorOptions });
    let value = 0;
    return {
      node,
      posted: node.port.posted,
      // Feeds `count` render quanta of `size` samples, numbered on from the last one.
      feed(count, size = 128) {
        for (let i = 0; i < count; i++) {
          const channel = Float32Array.from({ length: size }, () => value++);
          assert.equal(node.process([[channel]], [], {}), true);
          clock.frame += size;
        }
      },
      ack() {
        node.port.onmessage({ data: 'ack' });
      },
    };
  };
  return { registered, make, clock };
}

test('the worklet: one 2048-sample block in flight, six waiting, the oldest dropped and counted', () => {
  const { registered, make } = loadWorklet();
  assert.deepEqual(Object.keys(registered), ['kv-capture']);
  assert.equal(registered['kv-capture'].name, 'ScrollvaneCapture');
  const w = make({ boundedBacklog: true });

  w.feed(15);
  assert.equal(w.posted.length, 0, 'no block before 2048 samples');
  w.feed(1);
  assert.equal(w.posted.length, 1);
  const first = w.posted[0];
  assert.equal(first.data.samples.length, 2048);
  assert.deepEqual([first.data.samples[0], first.data.samples[2047]], [0, 2047]);
  assert.equal(first.data.capturedAt, 2048 / 48000);
  assert.equal(first.data.dropped, 0);
  assert.ok(first.transfer.length === 1 && first.transfer[0] === first.data.samples.buffer, 'the samples are transferred');

  // The page does not answer: eight more blocks, of which six wait and two are dropped.
  w.feed(16 * 8);
  assert.equal(w.posted.length, 1, 'nothing more until the ack');
  w.ack();
  assert.equal(w.posted.length, 2);
  const next = w.posted[1].data;
  assert.equal(next.dropped, 2);
  assert.equal(next.samples[0], 3 * 2048, 'the oldest blocks went; the third of the eight is next');
  assert.equal(next.capturedAt, (4 * 2048) / 48000);
  for (let i = 0; i < 5; i++) w.ack();
  assert.equal(w.posted.length, 7);
  assert.deepEqual(w.posted.slice(2).map((p) => p.data.dropped), [0, 0, 0, 0, 0]);
  assert.equal(w.posted[6].data.samples[0], 8 * 2048);
  w.ack();
  assert.equal(w.posted.length, 7, 'nothing waits');
  w.feed(16);
  assert.equal(w.posted.length, 8, 'a new block goes out at once when nothing is in flight');
});

test('the worklet: blocks are cut across render quanta of any size', () => {
  const { make } = loadWorklet({ rate: 44100 });
  const w = make({ boundedBacklog: true });
  w.feed(7, 300); // 2100 samples: one block, 52 left over
  assert.equal(w.posted.length, 1);
  assert.equal(w.posted[0].data.capturedAt, 2100 / 44100);
  w.ack();
  w.feed(7, 300); // 4200 samples in all: a second block
  const second = w.posted[1].data.samples;
  assert.ok(second.every((v, i) => v === 2048 + i), 'contiguous across the split piece');
});

test('the worklet without bounded mode posts every block bare; a quantum without a channel is skipped', () => {
  for (const options of [undefined, {}, { boundedBacklog: 'true' }, { boundedBacklog: 1 }]) {
    const { make } = loadWorklet();
    const w = make(options);
    w.feed(16 * 3);
    assert.equal(w.posted.length, 3, JSON.stringify(options));
    assert.ok(w.posted.every((p) => p.data instanceof Float32Array && p.data.length === 2048));
    assert.equal(w.posted[2].data[0], 4096);
  }
  const { make } = loadWorklet();
  const w = make({ boundedBacklog: true });
  assert.equal(w.node.process([[]], [], {}), true);
  assert.equal(w.node.process([], [], {}), true);
  assert.equal(w.posted.length, 0);
});

// ---- The capture graph over a fake audio context ----

function fakeAudio({ state = 'running', resume = 'ok', worklet = true } = {}) {
  const made = { contexts: [], nodes: [], modules: [], loads: [] };
  class FakeNode {
    constructor(kind) {
      this.kind = kind;
      this.connected = [];
      this.disconnected = 0;
      made.nodes.push(this);
    }
    connect(node) {
      this.connected.push(node.kind);
      return node;
    }
    disconnect() {
      this.disconnected += 1;
    }
  }
  class FakeContext {
    constructor() {
      this.state = state;
      this.sampleRate = 48000;
      this.currentTime = 0;
      this.destination = new FakeNode('destination');
      if (worklet) {
        this.audioWorklet = {
          addModule: (url) => {
            made.modules.push(url);
            return new Promise((resolve, reject) => made.loads.push({ resolve, reject }));
          },
        };
      }
      made.contexts.push(this);
    }
    resume() {
      if (resume === 'never') return new Promise(() => {});
      this.state = 'running';
      return Promise.resolve();
    }
    close() {
      this.state = 'closed';
      return Promise.resolve();
    }
    createMediaStreamSource(stream) {
      if (!stream) throw new TypeError('no stream');
      return Object.assign(new FakeNode('source'), { mediaStream: stream });
    }
    createScriptProcessor(size, inputs, outputs) {
      return Object.assign(new FakeNode('processor'), { args: [size, inputs, outputs] });
    }
    createGain() {
      return Object.assign(new FakeNode('gain'), { gain: { value: 1 } });
    }
  }
  class FakeWorkletNode extends FakeNode {
    constructor(ctx, name, options) {
      super('worklet');
      this.name = name;
      this.options = options;
      this.port = {
        posted: [],
        onmessage: null,
        postMessage(message) {
          this.posted.push(message);
        },
      };
    }
  }
  return { made, extra: { AudioContext: FakeContext, AudioWorkletNode: worklet ? FakeWorkletNode : undefined } };
}

async function captureOn(audio, { stream = true, gen } = {}) {
  const p = voicePage({ extra: audio.extra });
  if (stream) p.set('micStream', { getAudioTracks: () => [] });
  const frames = [];
  const pending = p.startAudioCapture((samples, ms) => {
    if (samples === 'throw') throw new Error('engine failed');
    frames.push({ n: samples.length, ms });
  }, gen === 'current' ? p.get('voiceGen') : gen);
  await settle();
  return { p, frames, pending };
}

const HANDLES = ['waCtx', 'waSource', 'waNode', 'waZero'];
const BUSY = 'Voice tracking skipped delayed audio because this device is busy. Keep reading to resync, or click your current word.';

test('the worklet path: installed, records in, acks out, stale audio skipped, one busy notice per 10 s', async () => {
  const audio = fakeAudio();
  const { p, frames, pending } = await captureOn(audio);
  assert.deepEqual(audio.made.modules, ['/audio-capture.js?v=2']);
  audio.made.loads[0].resolve();
  assert.equal(await pending, true);
  const [ctx] = audio.made.contexts;
  const node = p.get('waNode');
  assert.equal(node.name, 'kv-capture');
  assert.deepEqual(node.options, { numberOfInputs: 1, numberOfOutputs: 0, processorOptions: { boundedBacklog: true } });
  assert.deepEqual([p.get('waCtx'), p.get('waSource').connected, p.get('waZero')], [ctx, ['worklet'], null]);

  const send = (capturedAt, dropped = 0, samples = new Float32Array(2048)) => node.port.onmessage({ data: { samples, capturedAt, dropped } });
  ctx.currentTime = 10;
  const steps = [
    // [what, capturedAt, dropped, clock advance (ms), frames delivered, note]
    ['fresh', 9.8, 0, 0, 1, ''],
    ['stale', 9.69, 0, 0, 1, BUSY],
    ['fresh after drops, within 10 s: no second notice', 9.9, 3, 5000, 2, 'reset'],
    ['stale, 10 s later: the notice again', 9.0, 0, 5001, 2, BUSY],
  ];
  let acks = 0;
  for (const [what, at, dropped, advance, delivered, noteText] of steps) {
    p.clock.tick(advance);
    if (noteText === 'reset') p.els.note.textContent = 'reset';
    send(at, dropped);
    acks += 1;
    assert.equal(frames.length, delivered, what);
    assert.equal(p.els.note.textContent, noteText, what);
    assert.deepEqual(node.port.posted.length, acks, `${what}: acknowledged`);
  }
  assert.deepEqual(frames[0], { n: 2048, ms: (2048 / 48000) * 1000 });
  assert.ok(node.port.posted.every((m) => m === 'ack'));
  assert.throws(() => send(10, 0, 'throw'), /engine failed/);
  assert.equal(node.port.posted.length, acks + 1, 'acknowledged also when the engine threw');

  // The graph comes down: nothing is left, and a late record of the old node is not taken.
  p.stopWhisper();
  assert.deepEqual(HANDLES.map((n) => p.get(n)), [null, null, null, null]);
  assert.equal(ctx.state, 'closed');
  assert.equal(node.port.onmessage, null);
  assert.ok(node.disconnected >= 1);
});

test('capture starts that fail leave nothing behind', async () => {
  const FAILED = 'Microphone audio could not start. Press Listen again to retry.';
  const cases = [
    { name: 'a context that never starts', audio: { state: 'suspended', resume: 'never' }, wait: 3000, note: FAILED },
    { name: 'no microphone stream', audio: {}, stream: false, note: FAILED },
    { name: 'the stop comes while the context starts', audio: { state: 'suspended', resume: 'never' }, gen: 'current', stop: true, wait: 3000, note: '' },
    { name: 'the stop comes while the module loads', audio: {}, gen: 'current', stop: 'loading', note: '' },
  ];
  for (const c of cases) {
    const audio = fakeAudio(c.audio);
    const { p, pending } = await captureOn(audio, { stream: c.stream !== false, gen: c.gen });
    if (c.stop === true) p.set('voiceGen', p.get('voiceGen') + 1);
    if (c.wait) {
      p.clock.tick(c.wait - 1);
      await settle();
      assert.equal(audio.made.contexts[0].state !== 'closed', true, `${c.name}: still waiting at 2999 ms`);
      p.clock.tick(1);
    }
    if (c.stop === 'loading') {
      p.set('voiceGen', p.get('voiceGen') + 1);
      audio.made.loads[0].resolve();
    }
    assert.equal(await pending, false, c.name);
    assert.deepEqual(HANDLES.map((n) => p.get(n)), [null, null, null, null], c.name);
    assert.equal(audio.made.contexts[0].state, 'closed', c.name);
    assert.equal(p.els.note.textContent, c.note, c.name);
    assert.deepEqual(p.warnings, [], c.name);
    for (const node of audio.made.nodes.filter((n) => n.kind !== 'destination' && n.connected.length)) {
      assert.ok(node.disconnected >= 1, `${c.name}: ${node.kind} disconnected`);
    }
  }
});

test('the compatibility path: a script processor kept pulled through a silent gain node', async () => {
  const cases = [
    { name: 'the worklet does not load', audio: {}, fail: true, warning: ['[voice] AudioWorklet unavailable; using compatibility capture'] },
    { name: 'no worklet in this web view', audio: { worklet: false }, warning: [] },
  ];
  for (const c of cases) {
    const audio = fakeAudio(c.audio);
    const { p, frames, pending } = await captureOn(audio);
    if (c.fail) audio.made.loads[0].reject(new Error('module failed'));
    assert.equal(await pending, true, c.name);
    assert.deepEqual(p.warnings, c.warning, c.name);
    const node = p.get('waNode');
    const zero = p.get('waZero');
    assert.deepEqual([node.kind, node.args, zero.gain.value], ['processor', [2048, 1, 1], 0], c.name);
    assert.deepEqual([p.get('waSource').connected, node.connected, zero.connected], [['processor'], ['gain'], ['destination']], c.name);
    node.onaudioprocess({ inputBuffer: { getChannelData: () => new Float32Array(2048) } });
    assert.deepEqual(frames, [{ n: 2048, ms: (2048 / 48000) * 1000 }], c.name);
    if (c.fail) {
      const worklet = audio.made.nodes.find((n) => n.kind === 'worklet');
      assert.equal(worklet, undefined, `${c.name}: no worklet node was made`);
    }
  }
});
