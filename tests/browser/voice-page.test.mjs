// A voice session in the built page (headless Chromium): the developer hook starts voice, the notice
// is answered in its dialog, "auto" in a build without a speech relay is Basic, and a
// stand-in recogniser, injected the way the desktop shell injects its local one, moves the reader;
// and the desktop layer hands the local recogniser the words to listen for.
/* global window, document */ // code run inside the page by page.evaluate
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { fileURLToPath } from 'node:url';
import { startHarness } from './harness.mjs';
import { closureCode, startCalls } from '../web/fragments.mjs';

const SPEECH_WORDS = fileURLToPath(new URL('../../web/desktop/speech-words.js', import.meta.url));

let h;
before(async () => {
  h = await startHarness({ args: ['--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream'] });
});
after(async () => {
  if (h) await h.close();
});

// The Web Speech surface the page uses; the test drives its events through window.__recognisers.
function installRecogniser() {
  window.__recognisers = [];
  class StandIn {
    constructor() {
      this.calls = [];
      window.__recognisers.push(this);
    }
    start() {
      this.calls.push('start');
      setTimeout(() => this.onstart && this.onstart({ type: 'start' }), 0);
    }
    stop() {
      this.calls.push('stop');
    }
    abort() {
      this.calls.push('abort');
    }
    say(entries) {
      const results = entries.map(([transcript, isFinal]) => Object.assign([{ transcript, confidence: 0.9 }], { isFinal }));
      this.onresult({ type: 'result', results, resultIndex: 0 });
    }
  }
  window.SpeechRecognition = StandIn;
  window.webkitSpeechRecognition = StandIn;
}

async function openPage() {
  const errors = [];
  const page = await h.openPage('/index.html?kv_dev=1', {
    beforeLoad: async (p) => {
      p.on('pageerror', (e) => errors.push(String(e)));
      await p.evaluateOnNewDocument(installRecogniser);
    },
  });
  page.errors = errors;
  return page;
}

const status = (page) => page.evaluate(() => ({
  label: document.getElementById('micLabel').textContent,
  note: document.getElementById('note').textContent,
  bad: document.getElementById('note').classList.contains('bad'),
  badge: document.getElementById('engineBadge').textContent,
  go: document.getElementById('goBtn').textContent,
}));

test('Listen through the developer hook: the notice, the fallback to Basic, heard words move the reader', async () => {
  const page = await openPage();
  assert.equal(await page.evaluate(() => window.__KV_TEST__.openScript('the quick brown fox jumps over the lazy dog')), true);
  const starting = page.evaluate(() => window.__KV_TEST__.startVoice().then(() => 'done'));
  await page.waitForFunction(() => document.getElementById('voiceNotice').open);
  assert.equal(await page.evaluate(() => window.__recognisers.length), 0, 'nothing listens before the notice is accepted');
  const notice = await page.evaluate(() => document.getElementById('voiceNoticeBody').textContent.replace(/\s+/g, ' ').trim());
  assert.match(notice, /Basic \(on this computer\): your speech is turned into text on this computer\. Your audio never leaves it\./);
  assert.doesNotMatch(notice, /browser’s own speech service|off this device/);
  await page.click('#voiceNoticeAccept');
  assert.equal(await starting, 'done');

  assert.deepEqual(await status(page), {
    label: 'on air',
    note: '',
    bad: false,
    badge: 'Basic (on this computer)',
    go: 'Pause',
  });
  const rec = await page.evaluate(() => {
    const r = window.__recognisers[0];
    return { n: window.__recognisers.length, calls: r.calls, settings: [r.continuous, r.interimResults, r.lang, r.maxAlternatives] };
  });
  assert.deepEqual(rec, { n: 1, calls: ['start'], settings: [true, true, 'en-US', 1] });
  assert.ok(await page.evaluate(() => JSON.parse(localStorage.getItem('sv_voice_notice')).length > 0), 'the accepted version is kept');

  await page.evaluate(() => window.__recognisers[0].say([['the quick brown', false]]));
  assert.equal((await page.evaluate(() => window.__KV_TEST__.state())).raw, 'fox');
  await page.evaluate(() => window.__recognisers[0].say([['the quick brown', true], ['fox jumps', false]]));
  assert.equal((await page.evaluate(() => window.__KV_TEST__.state())).raw, 'over');
  assert.equal(await page.evaluate(() => window.__KV_TEST__.srStats().results), 2);

  await page.evaluate(() => window.__KV_TEST__.stopVoice());
  const stopped = await status(page);
  // Once nothing listens, the badge shows the selected engine again.
  assert.deepEqual([stopped.label, stopped.badge, stopped.go], ['standby', 'Auto: Pro, else Basic · Thinking', 'Listen']);
  assert.deepEqual(await page.evaluate(() => window.__recognisers[0].calls), ['start', 'abort']);
  assert.deepEqual(page.errors, []);
  await page.close();
});

// The desktop layer's word hand-over (web/desktop/speech-words.js) on the built page: the shell's
// recogniser hook records the word source, which is asked for the words at each start.
test('the recogniser is handed the preview\'s spoken words, stage directions left out, at each start', async () => {
  const page = await h.openPage('/index.html?kv_dev=1', {
    beforeLoad: async (p) => {
      await p.setBypassCSP(true);
      await p.evaluateOnNewDocument(() => {
        window.__SHELL_SPEECH__ = { setWordSource: (fn) => { window.__wordSource = fn; } };
      });
    },
  });
  await page.addScriptTag({ content: `(function () {\n${closureCode([fs.readFileSync(SPEECH_WORDS, 'utf8'), startCalls([SPEECH_WORDS])])}\n})();` });
  const spoken = (text) => page.evaluate((t) => {
    window.__KV_TEST__.openScript(t);
    return window.__wordSource();
  }, text);

  assert.deepEqual(
    await spoken('Good evening, everyone. (Smile and wait\nfor quiet.) My name is Odalys Brennick.\n\n' +
      'We opened in 1887 (point at the photo) and the lamp turns 42.\n\n(Lights down.)'),
    ['Good', 'evening,', 'everyone.', 'My', 'name', 'is', 'Odalys', 'Brennick.',
      'We', 'opened', 'in', '1887', 'and', 'the', 'lamp', 'turns', '42.'],
  );
  // The next start hears the script open then.
  assert.deepEqual(await spoken('Thank you, and good night.'), ['Thank', 'you,', 'and', 'good', 'night.']);
  assert.deepEqual(await spoken(''), []);
  await page.close();
});
