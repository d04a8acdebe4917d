// A stand-in for the speech relay on 127.0.0.1: checks the subprotocols and the token, wants the
// "kv_config" frame first, decodes the audio frames (Base64 of 16 kHz 16-bit mono) and plays a
// transcript timeline paced by the audio it received.
//
//   const relay = await startFakeRelay({ isLiveToken: svc.voice.isLive, timeline });
//   relay.url                          // "ws://127.0.0.1:<port>/v1/listen"
//   relay.fault({ kind: 'deny', reason: 'token EXPIRED', retryAfterMs: 90000 }, { times: 1 })
//   relay.connections                  // one record per socket: protocols, token, config, bytes, frames, …
//   relay.dropLive(code)               // closes the open streams (a mid-session drop)
//   relay.speak(count)                 // the first `count` events again, at once, then silence
//   relay.silence()                    // the speaker says nothing more
//   relay.holdAt(n)                    // the speaker stops before event n (null: goes on)
//   relay.skip(count)                  // the next `count` events are said while no stream listens
//   relay.sentResults(conn)            // "Results" messages sent on a connection
//   await relay.close()
//
// A timeline (tests/fixtures/relay/*.json) is a list of events, each sent once the stream's audio
// reaches `at` seconds: {"at", "final", "words": [[word, start, end, confidence?], …], "confidence"?}
// makes a "Results" message; {"at", "message": {…}} sends that message as it is. The speaker goes on
// across connections: a new stream continues the timeline where the previous one stopped, its times
// counted from the new stream's start. Audio that reaches a stream the relay is closing is heard by
// nobody: the speaker's words wait for the next stream. `speak` hands the next audio frame of an
// admitted stream a burst of events, timed from the audio it has heard so far, without waiting for
// their times (a page test that drives a fake clock needs every transcript handled before it moves
// the clock on).
//
// Faults, each taken by one new connection (`times`): `deny` ({code, reason, retryAfterMs}: "kv_denied"
// and a close 4001), `close` ({code, reason}: closed right after the config), `admitThenDrop`
// ({afterMs}: "kv_status", then a close 1011), `upstreamError` ("kv_upstream_error", then a close
// 1011), `relayReconnecting` ("kv_reconnecting" at the first event, "kv_reconnected" after `ms`),
// `noAdmission` (open, never admitted, nothing played), `junk` (binary and non-JSON frames first),
// `silent` (admitted, nothing played).
import { WebSocketServer } from 'ws';

const PROTOCOL = 'scrollvane.v1';
const TOKEN_PREFIX = 'sv-token.';
const BYTES_PER_SECOND = 32000;
const BURST_GAP_S = 0.25;

function resultMessage(ev, shift, n) {
  const words = ev.words.map(([word, start, end, confidence]) => ({
    word: word.toLowerCase().replace(/[^\p{L}\p{N}'-]/gu, ''),
    punctuated_word: word,
    start: +(start - shift).toFixed(3),
    end: +(end - shift).toFixed(3),
    confidence: confidence ?? 0.95,
  }));
  const start = words.length ? words[0].start : 0;
  const end = words.length ? words[words.length - 1].end : 0;
  return {
    type: 'Results',
    is_final: !!ev.final,
    start,
    duration: +(end - start).toFixed(3),
    channel: { alternatives: [{ transcript: ev.words.map((w) => w[0]).join(' '), confidence: ev.confidence ?? 0.95, words }] },
    _kv_latency: { generation: 1, result: n },
  };
}

export async function startFakeRelay({ isLiveToken = () => true, timeline = [], port = 0 } = {}) {
  const faults = [];
  const connections = [];
  // The next timeline event, shared by every connection, and a burst waiting for the next audio frame.
  // `until`: the speaker waits before this event (a paused relay).
  const speaker = { next: 0, burst: null, until: null };
  const wss = new WebSocketServer({
    host: '127.0.0.1',
    port,
    path: '/v1/listen',
    handleProtocols: (protocols) => (protocols.has(PROTOCOL) ? PROTOCOL : false),
  });
  await new Promise((resolve) => wss.once('listening', resolve));

  function takeFault() {
    if (!faults.length) return null;
    const head = faults[0];
    head.times -= 1;
    if (head.times <= 0) faults.shift();
    return head.fault;
  }

  wss.on('connection', (ws, req) => {
    const offered = String(req.headers['sec-websocket-protocol'] || '').split(',').map((s) => s.trim()).filter(Boolean);
    const tokenProto = offered.find((p) => p.startsWith(TOKEN_PREFIX));
    const token = tokenProto ? tokenProto.slice(TOKEN_PREFIX.length) : '';
    const url = new URL(req.url, 'http://127.0.0.1');
    const conn = {
      at: Date.now(), url: req.url, query: Object.fromEntries(url.searchParams), protocols: offered, chosen: ws.protocol, token,
      config: null, configFirst: null, frames: 0, bytes: 0, badFrames: 0, sent: [], closed: null, admitted: false,
      fault: null, ws,
    };
    connections.push(conn);
    const send = (msg) => {
      if (ws.readyState !== ws.OPEN) return;
      conn.sent.push(msg.type);
      ws.send(JSON.stringify(msg));
    };
    const close = (code, reason = '') => {
      if (ws.readyState === ws.OPEN) ws.close(code, reason);
    };
    ws.on('close', (code, reason) => {
      conn.closed = { code, reason: String(reason) };
    });

    if (ws.protocol !== PROTOCOL || !token || !isLiveToken(token)) {
      send({ type: 'kv_denied', code: 4001, reason: token ? 'voice token expired or unknown' : 'no voice token' });
      close(4001, token ? 'token expired' : 'no token');
      return;
    }
    const fault = takeFault();
    conn.fault = fault;
    let base = null; // timeline shift of this stream
    let saidUntil = 0; // stream time after the last burst
    let sentResults = 0;
    let relayBlip = fault && fault.kind === 'relayReconnecting';

    function admit() {
      conn.admitted = true;
      send({ type: 'kv_status' });
      send({ type: 'kv_ready', handshakeMs: 12, prerollMs: 0, droppedMs: 0, colo: 'LOCAL' });
    }

    function onConfig() {
      if (!fault) return admit();
      switch (fault.kind) {
        case 'deny':
          send({ type: 'kv_denied', code: fault.code ?? 4001, reason: fault.reason ?? 'refused', retryAfterMs: fault.retryAfterMs });
          close(4001, String(fault.reason ?? 'refused').slice(0, 100));
          return undefined;
        case 'close':
          close(fault.code ?? 1011, fault.reason ?? '');
          return undefined;
        case 'admitThenDrop':
          admit();
          setTimeout(() => close(1011, 'upstream dropped'), fault.afterMs ?? 50);
          return undefined;
        case 'upstreamError':
          send({ type: 'kv_upstream_error', status: 400, body: 'keyterm budget exceeded' });
          close(1011, 'upstream refused');
          return undefined;
        case 'junk':
          ws.send(Buffer.from([1, 2, 3, 4]));
          ws.send('not json {');
          ws.send(JSON.stringify(['an', 'array']));
          return admit();
        case 'noAdmission':
          return undefined;
        default:
          return admit();
      }
    }

    function play() {
      if (!conn.admitted || (fault && (fault.kind === 'silent' || fault.kind === 'admitThenDrop'))) return;
      const heard = conn.bytes / BYTES_PER_SECOND;
      if (speaker.burst && speaker.burst.length) {
        // Said now: the burst's times start at the audio this stream has heard so far, and after an
        // earlier burst's, so that a page takes none of it for audio it has already closed.
        const burst = speaker.burst;
        speaker.burst = null;
        const from = Math.max(heard, saidUntil);
        const shift = burst[0].at - from;
        saidUntil = from + (burst[burst.length - 1].at - burst[0].at) + BURST_GAP_S;
        for (const ev of burst) {
          if (ev.message) send(ev.message);
          else send(resultMessage(ev, shift, ++sentResults));
        }
        return;
      }
      while (speaker.next < timeline.length && (speaker.until === null || speaker.next < speaker.until)) {
        const ev = timeline[speaker.next];
        if (base === null) base = Math.max(0, ev.at - 0.2);
        if (heard < ev.at - base) break;
        if (relayBlip) {
          relayBlip = false;
          send({ type: 'kv_reconnecting', attempt: 1, retryInMs: 250, cause: 'upstream-closed' });
          setTimeout(() => send({ type: 'kv_reconnected' }), fault.ms ?? 300);
        }
        speaker.next += 1;
        if (ev.message) send(ev.message);
        else send(resultMessage(ev, base, ++sentResults));
      }
    }

    ws.on('message', (data, isBinary) => {
      if (isBinary) {
        conn.badFrames += 1;
        return;
      }
      const text = data.toString('utf8');
      if (conn.config === null) {
        let msg = null;
        try {
          msg = JSON.parse(text);
        } catch (_) {
          msg = null;
        }
        conn.configFirst = !!(msg && msg.type === 'kv_config' && Array.isArray(msg.keyterms));
        if (!conn.configFirst) {
          close(1008, 'kv_config first');
          return;
        }
        conn.config = msg;
        onConfig();
        return;
      }
      if (!/^[A-Za-z0-9+/]*={0,2}$/.test(text) || text.length % 4 !== 0) {
        conn.badFrames += 1;
        return;
      }
      conn.frames += 1;
      conn.bytes += Buffer.from(text, 'base64').length;
      // A stream being closed forwards nothing: what was said meanwhile is lost with it.
      if (ws.readyState === ws.OPEN) play();
    });
  });

  return {
    url: `ws://127.0.0.1:${wss.address().port}/v1/listen`,
    origin: `ws://127.0.0.1:${wss.address().port}`,
    connections,
    speaker,
    fault(f, { times = 1 } = {}) {
      faults.push({ fault: f, times });
    },
    clearFaults() {
      faults.length = 0;
    },
    speak(count = timeline.length) {
      speaker.burst = timeline.slice(0, count);
      speaker.next = timeline.length;
    },
    silence() {
      speaker.burst = null;
      speaker.next = timeline.length;
    },
    holdAt(n) {
      speaker.until = n;
    },
    // Words spoken while the stream is down: nobody hears them, the next stream goes on after them.
    skip(count) {
      speaker.next = Math.min(timeline.length, speaker.next + count);
    },
    sentResults: (conn) => conn.sent.filter((type) => type === 'Results').length,
    open: () => connections.filter((c) => c.ws.readyState === c.ws.OPEN),
    dropLive(code = 1011, reason = 'relay restarted') {
      for (const c of connections) if (c.ws.readyState === c.ws.OPEN) c.ws.close(code, reason);
    },
    close() {
      for (const c of wss.clients) c.terminate();
      return new Promise((resolve) => wss.close(resolve));
    },
  };
}
