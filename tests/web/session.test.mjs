// Session controls: the Go button and its countdown, the one stop, modes, Restart, Back and the
// teardown; automatic and timed scrolling; the Time / WPM / Left readout. Page timers run on a
// manual clock and reader frames are run by the test.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { sessionPage } from './fixtures/session-page.mjs';
import { settle } from './fixtures/voice-page.mjs';

const DASH = '\u2014';
const ends = (p) => p.events.filter((e) => e === 'kv-session-end').length;

test('the countdown shows n, n-1 … 1 a second each and starts after exactly n seconds', async () => {
  const p = sessionPage({ settings: { cueSecs: 3 } });
  p.setMode('auto');
  await p.onGoClick();
  const seen = [];
  const look = () => seen.push([p.reader.cd.style.display, p.reader.cd.textContent, p.els.goBtn.textContent, p.get('running')]);
  look();
  p.clock.tick(999);
  look();
  p.clock.tick(1);
  look();
  p.clock.tick(1000);
  look();
  p.clock.tick(999);
  look();
  p.clock.tick(1);
  look();
  assert.deepEqual(seen, [
    ['flex', '3', 'Cancel countdown', false],
    ['flex', '3', 'Cancel countdown', false],
    ['flex', '2', 'Cancel countdown', false],
    ['flex', '1', 'Cancel countdown', false],
    ['flex', '1', 'Cancel countdown', false],
    ['none', '', 'Pause', true],
  ]);
  assert.equal(p.get('cuePending'), false);
});

test('a countdown cancelled at 1.5 s never starts', async () => {
  for (const m of ['auto', 'voice']) {
    const p = sessionPage({ settings: { cueSecs: 3, engine: 'browser' } });
    p.setMode(m);
    await p.onGoClick();
    p.clock.tick(1500);
    const before = ends(p);
    await p.onGoClick();
    assert.deepEqual([p.reader.cd.style.display, p.els.goBtn.textContent, p.get('cuePending')], ['none', m === 'auto' ? 'Play' : 'Listen', false], m);
    assert.equal(ends(p), before + 1, `${m}: the stop announces the end of the session`);
    p.clock.tick(10000);
    await settle();
    assert.equal(p.get('running'), false, `${m}: no later tick starts it`);
    assert.equal(p.sr.instances.length, 0, `${m}: no recogniser`);
    assert.deepEqual(p.events.filter((e) => e === 'kv-session-start'), [], m);
  }
});

test('Go without a reader starts nothing; Go without a countdown starts at once', async () => {
  const none = sessionPage({ reader: null, settings: { engine: 'browser' } });
  for (const m of ['voice', 'auto']) {
    none.setMode(m);
    await none.onGoClick();
    await settle();
    assert.equal(none.get('running'), false, m);
  }
  assert.deepEqual([none.media.calls.length, none.sr.instances.length], [0, 0], 'the microphone stays closed');

  const p = sessionPage();
  p.setMode('auto');
  await p.onGoClick();
  assert.deepEqual([p.get('running'), p.els.goBtn.textContent, p.els.micLabel.textContent, p.els.micState.classList.contains('listening')],
    [true, 'Pause', 'rolling', true]);
  assert.deepEqual(p.events, ['kv-session-end', 'kv-session-end', 'kv-session-start'], 'the mode change stopped twice, then the start');
});

test('every stop announces the end of the session, also when nothing ran', async () => {
  const stops = [
    ['stopTransport while idle', (p) => p.stopTransport()],
    ['Go while running', async (p) => p.onGoClick()],
    ['a mode change', (p) => p.setMode('off')],
    ['Back', (p) => p.onBackClick()],
    ['teardown', (p) => p.teardownSession(1000)],
  ];
  for (const [name, stop] of stops) {
    const p = sessionPage();
    p.setMode('auto');
    if (name !== 'stopTransport while idle') await p.onGoClick();
    const before = ends(p);
    await stop(p);
    assert.ok(ends(p) > before, name);
    assert.equal(p.get('running'), false, name);
    assert.equal(p.reader.pendingFrames(), 0, `${name}: no frame left`);
  }
});

test('modes: the idle label of each, Manual disables Go, a mode change stops a session', async () => {
  const p = sessionPage();
  const labels = [];
  for (const m of ['auto', 'off', 'voice']) {
    p.setMode(m);
    labels.push([m, p.els.goBtn.textContent, p.els.goBtn.disabled]);
  }
  assert.deepEqual(labels, [['auto', 'Play', false], ['off', 'Manual', true], ['voice', 'Listen', false]]);
  p.setMode('auto');
  await p.onGoClick();
  p.clock.tick(70000);
  p.setMode('voice');
  assert.deepEqual([p.get('running'), p.els.goBtn.textContent, p.get('activeMs')], [false, 'Listen', 70000]);
  p.setMode('bogus');
  assert.equal(p.get('mode'), 'voice', 'an unknown mode is ignored');
});

test('Restart keeps a session running and sets the reader and the clock back', async () => {
  const p = sessionPage();
  p.setMode('auto');
  await p.onGoClick();
  p.reader.scroll.scrollTop = 900;
  p.clock.tick(42000);
  p.restartReading();
  p.tickStats();
  assert.deepEqual([p.get('running'), p.reader.scroll.scrollTop, p.stats()[0], p.get('activeMs')], [true, 0, '00:00', 0]);
  assert.deepEqual(p.seen.filter((c) => c[0] === 'setCurrent'), [['setCurrent', 0]]);
  assert.equal(p.get('suppressReanchorUntil'), p.clock.now() + 900);
});

test('nudge: most of a screen either way, the follower and the scroll held 900 ms', () => {
  const p = sessionPage({ reader: { height: 500, content: 5000 } });
  p.reader.scroll.scrollTop = 1000;
  p.nudge(1);
  p.nudge(-1);
  assert.deepEqual(p.reader.scroll.smooth, [{ top: 400, behavior: 'smooth' }, { top: -400, behavior: 'smooth' }]);
  assert.equal(p.get('followPausedUntil'), p.clock.now() + 900);
  const none = sessionPage({ reader: null });
  none.nudge(1);
  assert.deepEqual(none.reader.scroll.smooth, []);
});

test('Open prompter and Back', () => {
  const p = sessionPage({ reader: null });
  p.onStartClick();
  assert.deepEqual(p.seen, [], 'nothing selected: nothing happens');
  p.set('selectedId', 7);
  p.reader.canOpen = false;
  p.onStartClick();
  assert.deepEqual([p.els.libraryView.hidden, p.els.controlView.classList.contains('active')], [false, false], 'the library stays');
  p.reader.canOpen = true;
  p.onStartClick();
  assert.deepEqual([p.els.libraryView.hidden, p.els.controlView.classList.contains('active')], [true, true]);
  assert.deepEqual(p.seen.slice(-2), [['openPrompterWindow'], ['buildScript', 'Talk']]);

  const calls = [];
  let phase = 'recording';
  const q = sessionPage({ hooks: { recordingPhase: () => phase, stopCamera: () => calls.push('camera'), setInspector: (o) => calls.push(['inspector', o]), renderLibrary: () => calls.push('library') } });
  q.setMode('auto');
  q.onGoClick();
  q.onBackClick();
  assert.deepEqual([q.els.note.textContent, q.els.note.classList.contains('bad'), q.get('running'), q.reader.open, calls],
    ['Stop and save your recording before leaving the reader.', true, true, true, []], 'refused while recording');
  phase = 'idle';
  q.set('detachedReader', true);
  q.onBackClick();
  assert.deepEqual(calls, ['camera', ['inspector', false], 'library']);
  assert.deepEqual(q.seen.slice(-2), [['saveGeom'], ['closeReader']]);
  assert.deepEqual([q.get('running'), q.els.controlView.classList.contains('active'), q.els.libraryView.hidden, q.get('detachedReader')], [false, false, false, false]);
  assert.equal(q.events[q.events.length - 1], 'kv-library-open');
});

test('teardown: a take is stopped and awaited up to the bound; the camera stays on while it saves', async () => {
  const cases = [
    { name: 'no take', phase: 'idle', saveMs: 0, error: '', want: { recordingSaved: true, recordingError: '' }, at: 0, camera: true },
    { name: 'a 2 s save that failed', phase: 'recording', saveMs: 2000, error: 'The disk is full.', want: { recordingSaved: true, recordingError: 'The disk is full.' }, at: 2000, camera: true },
    { name: 'a 10 s save', phase: 'recording', saveMs: 10000, error: 'late', want: { recordingSaved: false, recordingError: '' }, at: 4500, camera: false },
  ];
  for (const c of cases) {
    const calls = [];
    let phase = c.phase;
    let stoppedAt = null;
    const p = sessionPage({
      hooks: {
        cancelLibraryImport: () => calls.push('cancelLibraryImport'),
        endRemote: () => {
          calls.push('endRemote');
          return Promise.reject(new Error('pairing gone'));
        },
        closeRecordSetup: () => calls.push('closeRecordSetup'),
        recordingPhase: () => (stoppedAt !== null && p.clock.now() - stoppedAt >= c.saveMs ? 'idle' : phase),
        stopRecording: () => {
          calls.push('stopRecording');
          phase = 'saving';
          stoppedAt = p.clock.now();
        },
        recordingError: () => c.error,
        stopCamera: () => calls.push('stopCamera'),
        endBridgePreview: () => {
          calls.push('endBridgePreview');
          throw new Error('no bridge');
        },
      },
    });
    const t0 = p.clock.now();
    let result = null;
    p.teardownSession(4500).then((r) => (result = r));
    for (let i = 0; i < 120 && result === null; i++) {
      await settle();
      p.clock.tick(100);
    }
    await settle();
    assert.deepEqual(result, c.want, c.name);
    assert.ok(Math.abs(p.clock.now() - t0 - c.at) <= 200, `${c.name}: done after ${p.clock.now() - t0} ms`);
    const order = ['cancelLibraryImport', 'endRemote', 'closeRecordSetup', ...(c.phase === 'idle' ? [] : ['stopRecording']), ...(c.camera ? ['stopCamera'] : []), 'endBridgePreview'];
    assert.deepEqual(calls, order, c.name);
    assert.deepEqual(p.diag.filter((e) => e.kind === 'session-teardown').map((e) => e.d), [{ recordingSaved: c.want.recordingSaved, recordingFailed: c.want.recordingError !== '' }], c.name);
  }
});

test('the window hooks: SV_TEARDOWN, kv-teardown and one sign-out hook bounded at 4.5 s', async () => {
  const p = sessionPage();
  assert.equal(p.win.SV_TEARDOWN, p.teardownSession);
  assert.equal(p.win.SV_SIGNOUT_HOOKS.length, 1);
  p.setMode('auto');
  await p.onGoClick();
  p.win.dispatchEvent(new Event('kv-teardown'));
  assert.equal(p.get('running'), false);
  await settle();
  await p.win.SV_SIGNOUT_HOOKS[0]();
  assert.equal(p.diag.filter((e) => e.kind === 'session-teardown').length, 2);
});

// ---- automatic and timed scrolling

test('timed speed: worked out from the distance left, kept to the session, never saved', async () => {
  const cases = [
    { name: '10 s for 6000 px', secs: 10, content: 6600, top: 0, speed: 600, slider: '300', out: '600 px/s' },
    { name: '1 h for 1000 px', secs: 3600, content: 1600, top: 0, speed: 5, slider: '5', out: '5 px/s' },
    { name: '5 min from half way', secs: 300, content: 6600, top: 3000, speed: 10, slider: '10', out: '10 px/s' },
    { name: 'a 0 s target counts as 10 s', secs: 0, content: 1600, top: 0, speed: 100, slider: '100', out: '100 px/s' },
    { name: 'nothing left: the speed stays', secs: 60, content: 1600, top: 1000, speed: 60, slider: '60', out: '60 px/s' },
  ];
  for (const c of cases) {
    const p = sessionPage({ reader: { height: 600, content: c.content }, settings: { timedOn: true, timedSecs: c.secs } });
    p.reader.scroll.scrollTop = c.top;
    p.setMode('auto');
    await p.onGoClick();
    assert.deepEqual([p.get('autoSpeed'), p.els.speedCtl.value, p.els.speedOut.textContent], [c.speed, c.slider, c.out], c.name);
    assert.equal(p.settings.speed, 60, `${c.name}: the saved speed is the slider's`);
    p.stopTransport();
    assert.deepEqual([p.els.speedCtl.value, p.els.speedOut.textContent], ['60', '60 px/s'], `${c.name}: shown again after the session`);
    p.setMode('auto');
    p.onTimedToggle();
    await p.onGoClick();
    assert.equal(p.get('autoSpeed'), 60, `${c.name}: with timed scrolling off again, Auto runs at the slider's speed`);
  }
});

test('the target time fields: minutes and seconds, kept between 10 s and 3 h', () => {
  const rows = [['0', '0', 10, '0', '10'], ['0', '5', 10, '0', '10'], ['180', '59', 10800, '180', '0'], ['2', '30', 150, '2', '30'], ['', 'x', 10, '0', '10']];
  for (const [min, sec, total, minOut, secOut] of rows) {
    const p = sessionPage();
    p.els.timedMin.value = min;
    p.els.timedSec.value = sec;
    p.onTimedInput();
    assert.deepEqual([p.settings.timedSecs, p.els.timedMin.value, p.els.timedSec.value], [total, minOut, secOut], `${min}:${sec}`);
    assert.equal(JSON.parse(p.storage.map.get('kv_settings')).timedSecs, total);
  }
  const p = sessionPage({ settings: { timedSecs: 754 } });
  assert.deepEqual([p.els.timedMin.value, p.els.timedSec.value, p.els.timedRow.hidden], ['12', '34', true], 'filled at load');
  p.onTimedToggle();
  assert.deepEqual([p.settings.timedOn, p.els.timedRow.hidden, p.els.timedBtn.getAttribute('aria-checked'), p.els.timedBtn.classList.contains('on')], [true, false, 'true', true]);
});

test('the loop: whole pixels from carried fractions, bounded steps after a stall, the end', async () => {
  // 10 px/s at 60 frames a second is a sixth of a pixel a frame.
  const slow = sessionPage({ settings: { speed: 10 } });
  slow.setMode('auto');
  await slow.onGoClick();
  const t = slow.frames(61);
  assert.equal(slow.reader.scroll.scrollTop, 10, 'one second at 10 px/s');
  // The reader window stalled for 20 s (minimised): the next frame moves by 250 ms at most.
  slow.reader.frame(t + 20000);
  assert.ok(slow.reader.scroll.scrollTop <= 10 + 3, `stall step ${slow.reader.scroll.scrollTop - 10}`);
  assert.equal(slow.get('running'), true);
  assert.ok(slow.seen.some((c) => c[0] === 'reanchor'), 'the current word follows the text');

  const cases = [
    { name: 'to the end without loop', loop: false, running: false, top: 1000 },
    { name: 'to the end with loop', loop: true, running: true, top: 0 },
  ];
  for (const c of cases) {
    const p = sessionPage({ reader: { height: 600, content: 1600 }, settings: { speed: 300, loop: c.loop } });
    p.setMode('auto');
    await p.onGoClick();
    p.frames(60 * 4);
    assert.equal(p.get('running'), c.running, c.name);
    if (c.loop) {
      assert.ok(p.seen.some((s) => s[0] === 'setCurrent' && s[1] === 0), `${c.name}: back to the first word`);
      assert.ok(p.reader.scroll.scrollTop < 300, c.name);
    } else {
      assert.equal(p.reader.scroll.scrollTop, c.top, c.name);
      assert.equal(p.els.goBtn.textContent, 'Play', c.name);
    }
  }
});

test('the speed slider changes a running scroll at its next frame and is saved; the loop switch too', async () => {
  const p = sessionPage({ settings: { speed: 60 } });
  p.setMode('auto');
  await p.onGoClick();
  let t = p.frames(61);
  const a = p.reader.scroll.scrollTop;
  p.onSpeedInput({ target: { value: '240' } });
  t = p.frames(60, t);
  assert.ok(Math.abs(a - 60) <= 1 && Math.abs(p.reader.scroll.scrollTop - a - 240) <= 1, `${a}, then ${p.reader.scroll.scrollTop - a}`);
  assert.equal(JSON.parse(p.storage.map.get('kv_settings')).speed, 240);
  assert.equal(p.els.speedOut.textContent, '240 px/s');
  p.onLoopToggle();
  assert.deepEqual([p.settings.loop, JSON.parse(p.storage.map.get('kv_settings')).loop, p.els.loopBtn.getAttribute('aria-checked')], [true, true, 'true']);
});

// ---- the readout

test('Time, WPM and Left', async () => {
  const p = sessionPage({ words: 1000, settings: { engine: 'browser' } });
  await p.onGoClick();
  await settle();
  assert.equal(p.get('running'), true, 'a Basic voice session');
  const rows = [];
  for (let s = 1; s <= 8; s++) {
    p.set('currentIdx', s * 3); // 180 words a minute
    p.clock.tick(1000);
    rows.push(p.stats());
  }
  assert.deepEqual(rows.slice(0, 5).map((r) => r[1]), [DASH, DASH, DASH, DASH, DASH], 'five ticks without a rate');
  assert.deepEqual(rows[5], ['00:06', '180', '5:27'], '982 words left at 180 a minute');
  // The speaker stops for 40 s: the rate falls to 0 and shows the em dash.
  p.clock.tick(40000);
  assert.deepEqual(p.stats().slice(1), [DASH, DASH]);
  // Ticks missed for 40 s (a throttled page): all samples but the newest fall out of the window.
  const q = sessionPage({ words: 1000, settings: { engine: 'browser' } });
  await q.onGoClick();
  await settle();
  q.clock.tick(10000);
  q.set('samples', q.get('samples').slice(-1));
  q.set('currentIdx', 600);
  q.clock.tick(40000 - (q.clock.now() % 1000));
  q.set('samples', q.get('samples').slice(-1));
  q.tickStats();
  assert.equal(q.get('samples').length, 2);
  assert.equal(q.stats()[1], DASH, 'until six samples exist again');

  // Pause at 01:10, Go again: the clock goes on from there.
  p.stopTransport();
  p.set('activeMs', 70000);
  p.tickStats();
  assert.deepEqual(p.stats(), ['01:10', DASH, DASH]);
  await p.onGoClick();
  await settle();
  p.clock.tick(5000);
  assert.equal(p.stats()[0], '01:15');
});

test('at rest the readout keeps no timer: a start, a stop and a restart show at once; it ticks while the session runs', async () => {
  const p = sessionPage({ words: 1000, settings: { engine: 'browser' } });
  await settle();
  const ticking = () => p.clock.delays().filter((ms) => ms === 1000).length;
  assert.equal(ticking(), 0, 'nothing ticks before a session runs');
  await p.onGoClick();
  await settle();
  assert.deepEqual([p.get('running'), ticking(), p.stats()[0]], [true, 1, '00:00']);
  p.clock.tick(5000);
  assert.equal(p.stats()[0], '00:05');
  p.clock.tick(400);
  p.stopTransport();
  await settle();
  assert.deepEqual([p.get('running'), ticking(), p.stats()[0]], [false, 0, '00:05']);
  p.clock.tick(60000);
  assert.equal(p.stats()[0], '00:05', 'a pause does not count');
  p.restartReading();
  await settle();
  assert.deepEqual([ticking(), p.stats()], [0, ['00:00', DASH, DASH]], 'Restart shows 00:00 with no tick');
  // A tick's sample is taken by ticks only: a refresh between them adds none.
  await p.onGoClick();
  await settle();
  p.clock.tick(3000);
  const samples = p.get('samples').length;
  p.restartReading();
  await settle();
  assert.equal(p.get('samples').length, 0);
  p.clock.tick(1000);
  assert.equal(p.get('samples').length, 1);
  assert.ok(samples >= 3);
});

test('Left rounds to whole seconds; Auto shows it from the distance; Manual shows Time only', async () => {
  assert.deepEqual([p0().formatLeft(239.6), p0().formatLeft(59.4), p0().formatLeft(0), p0().formatElapsed(123 * 60000 + 5000)], ['4:00', '0:59', '0:00', '123:05']);
  const a = sessionPage({ reader: { height: 600, content: 6600 }, settings: { speed: 25 } });
  a.setMode('auto');
  await a.onGoClick();
  a.tickStats();
  assert.deepEqual(a.stats(), ['00:00', DASH, '4:00']);
  const m = sessionPage();
  m.setMode('off');
  m.set('activeMs', 5000);
  m.tickStats();
  assert.deepEqual(m.stats(), ['00:05', DASH, DASH]);
  // Not shown while the reader view is closed.
  m.els.controlView.classList.remove('active');
  m.set('activeMs', 9000);
  m.tickStats();
  assert.equal(m.stats()[0], '00:05');
});

let shared = null;
function p0() {
  if (!shared) shared = sessionPage();
  return shared;
}
