// The page's microphone over fake media devices: numbered requests, the saved device and its
// fallback, a device that disappears, the device list and the device choice.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { voicePage, fakeMedia, fakeStream, settle } from './fixtures/voice-page.mjs';

const named = (name) => Object.assign(new Error(name), { name });
const SAVED_GONE = 'The saved microphone is not available — using the system default.';

test('opening: the saved device, its fallback, and no second try after a refusal', async () => {
  const cases = [
    { name: 'system default', saved: '', answers: ['ok'], calls: [{ audio: true }], ok: true, note: '' },
    { name: 'saved device', saved: 'usb-1', answers: ['ok'], calls: [{ audio: { deviceId: { exact: 'usb-1' } } }], ok: true, note: '' },
    { name: 'saved device unplugged', saved: 'usb-1', answers: ['NotFoundError', 'ok'],
      calls: [{ audio: { deviceId: { exact: 'usb-1' } } }, { audio: true }], ok: true, note: SAVED_GONE },
    { name: 'saved device refused', saved: 'usb-1', answers: ['NotAllowedError'],
      calls: [{ audio: { deviceId: { exact: 'usb-1' } } }], ok: false, error: 'NotAllowedError', note: '' },
    { name: 'default refused', saved: '', answers: ['NotReadableError'], calls: [{ audio: true }], ok: false, error: 'NotReadableError', note: '' },
    { name: 'both fail', saved: 'usb-1', answers: ['OverconstrainedError', 'NotReadableError'],
      calls: [{ audio: { deviceId: { exact: 'usb-1' } } }, { audio: true }], ok: false, error: 'NotReadableError', note: '' },
  ];
  for (const c of cases) {
    const media = fakeMedia({ answer: (_, n) => (c.answers[n - 1] === 'ok' ? fakeStream() : Promise.reject(named(c.answers[n - 1]))) });
    const p = voicePage({ media, settings: { micId: c.saved } });
    p.els.micLabel.textContent = 'standby';
    const pending = p.acquireMic();
    assert.equal(p.els.micLabel.textContent, 'requesting mic…', c.name);
    let error = null;
    const stream = await pending.catch((e) => {
      error = e;
    });
    assert.deepEqual(media.calls, c.calls, c.name);
    assert.equal(p.els.micLabel.textContent, 'standby', `${c.name}: the label comes back`);
    assert.equal(p.els.note.textContent, c.note, c.name);
    if (c.ok) {
      assert.equal(p.get('micStream'), stream, c.name);
      assert.equal(p.micOpen(), true, c.name);
    } else {
      assert.equal(error.name, c.error, c.name);
      assert.equal(p.get('micStream'), null, c.name);
    }
  }
});

test('a newer request or a release supersedes a pending one', async () => {
  const grants = [];
  const media = fakeMedia({ answer: () => new Promise((resolve) => grants.push(resolve)) });
  const p = voicePage({ media });
  p.els.micLabel.textContent = 'standby';
  const first = p.acquireMic();
  const second = p.acquireMic();
  await settle();
  const [a, b] = [fakeStream(), fakeStream()];
  grants[1](b);
  grants[0](a);
  await assert.rejects(first, { name: 'AbortError', message: 'microphone request superseded' });
  assert.equal(await second, b);
  assert.equal(p.get('micStream'), b);
  assert.deepEqual([a.track.stopped, b.track.stopped], [true, false]);
  assert.equal(p.els.micLabel.textContent, 'standby', 'the label from before both requests comes back');

  // A newer stream replaces the old one, which stops only then.
  const third = p.acquireMic();
  await settle();
  assert.equal(b.track.stopped, false, 'the old stream stays live while the new one opens');
  const c = fakeStream();
  grants[2](c);
  await third;
  assert.equal(b.track.stopped, true);

  // Released while the prompt is open: the late stream is stopped at once.
  const late = p.acquireMic();
  p.releaseMic();
  assert.equal(c.track.stopped, true);
  assert.equal(p.get('micStream'), null);
  const d = fakeStream();
  await settle();
  grants[3](d);
  await assert.rejects(late, { name: 'AbortError' });
  assert.equal(d.track.stopped, true);
  assert.equal(p.get('micStream'), null);

  // A failure of a superseded request is the superseded error too.
  const failing = voicePage({ media: fakeMedia({ answer: () => Promise.reject(named('NotReadableError')) }) });
  const old = failing.acquireMic();
  failing.releaseMic();
  await assert.rejects(old, { name: 'AbortError' });
});

test('a device that disappears', async () => {
  const cases = [
    { name: 'during a Basic session: only noted', cloud: false, answer: 'ok', calls: 0, note: '', label: 'on air' },
    { name: 'during a cloud session: the system default', cloud: true, answer: 'ok', calls: 1,
      note: 'Your microphone disconnected — switched to the system default.', label: 'on air' },
    { name: 'during a cloud session, nothing opens', cloud: true, answer: 'NotFoundError', calls: 2,
      note: 'Your microphone disconnected. Plug it back in or choose another, then press Listen.', label: 'microphone disconnected' },
  ];
  for (const c of cases) {
    const media = fakeMedia({ answer: () => (c.answer === 'ok' ? fakeStream() : Promise.reject(named(c.answer))) });
    const p = voicePage({ media, settings: { micId: 'usb-1' } });
    const stream = fakeStream();
    p.set('micStream', stream);
    p.get('watchMicTrack')(stream);
    p.set('running', true);
    if (c.cloud) p.set('waNode', {});
    p.els.micSel.value = 'usb-1';
    p.els.micLabel.textContent = 'on air';
    p.els.micState.classList.add('listening');
    stream.track.unplug();
    await settle();
    assert.deepEqual(p.diag[0], { kind: 'mic-ended', d: { running: true, mode: 'voice' } }, c.name);
    assert.equal(media.calls.length, c.calls, c.name);
    if (c.calls) assert.deepEqual(media.calls[0], { audio: { deviceId: { exact: 'usb-1' } } }, `${c.name}: the saved device is tried first`);
    assert.equal(p.els.note.textContent, c.note, c.name);
    assert.equal(p.els.micLabel.textContent, c.label, c.name);
    assert.equal(p.els.micState.classList.contains('listening'), c.label === 'on air', c.name);
    assert.equal(p.settings.micId, 'usb-1', `${c.name}: the saved choice stays`);
    assert.equal(p.micOpen(), c.answer === 'ok' && c.cloud, c.name);
  }
  // A stream that is no longer the page's is ignored.
  const p = voicePage();
  const stale = fakeStream();
  p.get('watchMicTrack')(stale);
  stale.track.unplug();
  assert.deepEqual(p.diag, []);
});

test('the device list', async () => {
  const devices = [
    { kind: 'audioinput', deviceId: 'default', label: 'Default' },
    { kind: 'videoinput', deviceId: 'cam', label: 'Camera' },
    { kind: 'audioinput', deviceId: '', label: 'Hidden' },
    { kind: 'audioinput', deviceId: 'usb-1', label: '' },
  ];
  const cases = [
    { name: 'the saved device is kept', current: '', saved: 'usb-1', value: 'usb-1' },
    { name: 'the shown choice wins', current: 'default', saved: 'usb-1', value: 'default' },
    { name: 'a device that is gone: system default', current: '', saved: 'gone', value: '' },
  ];
  for (const c of cases) {
    const p = voicePage({ media: fakeMedia({ devices }), settings: { micId: c.saved } });
    p.els.micSel.value = c.current;
    await p.populateMics();
    assert.deepEqual(p.els.micSel.options.map((o) => [o.value, o.textContent]),
      [['', 'System default'], ['default', 'Default'], ['usb-1', 'Microphone']], c.name);
    assert.equal(p.els.micSel.value, c.value, c.name);
  }
  const p = voicePage({ media: fakeMedia({ devices }) });
  assert.equal(await p.listDevices('micSel', 'audioinput', 'System default', 'Microphone', '', () => false), false);
  assert.equal(p.els.micSel.options.length, 0, 'a superseded listing changes nothing');
  const camera = await p.listDevices('engineBadge', 'videoinput', 'Off (no camera)', 'Camera', 'cam', () => true);
  assert.equal(camera, true);
  assert.deepEqual(p.els.engineBadge.options.map((o) => o.textContent), ['Off (no camera)', 'Camera']);
  const broken = voicePage();
  broken.media.mediaDevices.enumerateDevices = () => Promise.reject(new Error('no'));
  await broken.populateMics();
});

test('choosing a microphone', async () => {
  const BASIC_NOTE = 'Basic voice recognition listens on the system default microphone. Your choice applies to Orvalyn Pro and recordings.';
  const cases = [
    { name: 'nothing open: remembered only', open: false, calls: 0, note: '' },
    { name: 'an ended stream is not open', open: 'ended', calls: 0, note: '' },
    { name: 'open: switched', open: true, calls: 1, note: '' },
    { name: 'during a Basic session', open: true, basic: true, calls: 1, note: BASIC_NOTE, bad: false },
    { name: 'refused', open: true, answer: 'NotAllowedError', calls: 1,
      note: 'That microphone could not be opened (access blocked) — still using the previous one.', bad: true },
    { name: 'failed', open: true, answer: 'NotReadableError', calls: 2,
      note: 'That microphone could not be opened — still using the previous one.', bad: true },
  ];
  for (const c of cases) {
    const media = fakeMedia({ answer: () => (c.answer ? Promise.reject(named(c.answer)) : fakeStream()) });
    const p = voicePage({ media });
    const old = fakeStream();
    if (c.open === 'ended') old.track.unplug();
    if (c.open) p.set('micStream', old);
    if (c.basic) {
      p.set('running', true);
      p.set('recognition', {});
    }
    p.els.micLabel.textContent = 'on air';
    p.els.micSel.value = 'usb-2';
    await p.onMicChoice();
    await settle();
    assert.equal(p.settings.micId, 'usb-2', c.name);
    assert.equal(JSON.parse(p.storage.map.get('kv_settings')).micId, 'usb-2', `${c.name}: saved`);
    assert.equal(media.calls.length, c.calls, c.name);
    assert.equal(p.els.micLabel.textContent, 'on air', c.name);
    assert.equal(p.els.note.textContent, c.note, c.name);
    if (c.note) assert.equal(p.els.note.classList.contains('bad'), c.bad, c.name);
    if (c.answer) assert.equal(p.get('micStream'), old, `${c.name}: the previous stream stays`);
  }
});

test('a running capture graph follows a new microphone, or the session restarts on it', async () => {
  const log = [];
  const source = (stream) => ({ mediaStream: stream, connect: (n) => log.push(['connect', n.name]), disconnect: () => log.push(['disconnect', stream.name]) });
  const cases = [
    { name: 'rebound', fails: false, restart: false },
    { name: 'rebind fails', fails: true, restart: true },
  ];
  for (const c of cases) {
    log.length = 0;
    const p = voicePage({ settings: { engine: 'browser' } });
    let stops = 0;
    const stopTransport = p.stopTransport;
    p.set('stopTransport', () => {
      stops += 1;
      stopTransport();
    });
    const old = Object.assign(fakeStream(), { name: 'old' });
    p.set('micStream', old);
    p.set('running', true);
    p.set('waCtx', { createMediaStreamSource: (s) => (c.fails ? (() => { throw new Error('no'); })() : source(s)) });
    p.set('waNode', { name: 'node' });
    p.set('waSource', source(old));
    await p.onMicChoice();
    await settle();
    assert.equal(p.diagKinds().includes('mic-rebind-failed'), c.fails, c.name);
    assert.equal(p.diagKinds().includes('mic-restart-session'), c.restart, c.name);
    assert.equal(stops, c.restart ? 1 : 0, c.name);
    if (!c.fails) {
      assert.deepEqual(log, [['connect', 'node'], ['disconnect', 'old']], `${c.name}: connected first, then the old source let go`);
      assert.equal(p.get('waSource').mediaStream, p.get('micStream'));
    } else {
      assert.equal(p.sr.instances.length, 1, `${c.name}: voice started again`);
    }
    assert.equal(old.track.stopped, true, c.name);
  }
});
