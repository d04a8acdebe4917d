// The cloud engine in the built page (headless Chromium, fake microphone) against the local relay
// and web-service stand-ins: the connection, refusals, reconnecting, keyterm refresh, back-pressure
// and where the token may never appear.
/* global window, document, localStorage */ // code run inside the page by page.evaluate
import { test, before, after, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { startHarness } from './harness.mjs';
import { installPageClock } from './fake-clock.mjs';
import { startFakeService } from '../fake-service/service.mjs';
import { startFakeRelay } from '../fake-relay/relay.mjs';

const FOX = JSON.parse(fs.readFileSync(new URL('../fixtures/relay/fox.json', import.meta.url), 'utf8'));
const NOTICE_VERSION = '2026-10-17-r2';

let svc;
let relay;
let h;
before(async () => {
  svc = await startFakeService();
  relay = await startFakeRelay({ isLiveToken: (t) => svc.voice.isLive(t), timeline: FOX.events });
  process.env.SV_VOICE_ENDPOINT = relay.url + '?keyterm=leak&t=old&region=eu';
  h = await startHarness({ apiBase: svc.base, args: ['--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream'] });
});
after(async () => {
  if (h) await h.close();
  if (relay) await relay.close();
  if (svc) await svc.close();
});
// Every page a test opens is closed after it, also when the test failed: a page left on air would
// answer the next test's relay faults.
const pages = new Set();
afterEach(async () => {
  for (const p of pages) await p.close().catch(() => {});
  pages.clear();
  await waitFor(() => relay.open().length === 0, 'no socket left open');
});
beforeEach(() => {
  relay.clearFaults();
  relay.speaker.next = 0;
  svc.voice.clear();
});

function pageSetup(version) {
  localStorage.setItem('sv_voice_notice', JSON.stringify(version));
  window.__console = [];
  for (const level of ['log', 'warn', 'error', 'info']) {
    const real = console[level].bind(console);
    console[level] = (...args) => {
      window.__console.push(args.map(String).join(' '));
      real(...args);
    };
  }
  // Basic stand-in for the fallback (the desktop shell brings the real one).
  class StandIn {
    start() {
      setTimeout(() => this.onstart && this.onstart({ type: 'start' }), 0);
    }
    stop() {}
    abort() {}
  }
  window.SpeechRecognition = StandIn;
  window.webkitSpeechRecognition = StandIn;
}

async function openCloudPage({ query = '', engine = 'auto', script = FOX.script } = {}) {
  const errors = [];
  const page = await h.openPage('/index.html?kv_dev=1' + query, {
    beforeLoad: async (p) => {
      p.on('pageerror', (e) => errors.push(String(e)));
      await p.evaluateOnNewDocument(pageSetup, NOTICE_VERSION);
    },
  });
  page.errors = errors;
  pages.add(page);
  await page.evaluate((e) => {
    document.getElementById('engineSel').value = e;
    document.getElementById('engineSel').dispatchEvent(new Event('change'));
  }, engine);
  assert.equal(await page.evaluate((s) => window.__KV_TEST__.openScript(s), script), true);
  return page;
}

const status = (page) =>
  page.evaluate(() => ({
    label: document.getElementById('micLabel').textContent,
    note: document.getElementById('note').textContent,
    noteHtml: document.getElementById('note').innerHTML,
    badge: document.getElementById('engineBadge').textContent,
  }));
const cloud = (page) => page.evaluate(() => window.__KV_TEST__.cloud());
const reader = (page) => page.evaluate(() => window.__KV_TEST__.state());
const kinds = (page) => page.evaluate(() => window.__KV_TEST__.log().map((e) => e.kind || e.k || e.type));

async function startVoice(page) {
  await page.evaluate(() => window.__KV_TEST__.startVoice());
}

async function waitFor(fn, what, ms = 15000) {
  const until = Date.now() + ms;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > until) throw new Error('timed out waiting for ' + what);
    await new Promise((r) => setTimeout(r, 50));
  }
}

// Ticks the page's fake clock in steps, letting real events (sockets, requests) run in between.
async function tick(page, ms, step = 250) {
  for (let done = 0; done < ms; done += step) {
    await page.evaluate((s) => window.__clock.tickAsync(s), Math.min(step, ms - done));
    await new Promise((r) => setTimeout(r, 5));
  }
}

test('on air: subprotocols and token, the config first with the keyterms, speech moves the reader to the end', async () => {
  const page = await openCloudPage();
  const connectionsBefore = relay.connections.length;
  await startVoice(page);
  assert.deepEqual(await cloud(page).then((c) => [c.live, c.socket]), [true, 1]);
  const s = await status(page);
  assert.equal(s.label, 'on air · cloud');
  assert.match(s.badge, /Orvalyn Pro/);
  const conn = relay.connections[connectionsBefore];
  assert.equal(conn.chosen, 'scrollvane.v1');
  assert.deepEqual(conn.protocols, ['scrollvane.v1', 'sv-token.' + svc.voice.minted.at(-1)]);
  assert.deepEqual(conn.query, { region: 'eu' }, 'no credential or vocabulary in the address');
  assert.equal(conn.configFirst, true);
  for (const term of ['Silver Meadow', 'Acme Robotics', 'Lisbon', 'Doctor Amara Quist', 'photosynthesis']) {
    assert.ok(conn.config.keyterms.includes(term), term);
  }
  await waitFor(async () => (await reader(page)).spoken >= (await reader(page)).count, 'the last word', 30000);
  const seconds = (Date.now() - conn.at) / 1000;
  const rate = conn.bytes / seconds;
  assert.ok(rate > 24000 && rate < 40000, `about 32,000 bytes of speech a second (${Math.round(rate)})`);
  const stats = await page.evaluate(() => window.__KV_TEST__.proStats());
  assert.ok(stats.results > 10 && stats.confirmedUpdates > 5);
  await page.evaluate(() => window.__KV_TEST__.stopVoice());
  await waitFor(() => relay.open().length === 0, 'the socket closed');
  assert.deepEqual(page.errors, []);
  // the token is in no console line, no storage and no log
  const seen = await page.evaluate(() => JSON.stringify([window.__console, Object.entries(localStorage), window.__KV_TEST__.log()]));
  for (const token of svc.voice.minted) assert.ok(!seen.includes(token), 'token leaked');
  await page.close();
});

test('a final refusal buffered before the engine attached reaches the status line as text', async () => {
  relay.fault({ kind: 'deny', code: 4003, reason: '<b>Voice</b> is off for this account' });
  const page = await openCloudPage();
  await startVoice(page);
  const s = await status(page);
  assert.equal(s.note, '<b>Voice</b> is off for this account Switched to Basic voice recognition.');
  assert.ok(s.noteHtml.includes('&lt;b&gt;'), 'markup shown literally');
  assert.equal(s.badge, 'Basic (on this computer)');
  await page.close();
});

test('token answers that are no token fall back with the credential message', async () => {
  const cases = [
    ['401', /needs a signed-in account/],
    ['403', /Confirm your email/],
    ['429', /Too many voice sessions/],
    ['500', /could not reach the account service/],
    ['nonJson', /could not reach the account service/],
    ['noToken', /could not reach the account service/],
    ['badToken', /could not reach the account service/],
  ];
  for (const [mode, message] of cases) {
    svc.voice.answer(mode);
    const before = relay.connections.length;
    const page = await openCloudPage();
    await startVoice(page);
    const s = await status(page);
    assert.match(s.note, message, mode);
    assert.match(s.note, /Switched to Basic voice recognition\.$/, mode);
    assert.equal(relay.connections.length, before, `${mode}: no socket`);
    assert.deepEqual(page.errors, [], mode);
    await page.close();
  }
});

test('a silent token request falls back within 10 s', async () => {
  svc.voice.answer('silent');
  const page = await openCloudPage();
  await installPageClock(page);
  const asked = svc.voice.requests.length;
  const starting = startVoice(page);
  await waitFor(() => svc.voice.requests.length > asked, 'the token request');
  await tick(page, 9900);
  assert.equal((await status(page)).label, 'connecting…', 'still waiting before the deadline');
  await tick(page, 200);
  await starting;
  assert.match((await status(page)).note, /could not reach the account service/);
  assert.equal((await status(page)).badge, 'Basic (on this computer)');
});

test('a start that wrote no reason does not repeat an older status message', async () => {
  relay.fault({ kind: 'close', code: 1011 });
  const page = await openCloudPage({ engine: 'deepgram' });
  await page.evaluate(() => {
    document.getElementById('note').textContent = 'An older message';
  });
  await startVoice(page);
  assert.equal((await status(page)).note, 'Orvalyn Pro is unavailable. Switched to Basic voice recognition.');
  await page.close();
});

async function onAirPage(options) {
  const page = await openCloudPage(options);
  await startVoice(page);
  assert.equal((await cloud(page)).live, true);
  await installPageClock(page);
  return page;
}

test('"EXPIRED" with retryAfterMs 90000: the next attempt waits 60000 ms', async () => {
  const page = await onAirPage();
  relay.fault({ kind: 'deny', reason: 'token EXPIRED (two sessions already)', retryAfterMs: 90000 });
  const n0 = relay.connections.length;
  relay.dropLive(1011);
  await waitFor(() => relay.connections.length === n0 + 1 && relay.connections[n0].closed, 'the refused attempt');
  await waitFor(async () => (await status(page)).note === 'Voice tracking is reconnecting — keep going, scrolling continues.', 'the note');
  await tick(page, 59000, 1000);
  assert.equal(relay.connections.length, n0 + 1, 'no attempt before 60 s');
  await tick(page, 1500);
  await waitFor(() => relay.connections.length === n0 + 2, 'the attempt after 60 s');
  await waitFor(async () => (await status(page)).label === 'on air · orvalyn pro', 'reconnected');
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('six unadmitted attempts fall back with the six-attempts message', async () => {
  const page = await onAirPage();
  relay.fault({ kind: 'close', code: 1011 }, { times: 20 });
  const n0 = relay.connections.length;
  relay.dropLive(1011);
  await waitFor(async () => {
    await tick(page, 500);
    return /could not reconnect after six attempts/.test((await status(page)).note);
  }, 'the fallback', 30000);
  assert.equal(relay.connections.length - n0, 6);
  assert.match((await status(page)).note, /Switched to Basic voice recognition\.$/);
  assert.equal((await cloud(page)).live, false);
  await page.close();
});

test('a relay that admits and then drops every stream mints a bounded number of tokens', async () => {
  const page = await onAirPage();
  relay.fault({ kind: 'admitThenDrop', afterMs: 30 }, { times: 50 });
  const minted = svc.voice.minted.length;
  relay.dropLive(1011);
  await waitFor(async () => {
    await tick(page, 500);
    return /could not reconnect after six attempts/.test((await status(page)).note);
  }, 'the fallback', 30000);
  assert.equal(svc.voice.minted.length - minted, 6, 'one token per attempt, six attempts');
  await page.close();
});

test('the upstream error is a console warning and the stream is retried within the budget', async () => {
  const page = await onAirPage();
  relay.fault({ kind: 'upstreamError' }, { times: 50 });
  relay.dropLive(1011);
  await waitFor(async () => {
    await tick(page, 500);
    return /could not reconnect after six attempts/.test((await status(page)).note);
  }, 'the fallback', 30000);
  assert.ok((await page.evaluate(() => window.__console)).some((l) => l.startsWith('[voice] upstream refused 400')));
  await page.close();
});

test('binary frames, text that is no JSON and a relay reconnecting do not disturb the session', async () => {
  relay.fault({ kind: 'junk' });
  const page = await openCloudPage();
  await startVoice(page);
  assert.equal((await cloud(page)).live, true);
  await page.close();
  relay.fault({ kind: 'relayReconnecting', ms: 300 });
  const page2 = await openCloudPage();
  await startVoice(page2);
  await waitFor(async () => (await kinds(page2)).includes('pro-relay-reconnected'), 'the relay reconnected');
  const s = await status(page2);
  assert.equal(s.label, 'on air · orvalyn pro');
  assert.deepEqual([page.errors, page2.errors], [[], []]);
  await page2.close();
});

// A script of 1,000 words that the matcher can follow word by word.
function longScript(n) {
  const syl = ['ka', 'lo', 'mi', 'nu', 'pe', 'ra', 'si', 'to', 'vu', 'ze'];
  const out = [];
  for (let i = 0; i < n; i++) out.push(syl[i % 10] + syl[Math.floor(i / 10) % 10] + syl[Math.floor(i / 100) % 10] + 'n');
  // two names: one near the start, one far into the script
  out[10] = 'Quintara';
  out[900] = 'Zebulon';
  return out.join(' ');
}

// The relay plays its timeline again: each handled transcript runs the refresh check.
async function moreTranscripts(page) {
  const before = (await page.evaluate(() => window.__KV_TEST__.proStats())).results;
  relay.speaker.next = 0;
  await waitFor(async () => (await page.evaluate(() => window.__KV_TEST__.proStats())).results > before + 10, 'more transcripts');
}

async function readTo(page, script, to) {
  const list = script.split(' ');
  for (let i = (await reader(page)).idx; i < to; i += 6) {
    await page.evaluate((w) => window.__KV_TEST__.advance(w), list.slice(i, i + 6).join(' '));
  }
}

test('keyterm refresh after 800 words and 30 s: a replacement that drops within 4 s reverts; the next one switches', async () => {
  const script = longScript(1000);
  const page = await onAirPage({ script });
  const first = relay.open()[0];
  await readTo(page, script, 850);
  assert.ok((await reader(page)).idx >= 820);
  // far enough, but the stream opened less than 30 s ago: no refresh
  const asked = svc.voice.requests.length;
  await tick(page, 10000, 1000);
  await moreTranscripts(page);
  assert.equal(svc.voice.requests.length, asked, 'no token requested before 30 s');
  relay.fault({ kind: 'admitThenDrop', afterMs: 100 });
  await tick(page, 21000, 1000);
  relay.speaker.next = 0; // more transcripts: each handled one runs the refresh check
  await waitFor(async () => ((await page.evaluate(() => window.__KV_TEST__.proStats())).refreshReverted || 0) === 1, 'reverted');
  assert.equal(first.ws.readyState, 1, 'the first stream stayed open');
  assert.deepEqual(await cloud(page).then((c) => [c.live, c.socket, c.sidecars]), [true, 1, 0]);
  const framesBefore = first.frames;
  await waitFor(() => first.frames > framesBefore, 'audio on the first stream again');

  await tick(page, 31000, 1000);
  relay.speaker.next = 0;
  const n0 = relay.connections.length;
  await waitFor(async () => (await page.evaluate(() => window.__KV_TEST__.proStats())).rotations === 2, 'switched');
  const replacement = relay.connections[n0];
  assert.equal(replacement.admitted, true);
  assert.equal((await cloud(page)).sidecars, 1, 'the old stream in its grace');
  const atSwitch = first.frames;
  await waitFor(() => replacement.frames > 5, 'audio on the replacement');
  assert.ok(first.frames - atSwitch <= 1, 'the old stream gets no audio after the switch');
  await tick(page, 4100);
  await waitFor(() => first.closed, 'the old stream closed after its grace');
  assert.equal((await cloud(page)).sidecars, 0);
  assert.equal(first.config.keyterms[0], 'Quintara');
  assert.equal(replacement.config.keyterms[0], 'Zebulon', 'the keyterms are built around the new position');
  await page.close();
});

test('a token request answered 429 during a refresh counts no failure; the next refresh waits 5 minutes', async () => {
  const script = longScript(1000);
  const page = await onAirPage({ script });
  await readTo(page, script, 850);
  const more = () => moreTranscripts(page);
  svc.voice.answer('429');
  const asked = svc.voice.requests.length;
  await tick(page, 31000, 1000);
  await more();
  await waitFor(async () => (await page.evaluate(() => window.__KV_TEST__.log())).some((e) => e.kind === 'pro-rotate-rejected'), 'rejected');
  assert.equal(svc.voice.requests.length, asked + 1);
  const stats = await page.evaluate(() => window.__KV_TEST__.proStats());
  assert.equal(stats.refreshRejected, undefined, 'a rate limit is no failure');
  await tick(page, 240000, 5000);
  await more();
  assert.equal(svc.voice.requests.length, asked + 1, 'nothing before 5 minutes');
  await tick(page, 61000, 5000);
  await more();
  await waitFor(() => svc.voice.requests.length === asked + 2, 'the refresh after 5 minutes');
  await waitFor(async () => (await page.evaluate(() => window.__KV_TEST__.proStats())).rotations === 1, 'switched');
});

test('a stop during a refresh leaves nothing open, and nothing fires afterwards', async () => {
  const script = longScript(1000);
  const page = await onAirPage({ script });
  await readTo(page, script, 850);
  relay.fault({ kind: 'noAdmission' });
  const n0 = relay.connections.length;
  await tick(page, 31000, 1000);
  relay.speaker.next = 0;
  await waitFor(async () => relay.connections.length === n0 + 1 && (await cloud(page)).sidecars === 1, 'the replacement waits');
  await page.evaluate(() => window.__KV_TEST__.stopVoice());
  await waitFor(() => relay.open().length === 0, 'every socket closed');
  await tick(page, 10000, 1000);
  assert.deepEqual(await cloud(page).then((c) => [c.live, c.socket, c.sidecars]), [false, null, 0]);
  assert.equal(relay.connections.length, n0 + 1);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('back-pressure: frames are dropped over 24,000 queued bytes, and after 2 s the socket is replaced', async () => {
  const page = await h.openPage('/index.html?kv_dev=1', {
    beforeLoad: async (p) => {
      await p.evaluateOnNewDocument(pageSetup, NOTICE_VERSION);
      await p.evaluateOnNewDocument(() => {
        // Loopback never queues: this socket reports the queue the test sets.
        const Real = window.WebSocket;
        window.__queued = 0;
        class Slow extends Real {
          get bufferedAmount() {
            return window.__queued || super.bufferedAmount;
          }
        }
        window.WebSocket = Slow;
      });
    },
  });
  pages.add(page);
  await page.evaluate((s) => window.__KV_TEST__.openScript(s), FOX.script);
  await startVoice(page);
  await installPageClock(page);
  const live = relay.open()[0];
  await page.evaluate(() => {
    window.__queued = 23000;
  });
  await waitFor(async () => (await status(page)).note.startsWith('Voice tracking skipped audio because the connection is slow.'), 'the warning');
  const frames = live.frames;
  await new Promise((r) => setTimeout(r, 300));
  assert.ok(live.frames - frames <= 1, 'dropped frames are not sent');
  const n0 = relay.connections.length;
  await tick(page, 2100);
  // the next frame still finds the queue full: the socket is given up
  await waitFor(() => live.closed, 'the congested socket closed');
  await page.evaluate(() => {
    window.__queued = 0;
  });
  assert.deepEqual(live.closed, { code: 1000, reason: 'network backlog' });
  await waitFor(() => relay.connections.length > n0 && relay.open().length === 1, 'a new socket');
  const stats = await page.evaluate(() => window.__KV_TEST__.proStats());
  assert.equal(stats.backpressureReconnects, 1);
  assert.ok(stats.backpressureDrops > 1);
  await page.close();
});
