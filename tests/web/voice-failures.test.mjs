// Voice starts that meet a microphone already being opened by someone else (a recording), and the
// sentence every failed voice start shows: true on this computer, one per kind of failure.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { voicePage, fakeMedia, fakeStream, scriptedRecogniser, settle, VOICE_FILES } from './fixtures/voice-page.mjs';

const RELAY = 'wss://relay.example/v1/listen';
const MINT_UNREACHABLE =
  'Orvalyn Pro could not reach the account service. Check your connection and try again. Basic voice recognition works meanwhile.';

function named(name) {
  return Object.assign(new Error(name), { name });
}

// Media devices that answer each request when the test says so: `answer(i, stream | error)`.
function heldMedia() {
  const held = [];
  const media = fakeMedia({ answer: () => new Promise((resolve, reject) => held.push({ resolve, reject })) });
  media.answer = (i, outcome) => (outcome instanceof Error ? held[i].reject(outcome) : held[i].resolve(outcome));
  media.held = held;
  return media;
}

// A voice start whose microphone request a recording's request overtakes: the start's own request
// is answered first (and so superseded), the recording's one second.
async function overtakenStart({ engine, second }) {
  const media = heldMedia();
  const p = voicePage({ media, settings: { engine } });
  p.settings.deepgramUrl = RELAY;
  const start = p.startVoice();
  await settle();
  const recording = p.acquireMic();
  await settle();
  assert.equal(media.held.length, 2, 'two requests are open at the same moment');
  media.answer(0, fakeStream());
  await settle();
  const shared = second instanceof Error ? second : fakeStream();
  media.answer(1, shared);
  await recording.catch(() => {});
  await start;
  await settle();
  return { p, shared };
}

test('a start overtaken by a recording that opens the microphone shares its stream', async () => {
  // Basic: the recogniser starts on the shared microphone.
  const basic = await overtakenStart({ engine: 'browser' });
  assert.equal(basic.p.get('micStream'), basic.shared);
  assert.deepEqual([basic.p.get('running'), basic.p.sr.instances.length, basic.p.els.micLabel.textContent], [true, 1, 'on air']);
  assert.equal(basic.p.els.note.classList.contains('bad'), false, basic.p.els.note.textContent);
  assert.equal(basic.shared.track.stopped, false, 'the recording keeps its stream');

  // The cloud start goes on to ask for its voice token (unreachable here), not to "unavailable".
  const cloud = await overtakenStart({ engine: 'deepgram' });
  assert.equal(cloud.p.els.note.textContent, MINT_UNREACHABLE + ' Switched to Basic voice recognition.');
  assert.equal(cloud.p.get('running'), true);

  // When the recording's request fails, the start fails with that failure's sentence.
  const failed = await overtakenStart({ engine: 'browser', second: named('NotFoundError') });
  assert.deepEqual([failed.p.get('running'), failed.p.sr.instances.length], [false, 0]);
  assert.equal(failed.p.els.micLabel.textContent, 'no microphone');
  assert.match(failed.p.els.note.textContent, /^No microphone was found\./);
});

test('a start overtaken by a release (the reader closed) ends quietly', async () => {
  const media = heldMedia();
  const p = voicePage({ media, settings: { engine: 'browser' } });
  const start = p.startVoice();
  await settle();
  p.stopTransport();
  p.releaseMic();
  media.answer(0, fakeStream());
  await start;
  await settle();
  assert.deepEqual([p.get('running'), p.sr.instances.length, p.els.note.textContent], [false, 0, '']);
});

// What each failure shows: label and status line (always a warning), and whether a recogniser was
// made. None speaks of a browser, an address bar, a lock icon or "this site".
test('every failed voice start says what happened on this computer', async () => {
  const refusing = () => {
    const Base = scriptedRecogniser();
    class Refusing extends Base {
      start() {
        throw new Error('recognition has already started');
      }
    }
    Refusing.instances = Base.instances;
    return Refusing;
  };
  const micAnswer = (name) => fakeMedia({ answer: () => Promise.reject(named(name)) });
  const NOT_INSTALLED =
    'Basic voice recognition is unavailable: the speech model of the recogniser on this computer (the Debian package pocketsphinx-en-us) is not installed.';
  const rows = [
    { name: 'microphone refused', engine: 'browser', media: micAnswer('NotAllowedError'), label: 'mic blocked',
      note: 'Microphone access was refused, so voice tracking did not start. Press Listen to try again, or use Auto or Manual mode.' },
    { name: 'no microphone', engine: 'browser', media: micAnswer('NotFoundError'), label: 'no microphone',
      note: 'No microphone was found. Connect one, then press Listen again, or use Auto or Manual mode.' },
    { name: 'microphone busy', engine: 'browser', media: micAnswer('NotReadableError'), label: 'mic unavailable',
      note: 'The microphone could not be opened: it may be in use by another program or was just unplugged. Check it, then press Listen again.' },
    { name: 'no microphone for the cloud engine: no fallback', engine: 'deepgram', media: micAnswer('NotFoundError'), label: 'no microphone',
      note: 'No microphone was found. Connect one, then press Listen again, or use Auto or Manual mode.', calls: 1 },
    { name: 'the recogniser refuses this window', engine: 'browser', recogniserError: 'not-allowed', label: 'voice unavailable',
      note: 'Voice tracking stopped: the speech recogniser on this computer is not available to this window. Use Auto or Manual mode.', instances: 1 },
    { name: 'the recogniser does not start', engine: 'browser', sr: refusing(), label: 'voice unavailable',
      note: 'Basic voice recognition could not start. Press Listen again, or use Auto or Manual mode.', instances: 1 },
    { name: 'no speech model: the start-up note', engine: 'browser', sr: null, atLoad: true, label: 'standby',
      note: NOT_INSTALLED + ' Auto and Manual modes still work.' },
    { name: 'no speech model, Orvalyn Pro unavailable', engine: 'deepgram', sr: null, label: 'voice tracking unavailable',
      note: 'Orvalyn Pro is not set up in this build. ' + NOT_INSTALLED + ' Use Auto or Manual mode.', relay: '' },
    { name: 'Orvalyn Pro unavailable, fallback off', engine: 'deepgram', fallback: 'never', label: 'voice tracking stopped', relay: '',
      note: 'Orvalyn Pro is not set up in this build. Fallback to Basic is turned off, so Basic voice recognition did not start. ' +
        'Press Listen to try again, scroll manually, or change "If Orvalyn Pro is unavailable" in Customize → Microphone & camera.' },
  ];
  for (const r of rows) {
    const options = {
      settings: { engine: r.engine, proFallback: r.fallback || 'basic' },
      files: [...VOICE_FILES, 'page/page-start.js'],
    };
    if (r.media) options.media = r.media;
    if ('sr' in r) options.sr = r.sr;
    const p = voicePage(options);
    p.settings.deepgramUrl = r.relay === undefined ? RELAY : r.relay;
    if (!r.atLoad) {
      await p.startVoice();
      await settle();
      if (r.recogniserError) p.sr.instances[0].error(r.recogniserError);
    }
    assert.equal(p.els.micLabel.textContent, r.label, r.name);
    assert.equal(p.els.note.textContent, r.note, r.name);
    assert.equal(p.els.note.classList.contains('bad'), true, r.name);
    assert.equal(p.get('running'), false, r.name);
    assert.equal(p.els.goBtn.textContent, 'Listen', r.name);
    if (p.sr) assert.equal(p.sr.instances.length, r.instances || 0, r.name);
    if (r.calls) assert.equal(p.media.calls.length, r.calls, `${r.name}: the microphone is asked once`);
    assert.doesNotMatch(r.note, /browser|address bar|lock icon|this site/i, r.name);
  }
});
