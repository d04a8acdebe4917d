// The Basic engine on a scripted recogniser with a manual clock: intake without repeats, restarts,
// the watchdog, the offline rules and the ownership checks.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { voicePage, fakeMedia, fakeStream, scriptedRecogniser, settle } from './fixtures/voice-page.mjs';

const OFFLINE =
  'Basic voice recognition stopped: the speech recogniser on this computer keeps failing. Check that your microphone is connected, then press Listen again, or switch Engine to Orvalyn Pro in Settings.';

async function listening(options) {
  const p = voicePage(options);
  await p.startListening('Ready.', null);
  await settle();
  const rec = p.sr.instances[p.sr.instances.length - 1];
  return { p, rec };
}

// One run of the recogniser that fails with `code` and ends; the restart follows after 250 ms.
function failedRun(p, rec, code) {
  rec.error(code);
  rec.fire('end');
  p.clock.tick(250);
}

test('a start: recogniser settings, page state, the session announced', async () => {
  const { p, rec } = await listening();
  assert.deepEqual([rec.continuous, rec.interimResults, rec.lang, rec.maxAlternatives, rec.starts], [true, true, 'en-US', 1, 1]);
  assert.equal(p.get('recognition'), rec);
  assert.equal(p.get('running'), true);
  assert.equal(p.get('startedAt'), p.clock.now());
  assert.deepEqual(p.media.calls, [{ audio: true }], 'the microphone is opened first (permission)');
  assert.deepEqual([p.els.micLabel.textContent, p.els.goBtn.textContent, p.els.note.textContent], ['on air', 'Pause', 'Ready.']);
  assert.ok(p.els.micState.classList.contains('listening'));
  assert.equal(p.els.engineBadge.className, 'engine-badge active eng-browser');
  assert.equal(p.els.engineBadge.textContent, 'Basic (on this computer)');
  assert.match(p.els.engineBadge.title, /on this computer/);
  assert.deepEqual(p.events, ['kv-session-start']);
  assert.deepEqual(p.heardBuf, [], "the matcher's heard words are emptied");
  assert.equal(p.get('srStats').startedAt, p.clock.now());
  assert.ok(p.diagKinds().includes('sr-start'));
  // The start event shows the status message again, not as a warning.
  p.els.note.textContent = 'something else';
  p.els.note.classList.add('bad');
  rec.fire('start');
  assert.equal(p.els.note.textContent, 'Ready.');
  assert.equal(p.els.note.classList.contains('bad'), false);
});

test('intake: every heard word goes to the matcher once', async () => {
  const cases = [
    { name: 'a revised last word is delivered in addition',
      steps: [[[['hello wor', false]], ['hello', 'wor']], [[['hello world', false]], ['world']]] },
    { name: 'interim words that become final are not delivered again',
      steps: [[[['hello world', false]], ['hello', 'world']], [[['hello world', true]], []],
        [[['hello world', true], ['how are', false]], ['how', 'are']]] },
    { name: 'a re-segmented list replays nothing and counts new words from its total',
      steps: [[[['one two three', false]], ['one', 'two', 'three']], [[['one two', false]], []], [[['one two four', false]], ['four']]] },
    { name: 'slots merged when final: totals count, not slots',
      steps: [[[['the quick', false], ['brown fox', false]], ['the', 'quick', 'brown', 'fox']],
        [[['the quick brown fox', true]], []], [[['the quick brown fox', true], ['jumps', false]], ['jumps']]] },
    { name: 'final words never heard as interim are delivered',
      steps: [[[['good morning', true]], ['good', 'morning']], [[['good morning', true], ['all', true]], ['all']]] },
    { name: 'the same list twice delivers once',
      steps: [[[['hello there', false]], ['hello', 'there']], [[['hello there', false]], []]] },
    { name: 'words are normalised and empty ones dropped',
      steps: [[[['Hello,  World! —', false]], ['hello', 'world']]] },
    { name: 'fewer final words than interim ones delivered: the rest stay counted',
      steps: [[[['a b c', false]], ['a', 'b', 'c']], [[['a', true], ['b c', false]], []], [[['a', true], ['b c d', false]], ['d']]] },
  ];
  for (const c of cases) {
    const { p, rec } = await listening();
    c.steps.forEach(([entries, expected], i) => {
      const before = p.delivered.length;
      rec.result(entries);
      const got = p.delivered.slice(before).flatMap((d) => d.tokens);
      assert.deepEqual(got, expected, `${c.name}, step ${i + 1}`);
    });
    assert.ok(p.delivered.every((d) => d.quick === false), 'never the fast flag');
  }
});

test('intake: a revision of delivered words reaches the matcher, over its evidence as it was before them', async () => {
  // steps: [result list, tokens delivered]; `move`: the matcher's moves; `refuse`: the reader has
  // moved since the checkpoint (a jump), so the evidence cannot go back.
  const firstTakes = (n) => (tokens) => (tokens[0] === 'a' ? { accepted: n } : undefined);
  const cases = [
    { name: 'a final revises the last interim word and adds words',
      steps: [[[['but bird', false]], ['but', 'bird']], [[['but bird the', false]], ['the']],
        [[['but bird it gives back', true]], ['but', 'bird', 'it', 'gives', 'back']]],
      evidence: ['but', 'bird', 'it', 'gives', 'back'] },
    { name: 'an interim that grows while it revises',
      steps: [[[['a b the', false]], ['a', 'b', 'the']], [[['a b it gives', false]], ['a', 'b', 'it', 'gives']]],
      evidence: ['a', 'b', 'it', 'gives'] },
    { name: 'an earlier word revised in a list of the same length',
      steps: [[[['one two three', false]], ['one', 'two', 'three']], [[['one too three', false]], ['one', 'too', 'three']]],
      evidence: ['one', 'too', 'three'] },
    { name: 'after a move only the words the reader did not take come again',
      move: firstTakes(2),
      steps: [[[['a b the', false]], ['a', 'b', 'the']], [[['a b it', true]], ['it']]],
      evidence: ['a', 'b', 'it'] },
    { name: 'without the checkpoint: from the first revised word, never a word the reader took',
      move: firstTakes(1), refuse: true,
      steps: [[[['a b c', false]], ['a', 'b', 'c']], [[['a x c', true]], ['x', 'c']], [[['a x c', true], ['d', false]], ['d']]],
      evidence: ['a', 'x', 'c', 'd'] },
    { name: 'a final like its interims delivers nothing again',
      steps: [[[['but bird it', false]], ['but', 'bird', 'it']], [[['but bird it', true]], []]],
      evidence: ['but', 'bird', 'it'] },
    { name: 'words the recogniser took back leave the evidence; heard again they follow the words before',
      steps: [[[['worth three hundred', false]], ['worth', 'three', 'hundred']], [[['worth three', false]], []],
        [[['worth three hundred eighty', false]], ['hundred', 'eighty']]],
      evidence: ['worth', 'three', 'hundred', 'eighty'], takenBack: [['hundred']] },
    { name: 'a final without the last interim words takes them back',
      steps: [[[['a b c', false]], ['a', 'b', 'c']], [[['a b', true]], []]],
      evidence: ['a', 'b'], takenBack: [['c']] },
    { name: 'a revised last word is no take-back: the word before it may have been right',
      steps: [[[['two', false]], ['two']], [[['three', false]], ['three']]],
      evidence: ['two', 'three'], takenBack: [] },
  ];
  for (const c of cases) {
    const { p, rec } = await listening();
    p.matcher.move = c.move || null;
    p.matcher.refuse = !!c.refuse;
    c.steps.forEach(([entries, expected], i) => {
      const before = p.delivered.length;
      rec.result(entries);
      assert.deepEqual(p.delivered.slice(before).flatMap((d) => d.tokens), expected, `${c.name}, step ${i + 1}`);
    });
    assert.deepEqual(p.matcher.evidence, c.evidence, c.name);
    assert.deepEqual(p.matcher.takenBack, c.takenBack || [], c.name);
  }
});

test('intake: at the end of an utterance the words the reader did not take are offered to finish the script', async () => {
  const { p, rec } = await listening();
  p.matcher.move = (tokens) => (tokens.includes('questions') ? { accepted: tokens.indexOf('questions') + 1 } : undefined);
  rec.result([['your questions', false]]);
  rec.result([['your questions our', false]]);
  assert.deepEqual(p.matcher.finishes, [], 'only when an utterance ends');
  rec.result([['your questions our', true]]);
  assert.deepEqual(p.matcher.finishes, [['our']]);
  p.matcher.finish = true;
  rec.result([['your questions our', true], ['thank', true]]);
  assert.deepEqual(p.matcher.finishes, [['our'], ['our', 'thank']]);
  rec.result([['your questions our', true], ['thank', true], ['you', true]]);
  assert.deepEqual(p.matcher.finishes.at(-1), ['you'], 'the words offered once are taken');
});

test('after an end the next run starts a new result list', async () => {
  const { p, rec } = await listening();
  rec.result([['first words', true]]);
  rec.fire('end');
  assert.deepEqual([p.get('finalCount'), p.get('interimEmitted'), p.get('lastTentative')], [0, 0, null]);
  p.clock.tick(249);
  assert.equal(rec.starts, 1);
  p.clock.tick(1);
  assert.equal(rec.starts, 2, 'restarted after 250 ms');
  rec.result([['next', false]]);
  assert.deepEqual(p.delivered.map((d) => d.tokens), [['first', 'words'], ['next']]);
  assert.equal(p.get('srStats').autoRestarts, 1);
});

test('network errors: a result breaks the run; six in a row take the engine offline', async () => {
  const { p, rec } = await listening();
  const labels = [];
  for (let i = 0; i < 5; i++) {
    rec.error('network');
    labels.push(p.els.micLabel.textContent);
    rec.fire('end');
    p.clock.tick(250);
  }
  assert.deepEqual(labels, ['reconnecting…', 'reconnecting…', 'speech engine offline — retrying…',
    'speech engine offline — retrying…', 'speech engine offline — retrying…']);
  rec.result([['back', false]]);
  assert.equal(p.els.micLabel.textContent, 'on air');
  for (let i = 0; i < 5; i++) failedRun(p, rec, 'network');
  assert.equal(p.get('running'), true, 'five plus five is never offline');
  assert.equal(rec.starts, 11);

  rec.error('network');
  rec.fire('end');
  assert.equal(p.get('running'), false, 'the sixth in a row stops the session');
  assert.equal(p.get('recognition'), null);
  assert.equal(rec.aborts, 1);
  assert.equal(p.els.micLabel.textContent, 'speech engine offline');
  assert.equal(p.els.note.textContent, OFFLINE);
  assert.ok(p.els.note.classList.contains('bad'));
  assert.equal(p.get('srStats').dead, p.clock.now());
  assert.deepEqual(p.diag.find((e) => e.kind === 'sr-dead').d.networkRun, 6);
  assert.deepEqual(p.events, ['kv-session-start', 'kv-session-end']);
  p.clock.tick(5000);
  assert.equal(rec.starts, 11, 'no restart after going offline');
});

test('six failed runs in a row without a result stop the session; no-speech and aborted never count', async () => {
  const cases = [
    { name: 'audio-capture every run', runs: Array(6).fill('audio-capture'), stopsAt: 6 },
    { name: 'an unknown code every run', runs: Array(6).fill('bad-grammar'), stopsAt: 6 },
    { name: 'quiet runs in between neither count nor reset',
      runs: ['audio-capture', 'audio-capture', 'audio-capture', 'no-speech', 'aborted', 'audio-capture', 'audio-capture', 'audio-capture'], stopsAt: 8 },
    { name: 'a quiet room never stops', runs: Array(40).fill('no-speech'), stopsAt: null },
    { name: 'a run with a result resets the count',
      runs: ['audio-capture', 'audio-capture', 'audio-capture', 'audio-capture', 'audio-capture', 'result', 'audio-capture',
        'audio-capture', 'audio-capture', 'audio-capture', 'audio-capture'], stopsAt: null },
  ];
  for (const c of cases) {
    const { p, rec } = await listening();
    let stoppedAt = null;
    c.runs.forEach((code, i) => {
      if (stoppedAt !== null) return;
      if (code === 'result') {
        rec.result([['words', false]]);
        rec.error('audio-capture');
        rec.fire('end');
        p.clock.tick(250);
      } else failedRun(p, rec, code);
      if (!p.get('running')) stoppedAt = i + 1;
    });
    assert.equal(stoppedAt, c.stopsAt, c.name);
    if (c.stopsAt !== null) {
      assert.equal(p.els.micLabel.textContent, 'speech engine offline', c.name);
      assert.equal(p.els.note.textContent, OFFLINE, c.name);
      assert.equal(p.get('recognition'), null, c.name);
      assert.equal(p.diag.find((e) => e.kind === 'sr-dead').d.failedRun, 6, c.name);
    } else {
      assert.equal(rec.starts, c.runs.length + 1, `${c.name}: every end restarts`);
    }
  }
});

test('the list of unknown error codes is bounded', async () => {
  const { p, rec } = await listening();
  for (let i = 0; i < 30; i++) {
    rec.result([['words', false]]);
    rec.error('code-' + i);
    rec.fire('end');
    p.clock.tick(250);
  }
  const stats = p.get('srStats');
  assert.equal(p.get('running'), true, 'runs with results never count as failed');
  assert.equal(stats.unknown.length, 20);
  assert.deepEqual([stats.unknown[0], stats.unknown[19]], ['code-10', 'code-29']);
  assert.equal(stats.lastError, 'code-29');
  rec.error('x'.repeat(500));
  assert.equal(p.get('srStats').lastError.length, 40, 'a long code is cut');
});

test('the watchdog restarts a recogniser that went quiet without ending, once', async () => {
  const { p, rec } = await listening();
  p.clock.tick(24000);
  assert.equal(rec.aborts, 0);
  p.clock.tick(2000);
  const stats = p.get('srStats');
  assert.deepEqual([stats.watchdogFired, stats.onAirWhileDead, stats.restarts, stats.lastRestart], [1, 1, 1, 'watchdog']);
  assert.equal(rec.aborts, 1);
  assert.equal(p.els.micLabel.textContent, 'reconnecting…');
  assert.deepEqual(p.diag.find((e) => e.kind === 'sr-watchdog').d, { quietForMs: 26000, label: 'on air' });
  // The abort's own end event does not schedule a second start.
  rec.fire('end');
  assert.equal(stats.autoRestarts, 0);
  p.clock.tick(250);
  assert.equal(rec.starts, 2, 'one start after the forced restart');
  p.clock.tick(1000);
  assert.equal(rec.starts, 2);
  // A fresh 25 s before the next one.
  p.clock.tick(23000);
  assert.equal(stats.restarts, 1);
  p.clock.tick(4000);
  assert.equal(stats.restarts, 2);
});

test('a quiet reader: no-speech ends every few seconds never wake the watchdog', async () => {
  const { p, rec } = await listening();
  for (let i = 0; i < 40; i++) {
    p.clock.tick(4750);
    failedRun(p, rec, 'no-speech');
  }
  const stats = p.get('srStats');
  assert.deepEqual([stats.watchdogFired, stats.restarts, stats.ends, stats.dead], [0, 0, 40, 0]);
  assert.equal(p.get('running'), true);
});

test('a wedged recogniser is replaced by a new start that keeps the time read', async () => {
  const { p, rec } = await listening();
  p.clock.tick(26000);
  rec.throwOnStart = true;
  p.clock.tick(250);
  assert.equal(p.sr.instances.length, 2);
  const fresh = p.sr.instances[1];
  assert.equal(p.get('recognition'), fresh);
  assert.equal(rec.stops, 1);
  assert.equal(rec.onend, null);
  assert.equal(p.get('activeMs'), 26250);
  assert.equal(p.get('running'), true);
  assert.deepEqual(p.events, ['kv-session-start', 'kv-session-start']);
  assert.equal(p.get('srStats').restarts, 0, 'a fresh record for the new start');
  // Events of the old instance no longer count.
  rec.result([['ghost', false]]);
  assert.deepEqual(p.delivered, []);
});

test('a restart that throws forces a restart', async () => {
  const { p, rec } = await listening();
  rec.fire('end');
  rec.throwOnStart = true;
  p.clock.tick(250);
  assert.deepEqual([p.get('srStats').restarts, p.get('srStats').lastRestart, rec.aborts], [1, 'start-threw', 1]);
});

function refusingRecogniser() {
  const Base = scriptedRecogniser();
  class Refusing extends Base {
    constructor() {
      super();
      this.throwOnStart = true;
    }
  }
  Refusing.instances = Base.instances;
  return Refusing;
}

test('starts that do not run', async () => {
  const refused = () => Promise.reject(Object.assign(new Error('no'), { name: 'NotAllowedError' }));
  const cases = [
    { name: 'the recogniser refuses to start', options: { sr: refusingRecogniser() }, instances: 1, label: 'voice unavailable',
      note: 'Basic voice recognition could not start. Press Listen again, or use Auto or Manual mode.', bad: true },
    { name: 'the microphone is refused', options: { media: fakeMedia({ answer: refused }) }, instances: 0, label: 'mic blocked',
      note: 'Microphone access was refused, so voice tracking did not start. Press Listen to try again, or use Auto or Manual mode.', bad: true },
    { name: 'the notice is not accepted', options: { noticeAccepted: false }, instances: 0, label: 'standby',
      note: 'Voice tracking has not started. Nothing was sent. Press Listen to review where audio goes and start.', bad: false },
  ];
  for (const c of cases) {
    const p = voicePage(c.options);
    await p.startListening('', null);
    await settle();
    assert.equal(p.els.micLabel.textContent, c.label, c.name);
    assert.equal(p.els.note.textContent, c.note, c.name);
    assert.equal(p.els.note.classList.contains('bad'), c.bad, c.name);
    assert.deepEqual([p.get('running'), p.get('recognition'), p.els.goBtn.textContent], [false, null, 'Listen'], c.name);
    assert.equal(p.sr.instances.length, c.instances, c.name);
    assert.deepEqual(p.events, [], c.name);
  }
  // The one instance that refused has no handlers left and no watchdog runs for it.
  const p = voicePage({ sr: refusingRecogniser() });
  await p.startListening('', null);
  assert.equal(p.sr.instances[0].onend, null);
  assert.equal(p.clock.pending(), 0);
});

test('a refused microphone or service stops the session without a restart', async () => {
  for (const code of ['not-allowed', 'service-not-allowed']) {
    const { p, rec } = await listening();
    rec.error(code);
    assert.deepEqual([p.get('running'), p.get('recognition'), rec.aborts], [false, null, 1], code);
    assert.equal(p.els.micLabel.textContent, 'voice unavailable');
    assert.equal(p.els.note.textContent,
      'Voice tracking stopped: the speech recogniser on this computer is not available to this window. Use Auto or Manual mode.');
    rec.fire('end');
    p.clock.tick(1000);
    assert.equal(rec.starts, 1, code);
  }
});

test('events of an instance that is not live are ignored', async () => {
  const cases = [
    ['a cloud capture graph exists', (p) => p.set('waNode', {})],
    ['the session was stopped', (p) => p.stopRecognition()],
    ['the mode is not voice', (p) => p.set('mode', 'auto')],
    ['the start generation is stale', (p) => p.set('voiceGen', p.get('voiceGen') + 1)],
  ];
  for (const [name, change] of cases) {
    const p = voicePage();
    await p.startListening('', name === 'the start generation is stale' ? p.get('voiceGen') : null);
    const rec = p.sr.instances[0];
    change(p);
    rec.result([['ignored words', false]]);
    rec.error('network');
    rec.fire('audiostart');
    rec.fire('end');
    p.clock.tick(1000);
    const stats = p.get('srStats');
    assert.deepEqual(p.delivered, [], name);
    assert.deepEqual([stats.results, stats.ends, stats.networkRun, stats.audioStarts, rec.starts], [0, 0, 0, 0, 1], name);
  }
});

test('the microphone: an open one is reused, an ended one counts as closed', async () => {
  const cases = [
    ['live', false, 0],
    ['ended (unplugged)', true, 1],
  ];
  for (const [name, unplug, opens] of cases) {
    const p = voicePage();
    const old = fakeStream();
    if (unplug) old.track.unplug();
    p.set('micStream', old);
    await p.startListening('', null);
    await settle();
    assert.equal(p.media.calls.length, opens, name);
    assert.equal(p.get('running'), true, name);
    assert.equal(p.get('micStream') === old, !unplug, name);
  }
});

test('a session stopped while the permission prompt is open creates no recogniser', async () => {
  let grant;
  const media = fakeMedia({ answer: () => new Promise((resolve) => { grant = resolve; }) });
  const p = voicePage({ media, settings: { engine: 'browser' } });
  const start = p.startVoice();
  await settle();
  assert.equal(typeof grant, 'function', 'the microphone is being asked for');
  p.stopTransport();
  const stream = fakeStream();
  grant(stream);
  await start;
  await settle();
  assert.deepEqual([p.sr.instances.length, p.get('running'), p.els.micLabel.textContent], [0, false, 'standby']);
  assert.equal(p.get('micStream'), stream, 'the microphone stays open for the next start');
});

test('stopRecognition detaches and aborts the recogniser and ends its watchdog', async () => {
  const { p, rec } = await listening();
  p.stopRecognition();
  assert.equal(p.get('recognition'), null);
  assert.deepEqual([rec.aborts, rec.onresult, rec.onend, rec.onerror, rec.onstart, rec.onaudiostart], [1, null, null, null, null, null]);
  assert.equal(p.get('srWatchdog'), 0);
  assert.equal(p.clock.pending(), 0);
});
