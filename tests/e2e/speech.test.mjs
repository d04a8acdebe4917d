// The local speech recogniser in the real program: a private PulseAudio microphone that espeak-ng
// reads into, the page-side SpeechRecognition in the workspace window, the speech probe and the media
// probe.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { startApp, WAIT_MS } from './harness.mjs';
import { startMicrophone } from './microphone.mjs';

const SCRIPT = 'Good evening, and welcome to the harbour report. My name is Veyra Quillane, ' +
  'and tonight the lamp on Marrow Point turns 42.';
const SPOKEN = ('good evening and welcome to the harbour report my name is veyra quillane ' +
  'and tonight the lamp on marrow point turns forty two').split(' ');

// Starts a recogniser in the page with the script's words; its events go to window.__speech.
async function startRecognition(page, { lang = 'en-US', words = SCRIPT.split(' ') } = {}) {
  return page.evaluate(
    (lang, words) => {
      const log = [];
      window.__speech = log;
      window.__SHELL_SPEECH__.setWordSource(() => words);
      const rec = new window.webkitSpeechRecognition();
      rec.continuous = true;
      rec.interimResults = true;
      rec.lang = lang;
      rec.maxAlternatives = 1;
      rec.onstart = () => log.push({ type: 'start' });
      rec.onaudiostart = () => log.push({ type: 'audiostart' });
      rec.onerror = (e) => log.push({ type: 'error', error: e.error });
      rec.onend = () => log.push({ type: 'end' });
      rec.onresult = (e) => {
        const results = [];
        for (let i = 0; i < e.results.length; i++) {
          const r = e.results.item(i);
          results.push({ final: r.isFinal, transcript: r[0].transcript, confidence: r[0].confidence, length: r.length });
        }
        log.push({ type: 'result', index: e.resultIndex, results });
      };
      window.__rec = rec;
      rec.start();
      try {
        rec.start();
        return 'second start did not throw';
      } catch (e) {
        return e.name + ': ' + e.message;
      }
    },
    lang,
    words,
  );
}

const events = (page) => page.evaluate(() => window.__speech.map((e) => e.type + (e.error ? ':' + e.error : '')));
const waitFor = (page, type, timeout = 20000) =>
  page.waitForFunction((type) => window.__speech.some((e) => e.type === type), { timeout }, type);

// The longest run of expected words heard in order, as a share of the expected words.
function inOrder(expected, heard) {
  const prev = new Array(heard.length + 1).fill(0);
  for (const w of expected) {
    let diag = 0;
    for (let j = 1; j <= heard.length; j++) {
      const keep = prev[j];
      prev[j] = w === heard[j - 1] ? diag + 1 : Math.max(prev[j], prev[j - 1]);
      diag = keep;
    }
  }
  return prev[heard.length] / expected.length;
}

describe('the local speech recogniser with a microphone', () => {
  let mic;
  let app;
  let main;
  before(async () => {
    mic = await startMicrophone();
    app = await startApp({ env: { PULSE_SERVER: mic.server } });
    main = await app.page('main');
  });
  after(async () => {
    if (app) await app.kill();
    if (mic) await mic.close();
  });

  test('only the workspace window has the recogniser and its commands', async () => {
    const overlay = await app.page('overlay');
    const inOverlay = await overlay.evaluate(async () => ({
      standard: typeof window.SpeechRecognition,
      prefixed: typeof window.webkitSpeechRecognition,
      start: await window.__SHELL__.core.invoke('plugin:speech|start', { session: 'x', run: 1 }).then(
        () => 'resolved',
        (e) => e,
      ),
    }));
    assert.deepEqual(inOverlay, {
      standard: 'undefined',
      prefixed: 'undefined',
      start: 'Command plugin:speech|start not allowed by ACL',
    });
    const inMain = await main.evaluate(async () => ({
      same: window.SpeechRecognition === window.webkitSpeechRecognition,
      props: (() => {
        const r = new window.SpeechRecognition();
        return [r.continuous, r.interimResults, r.lang, r.maxAlternatives, r.onresult];
      })(),
      badArgs: await window.__SHELL__.core.invoke('plugin:speech|start', { session: 'x', run: 1, words: [1] }).then(
        () => 'resolved',
        (e) => e,
      ),
    }));
    assert.equal(inMain.same, true);
    assert.deepEqual(inMain.props, [false, false, '', 1, null]);
    assert.match(inMain.badArgs, /^invalid args `words` for command `plugin:speech\|start`/);
  });

  test('a script read into the microphone comes back as results, final at the end', async () => {
    const second = await startRecognition(main);
    assert.equal(second, "InvalidStateError: Failed to execute 'start' on 'SpeechRecognition': recognition has already started.");
    await waitFor(main, 'audiostart');
    await mic.say(SCRIPT);
    await main.waitForFunction(
      () => {
        const last = window.__speech.filter((e) => e.type === 'result').pop();
        return last && last.results.length > 0 && last.results.every((r) => r.final) &&
          / (two|forty)$/.test(last.results[last.results.length - 1].transcript);
      },
      { timeout: 20000 },
    );
    await main.evaluate(() => window.__rec.stop());
    await waitFor(main, 'end');
    const log = await main.evaluate(() => window.__speech);
    const types = log.map((e) => e.type);
    assert.deepEqual(types.slice(0, 2), ['start', 'audiostart']);
    assert.equal(types[types.length - 1], 'end');
    assert.equal(types.filter((t) => t === 'end').length, 1);
    const results = log.filter((e) => e.type === 'result');
    assert.ok(results.some((e) => e.results.some((r) => !r.final)), 'interim results arrive before the final ones');
    for (const e of results) {
      assert.ok(e.index >= 0 && e.index < e.results.length, 'resultIndex points into the list');
      for (const r of e.results) {
        assert.equal(r.length, 1);
        assert.equal(typeof r.confidence, 'number');
      }
    }
    const heard = results.pop().results.map((r) => r.transcript).join(' ').split(' ');
    assert.ok(inOrder(SPOKEN, heard) >= 0.7, 'heard: ' + heard.join(' '));
    // Nothing follows the end.
    await new Promise((r) => setTimeout(r, 500));
    assert.equal((await events(main)).length, log.length);
  });

  test('the recogniser reads the microphone in pieces of 50 ms, not a second', async () => {
    await startRecognition(main);
    await waitFor(main, 'audiostart');
    const own = mic.recorders().filter((r) => r.pid === app.child.pid);
    await main.evaluate(() => window.__rec.abort());
    await waitFor(main, 'end');
    assert.equal(own.length, 1, JSON.stringify(mic.recorders()));
    assert.ok(own[0].bufferLatency > 0 && own[0].bufferLatency <= 0.05, `pieces of ${own[0].bufferLatency} s`);
  });

  test('abort ends the run at once with "aborted" and hears nothing more', async () => {
    await startRecognition(main);
    await waitFor(main, 'audiostart');
    await main.evaluate(() => window.__rec.abort());
    await waitFor(main, 'end');
    await mic.say('Good evening.');
    assert.deepEqual(await events(main), ['start', 'audiostart', 'error:aborted', 'end']);
  });

  test('a language the model does not speak ends with language-not-supported', async () => {
    await startRecognition(main, { lang: 'fr-FR' });
    await waitFor(main, 'end');
    assert.deepEqual(await events(main), ['error:language-not-supported', 'end']);
  });
});

test('without an audio input the recogniser reports audio-capture', async () => {
  const app = await startApp({ env: { PULSE_SERVER: 'unix:/nonexistent/pulse' } });
  try {
    const main = await app.page('main');
    await startRecognition(main);
    await waitFor(main, 'end');
    assert.deepEqual(await events(main), ['error:audio-capture', 'end']);
  } finally {
    await app.kill();
  }
});

test('the speech probe records the recogniser\'s events in the probe log', async () => {
  const mic = await startMicrophone();
  const app = await startApp({ args: ['--speech-probe'], env: { PULSE_SERVER: mic.server } });
  try {
    await app.line((l) => l === '[probe] [speechprobe] audio-start', WAIT_MS);
    await mic.say('Good evening, and welcome.');
    await app.line((l) => l.startsWith('[probe] [speechprobe] result') && l.includes('final=true'), WAIT_MS);
    await app.line((l) => l === '[probe] [speechprobe] done', 30000);
    const log = fs.readFileSync(path.join(app.dataDir, 'net.glassorchard.desktop', 'logs', 'probe.log'), 'utf8');
    const lines = log.split('\n').filter(Boolean).map((l) => l.replace(/^\S+ /, ''));
    for (const expected of ['[speechprobe] start', '[speechprobe] audio-start', '[speechprobe] end', '[speechprobe] done'])
      assert.ok(lines.includes(expected), expected + ' in ' + log);
    assert.ok(lines.some((l) => /^\[speechprobe\] result index=\d+ of=\d+ final=true \S/.test(l)), log);
  } finally {
    await app.kill();
    await mic.close();
  }
});

test('the media probe opens the microphone as Listen does and records the tracks or the failure, then the access status', async () => {
  const mic = await startMicrophone();
  try {
    const cases = [
      { server: mic.server, opened: /^mic tracks=1 label=/ },
      { server: 'unix:/nonexistent/pulse', opened: /^mic FAILED NotFoundError: \S/ },
    ];
    for (const c of cases) {
      const app = await startApp({ args: ['--media-probe'], env: { PULSE_SERVER: c.server } });
      try {
        await app.line((l) => l.startsWith('[probe] [probe] tcc-after='), 20000);
        const log = fs.readFileSync(path.join(app.dataDir, 'net.glassorchard.desktop', 'logs', 'probe.log'), 'utf8');
        const lines = log.split('\n').filter(Boolean).map((l) => l.replace(/^\d+ /, ''));
        assert.equal(lines.length, 2, log);
        assert.match(lines[0], /^\[probe\] /);
        assert.match(lines[0].slice('[probe] '.length), c.opened);
        assert.equal(lines[1], '[probe] tcc-after=authorized');
      } finally {
        await app.kill();
      }
    }
  } finally {
    await mic.close();
  }
});
