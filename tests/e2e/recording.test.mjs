// Recording in the real program with the web view's fake camera and microphone: a take streamed to
// the file that "Save As" names, takes in the library that survive a kill, and a disk that fills up
// during a take. The save dialog is answered with keys typed by xdotool under openbox; while it is
// open the web view takes no debugger calls, so the take is started from a queued timer.
/* global window, document */
import { test, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startApp, startDisplay, enableDevHook, until, WAIT_MS } from './harness.mjs';
import { program } from '../programs.mjs';

const WAIT = { timeout: WAIT_MS, polling: 200 };
const CAMERA_FLAGS = '--disable-gpu --use-fake-device-for-media-stream';
const SCRIPT = 'one two three four five six seven eight nine ten';

const cleanup = [];
after(async () => {
  for (const fn of cleanup.reverse()) await fn().catch(() => {});
});

// A home folder of its own, with a Videos folder, so the save dialog opens there.
function makeHome() {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'sv-rec-home-'));
  fs.mkdirSync(path.join(home, 'Videos'));
  return home;
}

async function launch({ home, display, dataDir = null, wrap = [] }) {
  const app = await startApp({
    display: display.display,
    dataDir,
    wrap,
    env: { HOME: home, XDG_CONFIG_HOME: path.join(home, '.config'), QTWEBENGINE_CHROMIUM_FLAGS: CAMERA_FLAGS },
  });
  const main = await app.page('main');
  await enableDevHook(main, 'recording');
  return { app, main };
}

const rec = (main) => main.evaluate(() => window.__KV_TEST__.recording());
const idle = (main) => main.waitForFunction(() => window.__KV_TEST__.recording().phase === 'idle', WAIT);

async function cameraOn(main, popOut, destination) {
  assert.equal(await main.evaluate((t, p) => window.__KV_TEST__.openScript({ name: 'Take one', text: t }, p), SCRIPT, popOut), true);
  assert.equal(await main.evaluate(() => window.__KV_TEST__.startCamera('')), true);
  await main.evaluate((d) => {
    document.getElementById('recordDestination').value = d;
  }, destination);
}

// Starts a take to a file and accepts what "Save As" proposes: the take's name in the Videos folder.
function startIntoSaveAs(main, display) {
  const env = { ...process.env, DISPLAY: display.display };
  return main.evaluate(() => setTimeout(() => window.__KV_TEST__.startRecording(), 0)).then(() => {
    const win = execFileSync(program('xdotool'), ['search', '--sync', '--onlyvisible', '--name', '^Save As$'], { env, encoding: 'utf8', timeout: 20000 })
      .trim()
      .split('\n')[0];
    execFileSync(program('xdotool'), ['windowactivate', '--sync', win], { env });
    execFileSync(program('xdotool'), ['key', 'Return'], { env });
  });
}

// Plays a video file's bytes in the web view to its end; its duration in seconds.
function playsToEnd(page, file) {
  const data = fs.readFileSync(file).toString('base64');
  return page.evaluate(async (b64) => {
    const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
    const video = document.createElement('video');
    video.muted = true;
    video.src = URL.createObjectURL(new Blob([bytes], { type: 'video/webm' }));
    await new Promise((resolve, reject) => {
      video.onloadedmetadata = resolve;
      video.onerror = () => reject(new Error('cannot play: ' + (video.error && video.error.message)));
    });
    video.playbackRate = 16;
    const ended = new Promise((resolve) => {
      video.onended = resolve;
    });
    await video.play();
    await ended;
    return { width: video.videoWidth, seconds: video.currentTime };
  }, data);
}

// What a strict decoder says of a video file: its error lines (none for a whole file) and the
// number of frames it decoded in each stream.
function decode(file) {
  const run = spawnSync(program('ffprobe'), ['-v', 'error', '-count_frames', '-show_entries', 'stream=nb_read_frames', '-of', 'csv=p=0', file], {
    encoding: 'utf8',
  });
  return { errors: run.stderr.trim(), frames: run.stdout.trim().split('\n').map(Number) };
}

// A library take's bytes, written to a file of its own.
async function takeFile(main, id) {
  const b64 = await main.evaluate(async (takeId) => {
    const bytes = new Uint8Array(await (await window.__KV_TEST__.takeBlob(takeId)).arrayBuffer());
    let text = '';
    for (let i = 0; i < bytes.length; i += 8192) text += String.fromCharCode(...bytes.subarray(i, i + 8192));
    return btoa(text);
  }, id);
  const file = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'sv-take-')), `${id}.webm`);
  fs.writeFileSync(file, Buffer.from(b64, 'base64'));
  return file;
}

const takesNow = async (main) => (await main.evaluate(() => window.__KV_TEST__.takes())).sort((a, b) => a.created - b.created);

// A take's start in a program of its own (display, home and data folder), the camera on and the
// destination chosen; `restart()` starts the program again on the same folders, as after a kill.
async function takeSetup(destination) {
  const display = await startDisplay({ windowManager: true });
  cleanup.push(() => display.close());
  const home = makeHome();
  const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'sv-rec-data-'));
  const { app, main } = await launch({ home, display, dataDir });
  await cameraOn(main, false, destination);
  const restart = async () => {
    const again = await launch({ home, display, dataDir });
    cleanup.push(() => again.app.kill());
    return again;
  };
  return { display, home, app, main, restart };
}

describe('a take to a file', () => {
  test('Return in "Save As": the Videos folder gets every chunk under the take\'s name; the prompter shows the time', async () => {
    const display = await startDisplay({ windowManager: true });
    cleanup.push(() => display.close());
    const home = makeHome();
    const { app, main } = await launch({ home, display });
    cleanup.push(() => app.kill());
    await cameraOn(main, true, 'file');
    await startIntoSaveAs(main, display);
    await main.waitForFunction(() => window.__KV_TEST__.recording().phase === 'recording', WAIT);
    const overlay = await app.page('overlay');
    // The prompter window shows the reader's recording time as it runs (past 3 s of the take).
    const shown = async () => ({
      prompter: await overlay.$eval('#recTime', (el) => el.textContent),
      reader: await main.evaluate(() => window.__KV_TEST__.readerDoc().getElementById('recTime').textContent),
    });
    const first = (await shown()).prompter;
    await until(async () => {
      const now = await shown();
      return now.prompter === now.reader && now.prompter >= '00:03' && now.prompter > first;
    }, `the prompter showing the reader's time past 00:03 (from ${first})`);
    await main.evaluate(() => window.__KV_TEST__.stopRecording());
    await idle(main);
    const r = await rec(main);
    const file = path.join(home, 'Videos', `${r.base}.${r.ext}`);
    assert.equal(r.failure, '');
    const [take] = await main.evaluate(() => window.__KV_TEST__.takes());
    assert.equal(take.path, file);
    assert.equal(fs.statSync(file).size, take.bytes, 'every chunk reached the file');
    assert.match(await main.$eval('#note', (el) => el.textContent), /^Recording saved to your chosen file \(\d+\.\d MB\)\.$/);
    const played = await playsToEnd(main, file);
    assert.ok(played.width > 0 && played.seconds > 2, JSON.stringify(played));
  });

  test('a disk that fills up stops the take; the file keeps what fit and nothing says saved', async () => {
    const display = await startDisplay({ windowManager: true });
    cleanup.push(() => display.close());
    const home = makeHome();
    const videos = path.join(home, 'Videos');
    // The program in a mount namespace of its own, its Videos folder a tmpfs of about 300 kB.
    const wrap = [program('unshare'), '-m', '--', 'sh', '-c', `${program('mount')} -t tmpfs -o size=300k tmpfs "$0" && exec "$@"`, videos];
    const { app, main } = await launch({ home, display, wrap });
    cleanup.push(() => app.kill());
    await cameraOn(main, false, 'file');
    await startIntoSaveAs(main, display);
    await main.waitForFunction(() => window.__KV_TEST__.recording().phase !== 'starting', WAIT);
    await idle(main);
    const r = await rec(main);
    assert.equal(r.failure, 'Storage write failed: No space left on device');
    const note = await main.$eval('#note', (el) => el.textContent);
    const file = path.join(videos, `${r.base}.${r.ext}`);
    assert.equal(note, `Storage write failed: No space left on device What was recorded is in ${file}.`);
    const [take] = await main.evaluate(() => window.__KV_TEST__.takes());
    assert.equal(take.status, 'interrupted');
    assert.equal(take.path, file);
    // The tmpfs is in the program's mount namespace only, seen through its root.
    const size = fs.statSync(`/proc/${app.child.pid}/root${file}`).size;
    assert.ok(size > 100 * 1024 && size <= 300 * 1024, `kept ${size} bytes`);
  });
});

describe('takes in the library', () => {
  test('killed during a take: finished parts play to their end, the cut one plays what was committed', async () => {
    const setup = await takeSetup('library');
    let { app, main } = setup;
    await main.evaluate(() => window.__KV_TEST__.startRecording());
    await main.waitForFunction(() => window.__KV_TEST__.recording().phase === 'recording', WAIT);
    // Parts 1 and 2 end at their next chunk (the cap, read at every chunk, is one byte while they
    // record) once part 1 holds data; part 3 keeps recording.
    await until(async () => (await takesNow(main)).some((t) => t.bytes > 0), 'the first part to hold data');
    await main.evaluate(() => {
      Object.defineProperty(window, 'KV_REC_CAP', { configurable: true, get: () => (window.__KV_TEST__.recording().part < 3 ? 1 : 0) });
    });
    // Killed once the finished parts are saved and the part being written has committed a whole
    // frame: a kill before that (no data, or only the file's header, which a busy machine may commit
    // a while before the first frame) leaves a cut part with no video, which is another case ("No
    // video data was saved.").
    const wholeEnd = (id) => main.evaluate((takeId) => window.__KV_TEST__.takeWholeEnd(takeId), id);
    const before = await until(async () => {
      const takes = await takesNow(main);
      const cut = takes.at(-1);
      const whole = takes.slice(0, -1);
      const ready = takes.length === 3 && whole.every((t) => t.status === 'saved') && cut.status === 'recording' && cut.bytes > 0;
      return ready && (await wholeEnd(cut.id)) > 0 && takes;
    }, 'two saved parts and a whole frame in the third');
    await app.kill();

    ({ app, main } = await setup.restart());
    const takes = await takesNow(main);
    assert.ok(takes.length >= 2, JSON.stringify(takes.map((t) => [t.name, t.status, t.bytes])));
    assert.ok(takes.length >= before.length);
    const cut = takes[takes.length - 1];
    assert.equal(cut.status, 'interrupted');
    assert.ok(takes.slice(0, -1).every((t) => t.status === 'saved'));
    await main.evaluate(() => window.__KV_TEST__.openVideoLibrary());
    await main.waitForFunction((n) => document.querySelectorAll('#videoList li').length === n, WAIT, takes.length);
    for (const take of takes) {
      const row = await main.evaluate((id) => document.querySelector(`#videoList li[data-id="${id}"] .video-meta`).textContent, take.id);
      assert.match(row, take === cut ? / · Interrupted — may be incomplete$/ : / · Saved$/, take.name);
      const played = await main.evaluate(async (id) => {
        const player = document.getElementById('takePlayer');
        const ended = new Promise((resolve, reject) => {
          player.onended = resolve;
          player.onerror = () => reject(new Error('cannot play'));
        });
        player.removeAttribute('src');
        document.querySelector(`#videoList li[data-id="${id}"] .take-preview`).click();
        const message = () => document.getElementById('videoMessage').textContent;
        await new Promise((resolve) => {
          const poll = () => (message() || (player.getAttribute('src') && player.readyState >= 1) ? resolve() : setTimeout(poll, 50));
          poll();
        });
        if (message()) return { seconds: 0, message: message() };
        player.muted = true;
        player.playbackRate = 16;
        await ended;
        return { seconds: player.currentTime, message: document.getElementById('videoMessage').textContent };
      }, take.id);
      // Played to its end (`ended` came) with video in it. How much a part holds depends on how many
      // frames a busy machine encoded before the part's first chunk, so no length is asked for.
      assert.ok(played.seconds > 0, `${take.name}: ${JSON.stringify(played)}`);
      assert.equal(played.message, '');
    }
  });
});

describe('a take when the program ends', () => {
  test('killed during a take in parts: at the next start each cut part ends at its last whole frame and none stays "recording"', async () => {
    const setup = await takeSetup('library');
    let { app, main } = setup;
    await main.evaluate(() => {
      window.KV_REC_CAP = 256 * 1024;
    });
    await main.evaluate(() => window.__KV_TEST__.startRecording());
    // Killed while a later part records, once it has committed a whole frame.
    await main.waitForFunction(
      async () => {
        const takes = await window.__KV_TEST__.takes();
        if (takes.length < 2) return false;
        for (const t of takes) if (t.status === 'recording' && t.bytes > 0 && (await window.__KV_TEST__.takeWholeEnd(t.id)) > 0) return true;
        return false;
      },
      { ...WAIT, polling: 20 },
    );
    await app.kill();

    ({ app, main } = await setup.restart());
    await main.evaluate(() => window.__KV_TEST__.takeRecovery());
    const takes = await takesNow(main);
    const states = JSON.stringify(takes.map((t) => [t.name, t.status, t.bytes]));
    assert.ok(takes.length >= 1, states);
    assert.ok(takes.every((t) => t.status === 'saved' || (t.status === 'interrupted' && t.recovered)), states);
    for (const take of takes) {
      const file = await takeFile(main, take.id);
      assert.equal(fs.statSync(file).size, take.bytes, `${take.name}: the record counts what is stored`);
      const decoded = decode(file);
      assert.equal(decoded.errors, '', `${take.name} (${take.status}) decodes without an error`);
      assert.ok(decoded.frames.every((n) => n > 0), `${take.name}: ${decoded.frames}`);
    }
  });

  // A normal end of the program during a take: the way a user closes it, the way the system ends it.
  const closes = [
    { how: 'SIGTERM', destination: 'library', close: (app) => app.child.kill('SIGTERM') },
    { how: 'Ctrl+Q', destination: 'file', close: (app, display) => xdotoolKeys(display, 'ctrl+q') },
    { how: "the window manager's close", destination: 'library', close: (app, display) => xdotoolKeys(display, 'alt+F4') },
  ];
  for (const { how, destination, close } of closes) {
    test(`${how} during a take to the ${destination} stops it as Stop does and keeps it whole before the program ends`, async () => {
      const setup = await takeSetup(destination);
      const { display, home } = setup;
      let { app, main } = setup;
      if (destination === 'file') await startIntoSaveAs(main, display);
      else await main.evaluate(() => window.__KV_TEST__.startRecording());
      await main.waitForFunction(() => window.__KV_TEST__.recording().bytes > 64 * 1024, WAIT);
      const r = await rec(main);
      close(app, display);
      assert.deepEqual(await app.exited, { code: 0, signal: null });
      await app.kill(); // its bus and keyring

      ({ app, main } = await setup.restart());
      const [take, ...more] = await takesNow(main);
      assert.deepEqual(more, []);
      assert.equal(take.status, 'saved');
      const file = destination === 'file' ? path.join(home, 'Videos', `${r.base}.${r.ext}`) : await takeFile(main, take.id);
      if (destination === 'file') assert.equal(take.path, file);
      assert.equal(fs.statSync(file).size, take.bytes, 'every chunk was kept');
      assert.equal(decode(file).errors, '', 'the take decodes without an error');
      await main.evaluate(() => window.__KV_TEST__.openVideoLibrary());
      await main.waitForFunction(() => document.querySelectorAll('#videoList li').length === 1, WAIT);
      assert.match(await main.$eval('#videoList .video-meta', (el) => el.textContent), / · Saved$/);
    });
  }
});

// Keys pressed on the workspace window, brought forward with the keyboard focus first.
function xdotoolKeys(display, keys) {
  const env = { ...process.env, DISPLAY: display.display };
  const win = execFileSync(program('xdotool'), ['search', '--sync', '--onlyvisible', '--name', '^Scrollvane$'], { env, encoding: 'utf8' })
    .trim()
    .split('\n')[0];
  execFileSync(program('xdotool'), ['windowactivate', '--sync', win], { env });
  execFileSync(program('xdotool'), ['key', keys], { env });
}
