// The first-run setup in the real program: the onboarding probe walks all of it, and a quit half-way
// resumes at the same step on the next start.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { startApp, until } from './harness.mjs';

// A microphone and a camera that answer at once.
const FAKE_MEDIA = { QTWEBENGINE_CHROMIUM_FLAGS: '--disable-gpu --use-fake-device-for-media-stream --use-fake-ui-for-media-stream' };
const TITLES = [
  'A teleprompter that follows your voice.',
  'You’re signed in.',
  'Can we hear you?',
  'Camera check',
  'This is your library.',
  'Voice & camera',
  'This is the prompter window.',
  'Read this out loud.',
];

test('--onboarding-probe walks the welcome and the seven steps into probe.log and stores the finished run', async () => {
  const app = await startApp({ args: ['--onboarding-probe'], env: FAKE_MEDIA });
  try {
    const last = await app.line((l) => l.startsWith('[probe] [obprobe] stored=') || l.includes('[obprobe] FAILED'), 60000);
    // Standard output comes first, the log's line right after.
    const file = path.join(app.dataDir, 'net.glassorchard.desktop', 'logs', 'probe.log');
    const written = () => fs.existsSync(file) && fs.readFileSync(file, 'utf8').includes(last.replace('[probe] ', '') + '\n');
    await until(written, 'the last line in probe.log');
    const log = fs.readFileSync(file, 'utf8');
    const lines = log.split('\n').filter(Boolean).map((l) => l.replace(/^\d+ /, ''));
    assert.ok(lines.every((l) => l.startsWith('[obprobe] ')), log);
    assert.ok(!log.includes('FAILED'), log);
    const screens = lines.filter((l) => l.startsWith('[obprobe] step='));
    const steps = screens.map((l) => Number(/step=(-?\d+)/.exec(l)[1]));
    assert.deepEqual([...new Set(steps)], [-1, 0, 1, 2, 3, 4, 5, 6], log);
    for (const t of TITLES) assert.ok(screens.some((l) => l.includes(' title=' + t + ' ')), t + '\n' + log);
    assert.ok(screens.every((l) => /card=\d+,\d+,[1-9]\d*,[1-9]\d* /.test(l)), log);
    assert.match(lines.find((l) => l.startsWith('[obprobe] step=1 ')), /msg=(Microphone on — say something\.|Heard you\. The microphone works\.)$/);
    assert.match(lines.find((l) => l.startsWith('[obprobe] step=2 ')), /msg=Camera works \(\d+×\d+\)\.$/);
    assert.match(lines.find((l) => l.startsWith('[obprobe] prompter ')), /visible=true/);
    assert.deepEqual(JSON.parse(last.replace('[probe] [obprobe] stored=', '')), { step: 7, done: true, version: '1.5.15' });
    assert.equal(lines[lines.length - 1], last.replace('[probe] ', ''));
  } finally {
    await app.stop();
  }
});

test('a first start shows the welcome; quit at step 3, the next start shows step 3', async () => {
  const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'sv-onboarding-'));
  const step = (main) => main.evaluate(() => [window.__KV_DESKTOP__.onboarding.step(), window.__KV_DESKTOP__.onboarding.title()]);
  const shown = (main, t) => main.waitForFunction((x) => window.__KV_DESKTOP__.onboarding.title() === x, { timeout: 20000 }, t);
  try {
    const first = await startApp({ dataDir, firstRun: true, env: FAKE_MEDIA });
    try {
      const main = await first.page('main');
      await shown(main, TITLES[0]);
      await main.waitForFunction(() => window.__KV_DESKTOP__.signedIn || window.__KV_DESKTOP__.user, { timeout: 20000 });
      for (const t of TITLES.slice(1, 4)) {
        assert.equal(await main.evaluate(() => window.__KV_DESKTOP__.onboarding.next()), true);
        await shown(main, t);
      }
      assert.deepEqual(await step(main), [2, 'Camera check']);
    } finally {
      const exit = await first.stop();
      assert.equal(exit.code, 0, JSON.stringify(exit));
    }
    const again = await startApp({ dataDir, env: FAKE_MEDIA });
    try {
      const main = await again.page('main');
      await shown(main, 'Camera check');
      assert.deepEqual(await step(main), [2, 'Camera check']);
      assert.deepEqual(await main.evaluate(() => JSON.parse(localStorage.getItem('kv_onboarding'))), { step: 2, done: false, signedIn: true });
    } finally {
      await again.stop();
    }
  } finally {
    fs.rmSync(dataDir, { recursive: true, force: true });
  }
});
