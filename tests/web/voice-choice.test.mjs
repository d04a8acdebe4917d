// Engine choice: the voice notice, the start with its generation, the fallback to Basic and the
// engine badge.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { voicePage, fakeStorage, settle } from './fixtures/voice-page.mjs';

const REFUSED_NOTE = 'Voice tracking has not started. Nothing was sent. Press Listen to review where audio goes and start.';
const NEVER_TAIL =
  'Fallback to Basic is turned off, so Basic voice recognition did not start. Press Listen to try again, scroll manually, or change "If Orvalyn Pro is unavailable" in Customize → Microphone & camera.';

const stored = (p, key) => (p.storage.map.has(key) ? JSON.parse(p.storage.map.get(key)) : undefined);

test('the notice: accepted once per version, declined without a trace', async () => {
  const cases = [
    { name: 'accepted with Basic chosen', answer: 'accept', engine: 'browser', fallback: 'never', result: true },
    { name: 'declined with Not now', answer: 'cancel', result: false },
    { name: 'closed with Escape', answer: 'escape', result: false },
  ];
  for (const c of cases) {
    const calls = [];
    const p = voicePage({ noticeAccepted: false, hooks: { applySettings: () => calls.push('apply'), syncProModeControls: () => calls.push('sync') } });
    assert.equal(p.voiceNoticeAcked(), false);
    const first = p.ensureVoiceNotice();
    assert.equal(p.ensureVoiceNotice(), first, `${c.name}: a second call shares the open dialog`);
    assert.equal(p.els.voiceNotice.shown, 1);
    assert.equal(p.els.voiceNoticeAccept.textContent, 'Start listening');
    assert.deepEqual([p.els.voiceNoticeEngine.value, p.els.voiceNoticeFallback.value], ['auto', 'basic'], 'filled from the settings');
    if (c.engine) p.els.voiceNoticeEngine.value = c.engine;
    if (c.fallback) p.els.voiceNoticeFallback.value = c.fallback;
    if (c.answer === 'accept') p.els.voiceNoticeAccept.click();
    else if (c.answer === 'cancel') p.els.voiceNoticeCancel.click();
    else p.els.voiceNotice.close();
    assert.equal(await first, c.result, c.name);
    assert.equal(p.els.voiceNotice.open, false, c.name);
    assert.equal(p.voiceNoticeAcked(), c.result, c.name);
    if (c.result) {
      assert.equal(stored(p, 'sv_voice_notice'), p.VOICE_NOTICE_VERSION);
      assert.deepEqual([stored(p, 'kv_settings').engine, stored(p, 'kv_settings').proFallback], [c.engine, c.fallback]);
      assert.deepEqual([p.els.engineSel.value, p.els.fallbackSel.value], [c.engine, c.fallback]);
      assert.deepEqual(calls, ['apply', 'sync']);
    } else {
      assert.equal(stored(p, 'sv_voice_notice'), undefined, c.name);
      assert.equal(stored(p, 'kv_settings'), undefined, c.name);
      assert.deepEqual(calls, [], c.name);
    }
    // Once answered, a new call opens the dialog again (declined) or resolves at once (accepted).
    const again = p.ensureVoiceNotice();
    assert.notEqual(again, first);
    assert.equal(p.els.voiceNotice.shown, c.result ? 1 : 2, c.name);
  }
});

test('the notice version: an older acceptance asks again; forced, the accept button reads Save', async () => {
  assert.notEqual(voicePage().VOICE_NOTICE_VERSION, '2026-10-17-r1', 'raised for the local recogniser');
  const old = voicePage({ noticeAccepted: false, storage: fakeStorage({ sv_voice_notice: JSON.stringify('2026-10-17-r1') }) });
  assert.equal(old.voiceNoticeAcked(), false);

  const p = voicePage();
  assert.equal(await p.ensureVoiceNotice(), true, 'accepted: resolves at once');
  assert.equal(p.els.voiceNotice.shown, 0);
  const forced = p.ensureVoiceNotice({ force: true });
  assert.equal(p.els.voiceNotice.shown, 1);
  assert.equal(p.els.voiceNoticeAccept.textContent, 'Save');
  p.els.voiceNoticeCancel.click();
  assert.equal(await forced, false);
  assert.equal(p.voiceNoticeAcked(), true, 'declining the forced notice keeps the earlier acceptance');
});

test('the notice accepted where storage cannot keep it counts for this page', async () => {
  const p = voicePage({ noticeAccepted: false, storage: fakeStorage({}, { broken: true }) });
  const pending = p.ensureVoiceNotice();
  p.els.voiceNoticeAccept.click();
  assert.equal(await pending, true);
  assert.equal(p.voiceNoticeAcked(), true);
});

test('a dialog that cannot open is a decline', async () => {
  const p = voicePage({ noticeAccepted: false });
  p.els.voiceNotice.showModal = () => {
    throw new Error('InvalidStateError');
  };
  assert.equal(await p.ensureVoiceNotice(), false);
  p.els.voiceNoticeAccept.click();
  assert.equal(p.voiceNoticeAcked(), false, 'its handlers are gone');
});

test('startVoice: the notice first; declined, nothing starts', async () => {
  const p = voicePage({ noticeAccepted: false, settings: { engine: 'browser' } });
  const start = p.startVoice();
  p.els.voiceNoticeCancel.click();
  await start;
  assert.deepEqual([p.sr.instances.length, p.media.calls.length], [0, 0]);
  assert.deepEqual([p.els.micLabel.textContent, p.els.note.textContent, p.els.note.classList.contains('bad')], ['standby', REFUSED_NOTE, false]);

  const q = voicePage({ noticeAccepted: false });
  const accepted = q.startVoice();
  q.els.voiceNoticeEngine.value = 'browser';
  q.els.voiceNoticeAccept.click();
  await accepted;
  assert.equal(q.settings.engine, 'browser');
  assert.equal(q.sr.instances.length, 1, 'Basic starts with the engine chosen in the notice');
  assert.equal(q.els.note.textContent, '', 'Basic chosen: no message');
  assert.equal(q.get('running'), true);
});

test('startVoice: the engine by setting and visitor', async () => {
  // This build's relay is the placeholder: "auto" is Basic quietly, the cloud engine says why not.
  const SWITCHED = 'Orvalyn Pro is not set up in this build. Switched to Basic voice recognition.';
  const cases = [
    { engine: 'auto', guest: false, note: '', running: true, cloudTried: false },
    { engine: 'deepgram', guest: false, note: SWITCHED, running: true, cloudTried: true },
    { engine: 'browser', guest: false, note: '', running: true, cloudTried: false },
    { engine: 'auto', guest: true, note: 'Using Basic voice recognition. Orvalyn Pro needs a free account.', running: true, cloudTried: false },
    { engine: 'deepgram', guest: true, note: '', running: false, cloudTried: false, gate: true },
  ];
  for (const c of cases) {
    const name = `${c.engine}${c.guest ? ' as a guest' : ''}`;
    const gates = [];
    const p = voicePage({ settings: { engine: c.engine }, hooks: { guestNoPro: () => c.guest, guestGate: (r) => gates.push(r) } });
    await p.startVoice();
    await settle();
    assert.equal(p.get('running'), c.running, name);
    assert.equal(p.els.note.textContent, c.note, name);
    assert.equal(p.els.note.classList.contains('bad'), false, `${name}: the start message is no warning`);
    assert.deepEqual(gates, c.gate ? ['pro'] : [], name);
    assert.equal(p.sr.instances.length, c.running ? 1 : 0, name);
    assert.equal(p.get('proStarting'), false, name);
    assert.equal(p.get('voiceStarting'), null, name);
    assert.equal(p.get('voiceGen'), c.gate ? 0 : 1, name);
    if (c.running) assert.equal(p.els.engineBadge.textContent, 'Basic (on this computer)', name);
    assert.equal(p.diagKinds().includes('sr-start'), c.running, name);
    if (c.cloudTried) assert.ok(p.events.includes('kv-session-end'), `${name}: the cloud stop announces the end`);
  }
});

test('startVoice: a second call joins the pending start; a stop abandons it', async () => {
  let grant;
  const media = { calls: [] };
  const p = voicePage({ settings: { engine: 'browser' } });
  p.media.mediaDevices.getUserMedia = (constraints) => {
    media.calls.push(constraints);
    return new Promise((resolve) => {
      grant = resolve;
    });
  };
  const first = p.startVoice();
  const second = p.startVoice();
  assert.equal(p.get('voiceGen'), 1);
  assert.notEqual(p.get('voiceStarting'), null);
  await settle();
  assert.equal(media.calls.length, 1, 'one start runs');
  p.stopTransport();
  assert.equal(p.get('voiceStarting'), null);
  grant({ getTracks: () => [], getAudioTracks: () => [{ readyState: 'live', addEventListener() {}, stop() {} }] });
  await Promise.all([first, second]);
  assert.equal(p.sr.instances.length, 0);
  assert.equal(p.get('running'), false);
});

test('fallbackToBasic', async () => {
  const cases = [
    { name: 'Basic takes over', fallback: 'basic', reason: 'The voice service is busy.',
      running: true, label: 'on air', note: 'The voice service is busy. Switched to Basic voice recognition.', bad: false },
    { name: 'no reason', fallback: 'basic', reason: '', running: true, label: 'on air', note: 'Switched to Basic voice recognition.', bad: false },
    { name: 'fallback off', fallback: 'never',
      reason: 'Orvalyn Pro is busy. Basic voice recognition works meanwhile, in this browser. Try again soon.',
      running: false, label: 'voice tracking stopped', note: 'Orvalyn Pro is busy. Try again soon. ' + NEVER_TAIL, bad: true, diag: 'fallback-refused' },
    { name: 'fallback off, no reason', fallback: 'never', reason: '',
      running: false, label: 'voice tracking stopped', note: 'Orvalyn Pro is unavailable. ' + NEVER_TAIL, bad: true },
    { name: 'no recogniser here', fallback: 'basic', reason: 'The voice service is busy.', sr: null, running: false,
      label: 'voice tracking unavailable',
      note: 'The voice service is busy. Basic voice recognition is unavailable: the speech model of the recogniser on this computer (the Debian package pocketsphinx-en-us) is not installed. Use Auto or Manual mode.',
      bad: true },
  ];
  for (const c of cases) {
    const options = { settings: { proFallback: c.fallback } };
    if ('sr' in c) options.sr = c.sr;
    const syncs = [];
    options.hooks = { syncProModeControls: () => syncs.push(1) };
    const p = voicePage(options);
    // A cloud session that was on air for 4 s.
    p.set('running', true);
    p.set('startedAt', p.clock.now() - 4000);
    p.set('waNode', { disconnect() {}, port: {} });
    p.els.micState.classList.add('listening', 'reconnecting');
    p.els.engineBadge.className = 'engine-badge active eng-whisper';
    p.els.engineBadge.textContent = 'Orvalyn Pro · Thinking ✓';
    p.els.goBtn.textContent = 'Pause';
    await p.fallbackToBasic(c.reason, p.get('voiceGen'));
    await settle();
    assert.equal(p.get('waNode'), null, `${c.name}: the cloud engine is stopped`);
    assert.equal(p.get('activeMs'), 4000, `${c.name}: the time read is kept`);
    assert.equal(p.get('running'), c.running, c.name);
    assert.equal(p.els.micLabel.textContent, c.label, c.name);
    assert.equal(p.els.note.textContent, c.note, c.name);
    assert.equal(p.els.note.classList.contains('bad'), c.bad, c.name);
    assert.equal(p.els.micState.classList.contains('reconnecting'), false, c.name);
    assert.equal(p.els.micState.classList.contains('listening'), c.running, c.name);
    assert.equal(p.els.goBtn.textContent, c.running ? 'Pause' : 'Listen', c.name);
    assert.ok(syncs.length >= 1, `${c.name}: the badge was handed back`);
    assert.equal(p.els.engineBadge.textContent, c.running ? 'Basic (on this computer)' : '', c.name);
    if (c.diag) assert.ok(p.diagKinds().includes(c.diag), c.name);
  }
  const p = voicePage();
  p.set('running', true);
  await p.fallbackToBasic('late', p.get('voiceGen') - 1);
  assert.deepEqual([p.get('running'), p.sr.instances.length, p.events], [true, 0, []], 'a stale generation does nothing');
});

test('the engine badge', () => {
  const cases = [
    ['whisper', 'instant', 'engine-badge active eng-whisper', 'Orvalyn Pro · Instant ✓', 'Instant mode — moves on every recognized word'],
    ['whisper', 'quick', 'engine-badge active eng-whisper', 'Orvalyn Pro · Quick ✓', 'Quick mode — follows early recognition results sooner'],
    ['whisper', 'thinking', 'engine-badge active eng-whisper', 'Orvalyn Pro · Thinking ✓',
      'Thinking mode — waits for more reliable recognition before moving'],
    ['browser', 'quick', 'engine-badge active eng-browser', 'Basic (on this computer)', 'Using Basic speech recognition on this computer — your audio never leaves it'],
  ];
  for (const [engine, proMode, className, text, title] of cases) {
    const p = voicePage({ settings: { proMode } });
    p.setEngineBadge(engine, 'ignored');
    assert.deepEqual([p.els.engineBadge.className, p.els.engineBadge.textContent, p.els.engineBadge.title], [className, text, title]);
    let synced = 0;
    p.pageHooks.syncProModeControls = () => {
      synced += 1;
    };
    p.clearEngineBadge();
    assert.deepEqual([p.els.engineBadge.className, p.els.engineBadge.textContent, p.els.engineBadge.title, synced], ['engine-badge', '', '', 1]);
  }
});

test('the stop of the transport until the session controls exist', async () => {
  const p = voicePage({ settings: { engine: 'browser' } });
  await p.startVoice();
  await settle();
  const rec = p.sr.instances[0];
  p.clock.tick(3000);
  p.stopTransport();
  assert.deepEqual([p.get('running'), p.get('startedAt'), p.get('activeMs'), p.get('recognition'), rec.aborts], [false, 0, 3000, null, 1]);
  assert.deepEqual([p.els.micLabel.textContent, p.els.goBtn.textContent, p.els.engineBadge.textContent], ['standby', 'Listen', '']);
  assert.equal(p.els.micState.classList.contains('listening'), false);
  assert.deepEqual(p.events, ['kv-session-start', 'kv-session-end']);
  p.stopTransport();
  assert.deepEqual(p.events, ['kv-session-start', 'kv-session-end', 'kv-session-end'], 'every stop announces the end');
  assert.equal(p.get('activeMs'), 3000);
});
