// Recording in the built page (headless Chromium, fake camera and microphone): takes streamed to a
// file through the desktop layer's save hook, the take library's parts, memory takes that download
// in parts, and the Recordings dialog. The program's web view records WebM only, so the recorder
// here is limited to what it offers; names are checked with the extension the take chose.
/* global window, document, navigator, sessionStorage, DOMException, MediaRecorder, HTMLAnchorElement, IDBDatabase, DataTransfer, File, Blob */
import { test, before, after, afterEach, describe } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from './harness.mjs';
import { installFakeShell } from './fake-shell.mjs';

const WAIT = { timeout: 20000, polling: 100 };
const BOUNDS = { x: 0, y: 0, width: 1000, height: 650, inner_width: 1000, inner_height: 650, visible: true, decorated: false, focused: false };

let h;
before(async () => {
  h = await startHarness({ args: ['--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream'] });
});
after(async () => {
  if (h) await h.close();
});
// A page left open holds the camera: every test's pages close, also after a failure.
const openPages = new Set();
afterEach(async () => {
  for (const page of openPages) await page.close().catch(() => {});
  openPages.clear();
});

// Runs before any page script: a fresh take library, the recorder of the program's web view, the
// storage cap, and a record of every note and download.
function prepare(cap) {
  if (window.top !== window) return;
  // A test that reloads the page keeps its takes.
  if (!sessionStorage.getItem('kv-keep-takes')) indexedDB.deleteDatabase('scrollvane-recordings');
  const supported = MediaRecorder.isTypeSupported.bind(MediaRecorder);
  MediaRecorder.isTypeSupported = (type) => !/mp4/i.test(type) && supported(type);
  if (cap) window.KV_REC_CAP = cap;
  delete window.showSaveFilePicker;
  window.__downloads = [];
  HTMLAnchorElement.prototype.click = function click() {
    window.__downloads.push(this.download);
  };
  window.__notes = [];
  document.addEventListener('DOMContentLoaded', () => {
    const note = document.getElementById('note');
    new MutationObserver(() => window.__notes.push(note.textContent)).observe(note, { childList: true, characterData: true, subtree: true });
  });
}

// The desktop shell's save commands, answered from window.__saveScript and logged in __saveCalls.
function installSaveCommands() {
  if (window.top !== window) return;
  const core = window.__SHELL__.core;
  const base = core.invoke;
  const calls = (window.__saveCalls = []);
  window.__saveScript = { dir: '/home/user/Videos/', failChunkAt: Infinity };
  let path = null;
  core.invoke = (cmd, args, options) => {
    if (!String(cmd).startsWith('save_')) return base(cmd, args, options);
    const s = window.__saveScript;
    const isBlob = args instanceof Blob;
    calls.push({ cmd, size: isBlob ? args.size : null, args: isBlob ? null : args, headers: (options && options.headers) || null });
    const count = calls.filter((c) => c.cmd === cmd).length;
    if (cmd === 'save_stream_begin') {
      path = s.cancel ? null : s.dir + args.filename;
      return Promise.resolve(path);
    }
    if (cmd === 'save_stream_chunk') return count >= s.failChunkAt ? Promise.reject('No space left on device') : Promise.resolve(null);
    if (cmd === 'save_stream_end') return Promise.resolve(path);
    if (cmd === 'save_recording') return s.saveFails ? Promise.reject(s.saveFails) : Promise.resolve(s.dir + options.headers['x-filename']);
    return Promise.resolve(null);
  };
}

async function openWorkspace({ shell = false, cap = 0, script = 'Q&A: Intro (v2)' } = {}) {
  const errors = [];
  const page = await h.openPage('/index.html?kv_dev=1', {
    beforeLoad: async (p) => {
      p.on('pageerror', (e) => errors.push(String(e)));
      if (process.env.REC_DEBUG) p.on('console', (m) => console.log('page:', m.text()));
      await p.evaluateOnNewDocument(prepare, cap);
      if (shell) {
        await p.evaluateOnNewDocument(installFakeShell, BOUNDS);
        await p.evaluateOnNewDocument(installSaveCommands);
      }
    },
  });
  page.errors = errors;
  openPages.add(page);
  await page.waitForFunction(() => window.__KV_TEST__ && window.__KV_TEST__.recording, WAIT);
  if (script !== null) {
    const opened = await page.evaluate((name) => window.__KV_TEST__.openScript({ name, text: 'one two three four five' }), script);
    assert.equal(opened, true);
  }
  return page;
}

const rec = (page) => page.evaluate(() => window.__KV_TEST__.recording());
const takes = (page) => page.evaluate(() => window.__KV_TEST__.takes());
const noteNow = (page) => page.evaluate(() => ({ text: document.getElementById('note').textContent, bad: document.getElementById('note').classList.contains('bad') }));

async function startTake(page, destination) {
  assert.equal(await page.evaluate(() => window.__KV_TEST__.startCamera('')), true);
  await page.evaluate((d) => {
    document.getElementById('recordDestination').value = d;
  }, destination);
  await page.evaluate(() => window.__KV_TEST__.startRecording());
}

const idle = (page) => page.waitForFunction(() => window.__KV_TEST__.recording().phase === 'idle', WAIT);

// Every later request for the given kind of device ('audio' or 'video') fails with that error.
const failMediaRequests = (page, kind, name) =>
  page.evaluate(
    (k, n) => {
      const media = navigator.mediaDevices;
      const real = media.getUserMedia.bind(media);
      media.getUserMedia = (constraints) => (constraints && constraints[k] ? Promise.reject(new DOMException('no ' + k, n)) : real(constraints));
    },
    kind,
    name,
  );

// The record studio, opened from the reader's Record button.
async function openStudio(page) {
  await page.evaluate(() => document.getElementById('recordSetupBtn').click());
  await page.waitForFunction(() => document.getElementById('recordStudio').open, WAIT);
}

const studioNow = (page) =>
  page.evaluate(() => {
    const shown = (id) => {
      const sel = document.getElementById(id);
      return sel.selectedIndex >= 0 ? sel.options[sel.selectedIndex].textContent : '';
    };
    return { status: document.getElementById('recordStatus').textContent, studioCamera: shown('studioCamera'), camSel: shown('camSel') };
  });

// Sum of the stored chunks of each take, against its recorded byte count.
const storedSizes = (page) =>
  page.evaluate(async () => {
    const t = window.__KV_TEST__;
    const all = await t.takes();
    return Promise.all(all.map(async (take) => ({ name: take.name, bytes: take.bytes, stored: await t.takeBlobSize(take.id) })));
  });

describe('starting a take', () => {
  test('without a camera the record button says so and nothing starts', async () => {
    const page = await openWorkspace();
    await page.evaluate(() => window.__KV_TEST__.startRecording());
    assert.deepEqual(await noteNow(page), { text: 'Choose a camera first.', bad: true });
    assert.equal((await rec(page)).phase, 'idle');
    assert.deepEqual(await takes(page), []);
  });

  test('file names: the script name reduced to a safe base, then the time in UTC', async () => {
    const page = await openWorkspace();
    const got = await page.evaluate(() => [
      window.__KV_TEST__.recordingBase('Q&A: Intro (v2)', '2026-03-04T05:06:07.890Z'),
      window.__KV_TEST__.recordingBase('', '2026-03-04T05:06:07Z'),
      window.__KV_TEST__.recordingBase('a  b\tc_d-é' + 'x'.repeat(80), '2026-03-04T05:06:07Z'),
    ]);
    assert.deepEqual(got, ['QA-Intro-v2-2026-03-04-05-06-07', 'scrollvane-2026-03-04-05-06-07', 'a-b-c_d-' + 'x'.repeat(52) + '-2026-03-04-05-06-07']);
  });

  test('the format is the first one the recorder supports, and the extension follows it', async () => {
    const page = await openWorkspace();
    await startTake(page, 'library');
    const r = await rec(page);
    assert.equal(r.phase, 'recording');
    assert.match(r.type, /^video\/webm/);
    assert.equal(r.ext, 'webm');
    assert.match(r.base, /^QA-Intro-v2-\d{4}-\d{2}-\d{2}-\d{2}-\d{2}-\d{2}$/);
    await page.evaluate(() => window.__KV_TEST__.stopRecording());
    await idle(page);
  });
});

describe('a take streamed to a file through the desktop layer', () => {
  test('the chosen file gets every chunk in order, the take is listed with its path, preview says where it is', async () => {
    const page = await openWorkspace({ shell: true });
    await startTake(page, 'file');
    await page.waitForFunction(() => window.__saveCalls.filter((c) => c.cmd === 'save_stream_chunk').length >= 2, WAIT);
    await page.evaluate(() => window.__KV_TEST__.stopRecording());
    await idle(page);
    const r = await rec(page);
    const calls = await page.evaluate(() => window.__saveCalls);
    const begin = calls.find((c) => c.cmd === 'save_stream_begin');
    assert.equal(begin.args.filename, `${r.base}.${r.ext}`);
    assert.deepEqual(calls.map((c) => c.cmd).filter((c, i, a) => a.indexOf(c) === i), ['save_stream_begin', 'save_stream_chunk', 'save_stream_end']);
    assert.ok(calls.filter((c) => c.cmd === 'save_stream_chunk').every((c) => c.size > 0), 'chunks travel as Blobs');
    const sent = calls.filter((c) => c.cmd === 'save_stream_chunk').reduce((n, c) => n + c.size, 0);
    const [take] = await takes(page);
    assert.equal(take.path, `/home/user/Videos/${r.base}.${r.ext}`);
    assert.equal(take.status, 'saved');
    assert.equal(take.bytes, sent);
    assert.equal(r.multi, false);
    const note = await noteNow(page);
    assert.match(note.text, /^Recording saved to your chosen file \(\d+\.\d MB\)\.$/);
    assert.equal(note.bad, false);

    await page.evaluate(() => window.__KV_TEST__.openVideoLibrary());
    await page.waitForSelector('#videoList .take-preview');
    await page.click('#videoList .take-preview');
    await page.waitForFunction(() => document.getElementById('videoMessage').textContent !== '', WAIT);
    assert.equal(
      await page.$eval('#videoMessage', (el) => el.textContent),
      `This video was saved to /home/user/Videos/${r.base}.${r.ext}. Import it to preview here.`,
    );
    assert.deepEqual(page.errors, []);
  });

  test('a chunk that fails stops the take, the file is still closed and named, nothing says saved', async () => {
    const page = await openWorkspace({ shell: true });
    await page.evaluate(() => {
      window.__saveScript.failChunkAt = 3;
    });
    await startTake(page, 'file');
    await idle(page);
    const r = await rec(page);
    const calls = await page.evaluate(() => window.__saveCalls.map((c) => c.cmd));
    assert.equal(calls.filter((c) => c === 'save_stream_chunk').length, 3, 'no chunk is sent after the failure');
    assert.equal(calls.filter((c) => c === 'save_stream_end').length, 1, 'end still closes the file');
    assert.equal(calls.filter((c) => c === 'save_stream_abort').length, 0);
    const path = `/home/user/Videos/${r.base}.${r.ext}`;
    assert.equal(r.failure, 'Storage write failed: No space left on device');
    assert.deepEqual(await noteNow(page), { text: `Storage write failed: No space left on device What was recorded is in ${path}.`, bad: true });
    const notes = await page.evaluate(() => window.__notes);
    assert.ok(!notes.some((n) => /saved/.test(n)), notes.join(' | '));
    const [take] = await takes(page);
    assert.equal(take.path, path);
    assert.equal(take.status, 'interrupted');
  });

  test('a start that fails after the file was opened deletes it and does not point to it', async () => {
    const page = await openWorkspace({ shell: true });
    await failMediaRequests(page, 'audio', 'NotFoundError');
    await startTake(page, 'file');
    await idle(page);
    const calls = await page.evaluate(() => window.__saveCalls.map((c) => c.cmd));
    assert.deepEqual(calls, ['save_stream_begin', 'save_stream_abort']);
    const note = await noteNow(page);
    assert.equal(note.bad, true);
    assert.doesNotMatch(note.text, /What was recorded is in/);
    assert.equal(note.text, (await rec(page)).failure + ' Any available data remains in Recordings.');
    assert.deepEqual(await takes(page), []);
  });

  test('cancelling the save dialog records nothing', async () => {
    const page = await openWorkspace({ shell: true });
    await page.evaluate(() => {
      window.__saveScript.cancel = true;
    });
    await startTake(page, 'file');
    await idle(page);
    assert.equal((await rec(page)).failure, '');
    assert.deepEqual(await page.evaluate(() => window.__saveCalls.map((c) => c.cmd)), ['save_stream_begin']);
    assert.deepEqual(await takes(page), []);
  });
});

describe('the record studio', () => {
  test('turning the camera on with none chosen shows the camera that runs, never "Off" beside "Camera ready"', async () => {
    const page = await openWorkspace();
    // No camera chosen (the page shares its storage with the tests before).
    await page.evaluate(() => {
      const sel = document.getElementById('camSel');
      sel.value = '';
      sel.dispatchEvent(new Event('change'));
    });
    await openStudio(page);
    assert.equal((await studioNow(page)).studioCamera, 'Off (no camera)');
    await page.evaluate(() => document.getElementById('studioEnableCamera').click());
    await page.waitForFunction(() => document.getElementById('recordStatus').textContent.startsWith('Camera ready'), WAIT);
    const now = await studioNow(page);
    assert.notEqual(now.studioCamera, 'Off (no camera)', JSON.stringify(now));
    assert.equal(now.camSel, now.studioCamera);
    assert.equal(await page.evaluate(() => document.getElementById('studioCamera').value !== ''), true);
  });

  test('a camera that does not start is said in whole sentences', async () => {
    const base = 'Camera unavailable. Check browser/OS permission, connect a webcam or capture input, and try again. ';
    const cases = [
      ['NotAllowedError', 'Access to the camera was refused.'],
      ['NotFoundError', 'The chosen camera was not found.'],
      ['NotReadableError', 'The camera could not be opened.'],
    ];
    for (const [name, sentence] of cases) {
      const page = await openWorkspace();
      await failMediaRequests(page, 'video', name);
      await openStudio(page);
      await page.evaluate(() => document.getElementById('studioEnableCamera').click());
      await page.waitForFunction(() => document.getElementById('recordStatus').textContent.startsWith('Camera unavailable'), WAIT);
      assert.equal((await studioNow(page)).status, base + sentence, name);
      await page.close();
      openPages.delete(page);
    }
  });
});

describe('parts', () => {
  test('the library rotates past KV_REC_CAP: part 1 is finished while part 2 records', async () => {
    const page = await openWorkspace({ cap: 256 * 1024 });
    await startTake(page, 'library');
    await page.waitForFunction(
      () =>
        window.__KV_TEST__
          .takes()
          .then((all) => all.length >= 2 && all.some((t) => t.status === 'saved') && all.some((t) => t.status === 'recording' && t.bytes > 0)),
      WAIT,
    );
    const during = await rec(page);
    assert.equal(during.phase, 'recording');
    assert.equal(during.multi, true);
    assert.equal(during.part, 2);
    await page.evaluate(() => window.__KV_TEST__.stopRecording());
    await idle(page);
    const r = await rec(page);
    const all = (await takes(page)).sort((a, b) => a.created - b.created);
    assert.equal(all[0].name, `${r.base}.${r.ext}`);
    assert.equal(all[1].name, `${r.base}-part2.${r.ext}`);
    assert.ok(all.slice(0, 2).every((t) => t.status === 'saved' && t.bytes > 0), JSON.stringify(all.map((t) => [t.name, t.status, t.bytes])));
    for (const s of await storedSizes(page)) assert.equal(s.stored, s.bytes, s.name);
    assert.match((await noteNow(page)).text, /^Part \d+ saved to Recordings \(\d+\.\d MB\)\.$/);
  });

  test('a memory take warns past 0.6 of the cap, then downloads in parts and keeps copies', async () => {
    const page = await openWorkspace({ cap: 256 * 1024 });
    await startTake(page, 'file');
    await page.waitForFunction(() => window.__downloads.length >= 1 && window.__KV_TEST__.recording().bytes > 0, WAIT);
    await page.evaluate(() => window.__KV_TEST__.stopRecording());
    await idle(page);
    const r = await rec(page);
    const downloads = await page.evaluate(() => window.__downloads);
    assert.equal(downloads[0], `${r.base}.${r.ext}`);
    assert.equal(downloads[1], `${r.base}-part2.${r.ext}`);
    const notes = await page.evaluate(() => window.__notes);
    const warning = 'Long recording: this browser saves big takes in parts. Part 1 will download automatically and recording will continue.';
    assert.equal(notes.filter((n) => n === warning).length, 1, notes.join(' | '));
    assert.ok(notes.some((n) => n.startsWith(`Part 1 is downloading as ${r.base}.${r.ext} (`) && n.endsWith(' MB) and is kept in Recordings.')));
    const copies = (await takes(page)).map((t) => t.name).sort();
    assert.deepEqual(copies, [...downloads].sort());
  });
});

describe('a take that goes wrong', () => {
  test('a camera that disconnects stops the take and says so', async () => {
    const page = await openWorkspace();
    await startTake(page, 'library');
    await page.waitForFunction(() => window.__KV_TEST__.recording().bytes > 0, WAIT);
    await page.evaluate(() => window.__KV_TEST__.cameraTracks()[0].dispatchEvent(new Event('ended')));
    await idle(page);
    assert.deepEqual(await noteNow(page), {
      text: 'Camera or microphone disconnected. The take was stopped; check it before using. Any available data remains in Recordings.',
      bad: true,
    });
    const [take] = await takes(page);
    assert.equal(take.status, 'interrupted');
    assert.ok(take.bytes > 0);
  });

  test('a rotation whose recorder cannot start keeps the first part recording and does not try again', async () => {
    const page = await openWorkspace({ cap: 64 * 1024 });
    await page.evaluate(() => {
      const start = MediaRecorder.prototype.start;
      window.__starts = 0;
      MediaRecorder.prototype.start = function (...args) {
        window.__starts += 1;
        if (window.__starts > 1) throw new Error('no second recorder');
        return start.apply(this, args);
      };
    });
    await startTake(page, 'library');
    await page.waitForFunction(() => window.__starts === 2 && window.__KV_TEST__.recording().bytes > 3 * 64 * 1024, WAIT);
    const during = await rec(page);
    assert.deepEqual([during.phase, during.part, during.failure], ['recording', 1, '']);
    await page.evaluate(() => window.__KV_TEST__.stopRecording());
    await idle(page);
    assert.equal(await page.evaluate(() => window.__starts), 2, 'one try for the part');
    const all = await takes(page);
    assert.deepEqual(all.map((t) => t.status), ['saved'], 'the next part\'s record was discarded');
    assert.equal((await rec(page)).failure, '');
  });
});

describe('takes cut short', () => {
  // Writes a take record and its chunks as a library sink that died would have left them.
  function leaveTake(id, name, blobs) {
    return new Promise((resolve, reject) => {
      const open = indexedDB.open('scrollvane-recordings', 1);
      open.onsuccess = () => {
        const tx = open.result.transaction(['takes', 'chunks'], 'readwrite');
        const bytes = blobs.reduce((n, b) => n + b.size, 0);
        tx.objectStore('takes').put({ id, name, filename: name, created: Date.now(), script: '', status: 'recording', bytes, duration: 1, mime: 'video/webm', parts: 1 });
        blobs.forEach((blob, seq) => tx.objectStore('chunks').put({ takeId: id, seq, blob }));
        tx.oncomplete = () => {
          open.result.close();
          resolve();
        };
        tx.onerror = () => reject(tx.error);
      };
    });
  }

  test('at the next load each is cut at its last whole frame and marked; one with no whole frame is deleted', async () => {
    let page = await openWorkspace();
    await startTake(page, 'library');
    await page.waitForFunction(() => window.__KV_TEST__.recording().bytes > 64 * 1024, WAIT);
    await page.evaluate(() => window.__KV_TEST__.stopRecording());
    await idle(page);
    const [recorded] = await takes(page);
    // What a kill leaves: a part with no data, one with the file's first bytes only, and one cut
    // inside a frame, its chunks split anywhere (the recorder's are slices of time, not of frames).
    const cutAt = await page.evaluate(
      async (id, leave) => {
        const t = window.__KV_TEST__;
        const whole = await t.takeBlob(id);
        const cutAt = whole.size - 7;
        const slices = (to, step) => Array.from({ length: Math.ceil(to / step) }, (_, i) => whole.slice(i * step, Math.min(to, (i + 1) * step)));
        const leaveTake = new Function(`return (${leave})`)();
        await leaveTake('none', 'none.webm', []);
        await leaveTake('start', 'start.webm', [whole.slice(0, 1), whole.slice(1, 90)]);
        await leaveTake('cut', 'cut.webm', slices(cutAt, 3001));
        sessionStorage.setItem('kv-keep-takes', '1');
        return cutAt;
      },
      recorded.id,
      leaveTake.toString(),
    );
    await page.reload();
    await page.waitForFunction(() => window.__KV_TEST__ && window.__KV_TEST__.takeRecovery, WAIT);
    await page.evaluate(() => window.__KV_TEST__.takeRecovery());
    const after = Object.fromEntries((await takes(page)).map((t) => [t.id, t]));
    assert.deepEqual(Object.keys(after).sort(), ['cut', recorded.id].sort(), 'the parts that held no frame are gone');
    assert.equal(await page.evaluate(() => window.__KV_TEST__.chunkCount('start')), 0);
    const cut = after.cut;
    assert.equal(cut.status, 'interrupted');
    assert.equal(cut.recovered, true);
    assert.ok(cut.bytes < cutAt && cut.bytes > cutAt - 64 * 1024, `${cut.bytes} of ${cutAt}`);
    assert.equal(await page.evaluate(() => window.__KV_TEST__.takeBlobSize('cut')), cut.bytes, 'the record counts what is stored');
    assert.equal(await page.evaluate(() => window.__KV_TEST__.takeWholeEnd('cut')), cut.bytes, 'it ends with a whole frame');
    assert.equal(after[recorded.id].status, 'saved');
    assert.equal(after[recorded.id].bytes, recorded.bytes);

    await page.evaluate(() => window.__KV_TEST__.openVideoLibrary());
    await page.waitForFunction(() => document.querySelectorAll('#videoList li').length === 2, WAIT);
    const row = await page.$eval('#videoList li[data-id="cut"] .video-meta', (el) => el.textContent);
    assert.match(row, / · Interrupted — may be incomplete$/);
    await page.evaluate(() => sessionStorage.removeItem('kv-keep-takes'));
    page = null;
  });
});

describe('the Recordings dialog', () => {
  const rows = (page) =>
    page.$$eval('#videoList li', (items) => items.map((li) => ({ name: li.querySelector('.video-name').textContent, line: li.querySelector('.video-meta').textContent })));

  test('rows, states, search and the empty texts', async () => {
    const page = await openWorkspace({ script: null });
    await page.evaluate(() => window.__KV_TEST__.openVideoLibrary());
    await page.waitForFunction(() => document.getElementById('videoMessage').textContent !== '', WAIT);
    assert.equal(await page.$eval('#videoMessage', (el) => el.textContent), 'Your next take will appear here. Open a script and choose Record to begin.');
    await page.evaluate(async () => {
      const t = window.__KV_TEST__;
      const base = { filename: 'x.webm', bytes: 3 * 1048576, mime: 'video/webm' };
      await t.putTake({ ...base, id: 'a', name: 'Older saved', created: 1000, status: 'saved', duration: 12.4 });
      await t.putTake({ ...base, id: 'b', name: 'Cut short', created: 3000, status: 'recording', duration: 0 });
      await t.putTake({ ...base, id: 'c', name: 'Empty end', created: 2000, status: 'empty', duration: 0 });
      document.getElementById('videoSearch').value = '';
      document.getElementById('videoSearch').dispatchEvent(new Event('input'));
    });
    await page.waitForFunction(() => document.querySelectorAll('#videoList li').length === 3, WAIT);
    const listed = await rows(page);
    assert.deepEqual(listed.map((r) => r.name), ['Cut short', 'Empty end', 'Older saved']);
    assert.match(listed[0].line, / · 3\.0 MB · Interrupted — may be incomplete$/);
    assert.match(listed[1].line, / · 3\.0 MB · Incomplete — check before using$/);
    assert.match(listed[2].line, / · 3\.0 MB · 12 sec · Saved$/);
    await page.evaluate(() => {
      const s = document.getElementById('videoSearch');
      s.value = '  CUT ';
      s.dispatchEvent(new Event('input'));
    });
    await page.waitForFunction(() => document.querySelectorAll('#videoList li').length === 1, WAIT);
    await page.evaluate(() => {
      const s = document.getElementById('videoSearch');
      s.value = 'nothing like it';
      s.dispatchEvent(new Event('input'));
    });
    await page.waitForFunction(() => document.getElementById('videoMessage').textContent === 'No matching recordings.', WAIT);
  });

  test('rename: a blank answer changes nothing, a long one is cut to 150 characters', async () => {
    const page = await openWorkspace({ script: null });
    await page.evaluate(() => window.__KV_TEST__.saveVideoBlob(10, 'Original'));
    await page.evaluate(() => window.__KV_TEST__.openVideoLibrary());
    await page.waitForSelector('#videoList .take-rename');
    for (const [answer, want] of [['   ', 'Original'], [null, 'Original'], ['  ' + 'n'.repeat(300) + ' ', 'n'.repeat(150)]]) {
      await page.evaluate((a) => {
        window.prompt = (text, value) => {
          window.__asked = [text, value];
          return a;
        };
        document.querySelector('#videoList .video-more').open = true;
      }, answer);
      await page.click('#videoList .take-rename');
      await page.waitForFunction(() => !document.querySelector('#videoList .take-rename').disabled || !document.querySelector('#videoList .take-rename'), WAIT);
      await page.waitForFunction((w) => window.__KV_TEST__.takes().then((all) => all[0].name === w), WAIT, want);
      assert.deepEqual(await page.evaluate(() => window.__asked), ['Recording name', 'Original']);
    }
    await page.waitForFunction(() => document.querySelector('#videoList .video-name').textContent.length === 150, WAIT);
  });

  test('delete asks, then removes the record and every chunk in one transaction', async () => {
    const page = await openWorkspace({ script: null });
    const keep = await page.evaluate(() => window.__KV_TEST__.saveVideoBlob(5, 'Keep me'));
    await page.evaluate(() =>
      window.__KV_TEST__.putTake({ id: 'gone', name: 'Delete me', filename: 'd.webm', created: Date.now() + 1000, status: 'saved', bytes: 9, duration: 0, mime: '' }),
    );
    // Three chunks for the take to delete, written the way the library sink writes them.
    await page.evaluate(
      () =>
        new Promise((resolve, reject) => {
          const open = indexedDB.open('scrollvane-recordings', 1);
          open.onsuccess = () => {
            const tx = open.result.transaction(['chunks'], 'readwrite');
            for (let seq = 0; seq < 3; seq++) tx.objectStore('chunks').put({ takeId: 'gone', seq, blob: new Blob(['abc']) });
            tx.oncomplete = () => {
              open.result.close();
              resolve();
            };
            tx.onerror = () => reject(tx.error);
          };
        }),
    );
    assert.equal(await page.evaluate(() => window.__KV_TEST__.chunkCount('gone')), 3);
    await page.evaluate(() => window.__KV_TEST__.openVideoLibrary());
    await page.waitForFunction(() => document.querySelectorAll('#videoList li').length === 2, WAIT);
    await page.evaluate(() => {
      window.confirm = (text) => {
        window.__confirmed = text;
        return false;
      };
      document.querySelector('#videoList .video-more').open = true;
    });
    await page.click('#videoList .take-delete');
    assert.equal(
      await page.evaluate(() => window.__confirmed),
      'Delete this local library copy? Download it first if you want to keep it. Files exported outside the app are not deleted.',
    );
    assert.equal((await takes(page)).length, 2, 'a declined confirmation deletes nothing');
    await page.evaluate(() => {
      window.confirm = () => true;
      window.__tx = [];
      const open = IDBDatabase.prototype.transaction;
      IDBDatabase.prototype.transaction = function transaction(stores, mode) {
        window.__tx.push([[].concat(stores).join('+'), mode]);
        return open.apply(this, arguments);
      };
    });
    await page.click('#videoList .take-delete');
    await page.waitForFunction(() => document.querySelectorAll('#videoList li').length === 1, WAIT);
    const writes = await page.evaluate(() => window.__tx.filter(([, mode]) => mode === 'readwrite'));
    assert.deepEqual(writes, [['takes+chunks', 'readwrite']]);
    assert.equal(await page.evaluate(() => window.__KV_TEST__.chunkCount('gone')), 0);
    assert.deepEqual((await takes(page)).map((t) => t.id), [keep]);
  });

  test('import refuses a 200 MB video and stores nothing; a small one is listed', async () => {
    const page = await openWorkspace({ script: null });
    await page.evaluate(() => window.__KV_TEST__.openVideoLibrary());
    await page.waitForFunction(() => document.getElementById('videoMessage').textContent.startsWith('Your next take'), WAIT);
    const importFile = (size, name) =>
      page.evaluate(
        (n, s) => {
          const dt = new DataTransfer();
          dt.items.add(new File([new Blob([new Uint8Array(s)])], n, { type: 'video/webm' }));
          const input = document.getElementById('videoImport');
          input.files = dt.files;
          input.dispatchEvent(new Event('change'));
        },
        name,
        size,
      );
    await importFile(200 * 1024 * 1024, 'huge.webm');
    await page.waitForFunction(() => document.getElementById('videoMessage').textContent.startsWith('For now'), WAIT);
    assert.equal(await page.$eval('#videoMessage', (el) => el.textContent), 'For now, import videos under 128 MB. Larger originals remain safe in your files.');
    assert.deepEqual(await takes(page), []);
    assert.equal(await page.$eval('#videoImport', (el) => el.value), '');
    await importFile(1000, 'small.webm');
    await page.waitForFunction(() => document.querySelectorAll('#videoList li').length === 1, WAIT);
    const [take] = await takes(page);
    assert.deepEqual([take.name, take.bytes, take.status, take.mime], ['small.webm', 1000, 'saved', 'video/webm']);
  });

  test('preview plays a take recorded to the library', async () => {
    const page = await openWorkspace();
    await startTake(page, 'library');
    await page.waitForFunction(() => window.__KV_TEST__.recording().bytes > 0, WAIT);
    await page.evaluate(() => window.__KV_TEST__.stopRecording());
    await idle(page);
    await page.evaluate(() => window.__KV_TEST__.openVideoLibrary());
    await page.waitForSelector('#videoList .take-preview');
    await page.click('#videoList .take-preview');
    await page.waitForFunction(() => {
      const p = document.getElementById('takePlayer');
      return !p.hidden && p.readyState >= 1 && p.duration > 0;
    }, WAIT);
    await page.click('#closeVideoLibrary');
    assert.equal(await page.$eval('#takePlayer', (p) => p.hidden && !p.getAttribute('src')), true);
  });

  test('Download hands the take to the native save; when that fails it is said and the take downloads instead', async () => {
    const page = await openWorkspace({ shell: true, script: null });
    await page.evaluate(() => window.__KV_TEST__.saveVideoBlob(1234, 'take.webm', 'video/webm'));
    await page.evaluate(() => window.__KV_TEST__.openVideoLibrary());
    await page.waitForSelector('#videoList .take-download');
    await page.click('#videoList .take-download');
    await page.waitForFunction(() => window.__saveCalls.length === 1, WAIT);
    assert.deepEqual(await page.evaluate(() => window.__saveCalls[0]), {
      cmd: 'save_recording',
      size: 1234,
      args: null,
      headers: { 'x-filename': 'take.webm' },
    });
    await page.evaluate(() => {
      window.__saveScript.saveFails = 'Permission denied';
    });
    await page.waitForFunction(() => !document.querySelector('#videoList .take-download').disabled, WAIT);
    await page.click('#videoList .take-download');
    await page.waitForFunction(() => document.getElementById('videoMessage').textContent !== '', WAIT);
    assert.equal(await page.$eval('#videoMessage', (el) => el.textContent), 'Could not save the video: Permission denied. Downloading it instead.');
    await page.waitForFunction(() => window.__downloads.length === 1, WAIT);
    assert.deepEqual(await page.evaluate(() => window.__downloads), ['take.webm']);
  });
});
