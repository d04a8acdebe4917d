// The camera recording panel in headless Chromium: the real desktop layer and page against a fake
// shell whose camera commands are scripted (fake-camera.mjs), on a virtual clock.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from './harness.mjs';
import { openCameraPage } from './fake-camera.mjs';

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  await h.close();
});

const BOUNDS = { x: 0, y: 0, width: 800, height: 600 };

async function openPanelPage(cameras = [], { open = true } = {}) {
  const page = await openCameraPage(
    h,
    BOUNDS,
    (list) => {
      if (window.top === window) window.__lf.cameras = list;
    },
    cameras,
  );
  await tick(page, 0);
  if (open) await openPanel(page);
  return page;
}

const tick = (page, ms) => page.evaluate((n) => window.__clock.tick(n), ms);
const calls = (page, cmd) => page.evaluate((c) => window.__lfCalls(c), cmd);
const text = (page, id) => page.$eval('#' + id, (e) => e.textContent);
const disabled = (page, id) => page.$eval('#' + id, (e) => e.disabled);
const setCameras = (page, list) => page.evaluate((l) => (window.__lf.cameras = l), list);
const items = (page) =>
  page.$$eval('#bridgeCameras > div', (list) =>
    list.map((d) => ({
      id: d.dataset.cameraId,
      head: d.querySelector('label').textContent,
      detail: d.querySelector('small').textContent,
      notes: [...d.querySelectorAll('p')].map((p) => p.textContent),
      preview: d.querySelector('button') ? d.querySelector('button').textContent : null,
    })),
  );

async function select(page, ...ids) {
  for (const id of ids) await page.click(`#bridgeCameras > div[data-camera-id="${id}"] input[type=checkbox]`);
}

async function openPanel(page) {
  await page.evaluate(() => window.__deliver('kv:menu', 'camera-settings'));
  assert.equal(await page.$eval('#cameraSettings', (d) => d.open), true);
  // The address, token, Connect and Disconnect are folded away at first.
  await page.$eval('#cameraSettings details.bridge-remote', (d) => (d.open = true));
}

function camera(id, over = {}) {
  return {
    id,
    label: id.toUpperCase(),
    model: 'M1',
    state: 'connected',
    status: { recording: false, recordingState: 0, battery: 50 },
    capabilities: { record: { available: true }, liveView: { available: true } },
    ...over,
  };
}

test('at load the panel is connected to the built-in service, and asks its state only while the dialog is open', async () => {
  const page = await openPanelPage([camera('a')], { open: false });
  assert.equal(await page.$eval('#cameraSettings', (d) => d.open), false);
  assert.equal(await page.$eval('#bridgeAddress', (e) => e.value), 'http://127.0.0.1:47811');
  assert.equal(await page.$eval('#bridgeToken', (e) => e.value), 'placeholder-token');
  assert.equal(await text(page, 'bridgeBuiltInStatus'), 'Camera controls are built into Scrollvane.');
  assert.equal(await disabled(page, 'bridgeDisconnect'), false);
  // Closed: the service is not asked, however long the page stays open.
  await tick(page, 9000);
  assert.deepEqual(await calls(page, 'lensferry_state'), []);
  assert.equal((await page.evaluate(() => window.__KV_TEST__.bridge())).polling, false);
  // Opened: asked at once, then every 3 s.
  await openPanel(page);
  await tick(page, 0);
  assert.deepEqual(await calls(page, 'lensferry_state'), [{ address: 'http://127.0.0.1:47811', token: 'placeholder-token' }]);
  assert.match(await text(page, 'bridgeStatus'), /^Camera service online · status updated /);
  await tick(page, 3000);
  assert.equal((await calls(page, 'lensferry_state')).length, 2);
  await tick(page, 3000);
  assert.equal((await calls(page, 'lensferry_state')).length, 3);
  // Closed again: nothing more.
  await page.click('#cameraSettingsClose');
  await tick(page, 9000);
  assert.equal((await calls(page, 'lensferry_state')).length, 3);
  assert.equal((await page.evaluate(() => window.__KV_TEST__.bridge())).polling, false);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('an open dialog draws only what changed: the same answer again leaves the list and its status line alone', async () => {
  const page = await openPanelPage([camera('a')]);
  await tick(page, 0);
  // Every element drawn from now on is marked: a redraw makes new ones.
  const mark = () =>
    page.evaluate(() => {
      const list = document.getElementById('bridgeCameras');
      const seen = [...list.children].map((e) => e.__seen === true);
      for (const e of list.children) e.__seen = true;
      return { seen, status: document.getElementById('bridgeStatus').textContent };
    });
  const first = await mark();
  assert.deepEqual(first.seen, [false]);
  assert.match(first.status, /^Camera service online · status updated /);
  await tick(page, 60000);
  assert.equal((await calls(page, 'lensferry_state')).length, 21, 'still asked every 3 s');
  assert.deepEqual(await mark(), { seen: [true], status: first.status }, 'the same answer: nothing drawn');
  // A change is drawn at the next poll, with the time of that poll.
  await setCameras(page, [camera('a', { status: { recording: false, recordingState: 0, battery: 49 } })]);
  await tick(page, 3000);
  const changed = await mark();
  assert.deepEqual(changed.seen, [false]);
  assert.match((await items(page))[0].detail, /Battery 49%$/);
  // A failure is drawn once, and its repeats are not.
  await page.evaluate(() => {
    window.__lf.on.lensferry_state = () => Promise.reject(new Error('gone'));
  });
  await tick(page, 3000);
  const failed = await mark();
  assert.equal(failed.status, 'Unavailable — camera recording state is unknown. gone');
  await tick(page, 9000);
  assert.deepEqual(await mark(), { seen: failed.seen.map(() => true), status: failed.status });
  // Opened again: the first answer is drawn whatever it is, with a fresh time.
  await page.evaluate(() => delete window.__lf.on.lensferry_state);
  await page.click('#cameraSettingsClose');
  await openPanel(page);
  await tick(page, 0);
  assert.deepEqual((await mark()).seen, [false]);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('a hidden page stops asking while the dialog is open, and asks at once when shown again', async () => {
  const page = await openPanelPage([camera('a')], {
    open: false,
  });
  await page.evaluate(() => {
    let hidden = false;
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => hidden });
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => (hidden ? 'hidden' : 'visible') });
    window.__setHidden = (h) => {
      hidden = h;
      document.dispatchEvent(new Event('visibilitychange'));
    };
  });
  await openPanel(page);
  await tick(page, 3000);
  assert.equal((await calls(page, 'lensferry_state')).length, 2);
  await page.evaluate(() => window.__setHidden(true));
  await tick(page, 30000);
  assert.equal((await calls(page, 'lensferry_state')).length, 2, 'nothing asked while hidden');
  assert.equal((await page.evaluate(() => window.__KV_TEST__.bridge())).polling, false);
  await page.evaluate(() => window.__setHidden(false));
  await tick(page, 0);
  assert.equal((await calls(page, 'lensferry_state')).length, 3, 'asked at once when shown');
  await tick(page, 3000);
  assert.equal((await calls(page, 'lensferry_state')).length, 4, 'and every 3 s again');
  // A camera in use is watched also while the page is hidden.
  await setCameras(page, [camera('a', { status: { recording: true, recordingState: 1 } })]);
  await tick(page, 3000);
  await page.evaluate(() => window.__setHidden(true));
  await tick(page, 9000);
  assert.equal((await calls(page, 'lensferry_state')).length, 8);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('while a camera records, its state is polled with the dialog closed; once it stops, polling stops', async () => {
  const page = await openPanelPage([camera('a')]);
  await select(page, 'a');
  await page.click('#bridgeStart');
  await tick(page, 0);
  await setCameras(page, [camera('a', { status: { recording: true, recordingState: 1 } })]);
  await tick(page, 3000);
  await page.click('#cameraSettingsClose');
  const polls = (await calls(page, 'lensferry_state')).length;
  await tick(page, 6000);
  assert.equal((await calls(page, 'lensferry_state')).length, polls + 2);
  await setCameras(page, [camera('a')]);
  await tick(page, 3000);
  assert.equal((await calls(page, 'lensferry_state')).length, polls + 3);
  await tick(page, 9000);
  assert.equal((await calls(page, 'lensferry_state')).length, polls + 3);
  assert.equal((await page.evaluate(() => window.__KV_TEST__.bridge())).polling, false);
  await page.close();
});

test('each camera shows its recording text, detail line and what the buttons allow', async () => {
  const cases = [
    {
      cam: camera('a', { status: { recordingState: 2, recording: false, battery: 80 } }),
      head: ' A · Recording state unknown',
      detail: 'M1 · Recording control available · Battery 80%',
      start: false,
      stop: false,
    },
    {
      cam: camera('a', { status: { recording: true, battery: 80 } }),
      head: ' A · ● Recording on camera',
      detail: 'M1 · Recording control available · Battery 80%',
      start: false,
      stop: true,
    },
    {
      cam: camera('a', { status: { recording: false, battery: -1 } }),
      head: ' A · Not recording',
      detail: 'M1 · Recording control available',
      start: true,
      stop: true,
    },
    {
      cam: camera('a', { status: {} }),
      head: ' A · Recording state unavailable',
      detail: 'M1 · Recording control available',
      start: true,
      stop: true,
    },
    {
      cam: camera('a', { state: 'disconnected', model: undefined }),
      head: ' A · Recording state unknown',
      detail: ' · disconnected',
      start: false,
      stop: false,
    },
    {
      cam: camera('a', { capabilities: { record: { available: false, reason: 'Set the camera to remote mode' } } }),
      head: ' A · Not recording',
      detail: 'M1 · Recording control unavailable · Battery 50%',
      notes: ['Set the camera to remote mode'],
      start: false,
      stop: false,
    },
  ];
  const page = await openPanelPage([]);
  for (const c of cases) {
    await setCameras(page, [c.cam]);
    await tick(page, 3000);
    const [item] = await items(page);
    const name = JSON.stringify(c.cam);
    assert.equal(item.head, c.head, name);
    assert.equal(item.detail, c.detail, name);
    if (c.notes) assert.deepEqual(item.notes, c.notes, name);
    const box = await page.$('#bridgeCameras input[type=checkbox]');
    if (!(await box.evaluate((b) => b.checked))) await box.click();
    assert.equal(await disabled(page, 'bridgeStart'), !c.start, name);
    assert.equal(await disabled(page, 'bridgeStop'), !c.stop, name);
  }
  // Not connected at all: no live state, both blocked.
  await page.click('#bridgeDisconnect');
  assert.equal(await disabled(page, 'bridgeStart'), true);
  assert.equal(await disabled(page, 'bridgeStop'), true);
  assert.deepEqual(await items(page), []);
  await page.close();
});

test('a camera that vanishes leaves the selection; alarms show under their camera', async () => {
  const page = await openPanelPage([camera('a'), camera('b')]);
  await select(page, 'a', 'b');
  assert.deepEqual((await page.evaluate(() => window.__KV_TEST__.bridge())).selected.sort(), ['a', 'b']);
  await page.evaluate(() => {
    window.__lf.alarms = [
      { cameraId: 'a', level: 'critical', message: 'Card full' },
      { cameraId: 'a', level: 'info', message: 'Battery low' },
      { cameraId: 'zz', level: 'critical', message: 'elsewhere' },
    ];
  });
  await setCameras(page, [camera('a')]);
  await tick(page, 3000);
  assert.deepEqual((await page.evaluate(() => window.__KV_TEST__.bridge())).selected, ['a']);
  const [item] = await items(page);
  assert.deepEqual(item.notes, ['⚠ Card full', 'Battery low']);
  assert.equal(await disabled(page, 'bridgeStart'), false);
  await page.close();
});

test('two cameras recorded, one refusing: the status names it and a poll follows at once', async () => {
  const page = await openPanelPage([camera('a'), camera('b', { label: 'Wide' })]);
  await page.evaluate(() => {
    window.__lf.on.lensferry_record = (args) => {
      if (args.cameraId === 'b') throw 'Camera card is full';
      return { ok: true };
    };
  });
  await select(page, 'a', 'b');
  const polls = (await calls(page, 'lensferry_state')).length;
  await page.click('#bridgeStart');
  await tick(page, 0);
  const sent = await calls(page, 'lensferry_record');
  assert.deepEqual(
    sent.map((a) => [a.cameraId, a.start, a.token]),
    [
      ['a', true, 'placeholder-token'],
      ['b', true, 'placeholder-token'],
    ],
  );
  assert.equal(await text(page, 'bridgeCommandStatus'), 'Wide: Camera card is full');
  assert.equal((await calls(page, 'lensferry_state')).length, polls + 1);
  // The refused one is not retried.
  await tick(page, 3000);
  assert.equal((await calls(page, 'lensferry_record')).length, 2);
  await page.close();
});

test('a Connect while a record command is in flight leaves the buttons usable', async () => {
  const page = await openPanelPage([camera('a')]);
  await page.evaluate(() => {
    window.__lf.on.lensferry_record = () => new Promise(() => {});
  });
  await select(page, 'a');
  await page.click('#bridgeStart');
  await tick(page, 0);
  assert.equal(await text(page, 'bridgeCommandStatus'), 'Sending start to 1 selected camera(s)…');
  assert.equal(await disabled(page, 'bridgeStart'), true);
  assert.equal(await page.$eval('#bridgeCameras input', (b) => b.disabled), true);
  await page.click('#bridgeBuiltIn');
  await tick(page, 0);
  assert.equal(await disabled(page, 'bridgeStart'), false);
  assert.equal(await page.$eval('#bridgeCameras input', (b) => b.disabled), false);
  assert.equal((await page.evaluate(() => window.__KV_TEST__.bridge())).busy, false);
  await page.close();
});

test('Disconnect keeps the address and clears the token; Connect uses what is typed', async () => {
  const page = await openPanelPage([camera('a')]);
  await page.click('#bridgeDisconnect');
  assert.equal(await page.$eval('#bridgeAddress', (e) => e.value), 'http://127.0.0.1:47811');
  assert.equal(await page.$eval('#bridgeToken', (e) => e.value), '');
  assert.equal(await text(page, 'bridgeStatus'), 'Disconnected. Cameras may continue recording; disconnect does not stop them.');
  assert.equal(await disabled(page, 'bridgeConnect'), false);
  assert.equal(await disabled(page, 'bridgeDisconnect'), true);
  const polls = (await calls(page, 'lensferry_state')).length;
  await tick(page, 9000);
  assert.equal((await calls(page, 'lensferry_state')).length, polls);
  await page.evaluate(() => {
    document.getElementById('bridgeAddress').value = '  http://192.168.1.20:8088 ';
    document.getElementById('bridgeToken').value = ' my token ';
  });
  await page.evaluate(() => {
    window.__lf.on.lensferry_state = () => {
      throw 'Cannot reach Lensferry. Check its address and that it is running.';
    };
  });
  await page.click('#bridgeConnect');
  await tick(page, 0);
  assert.deepEqual((await calls(page, 'lensferry_state')).at(-1), { address: 'http://192.168.1.20:8088', token: ' my token ' });
  assert.equal(
    await text(page, 'bridgeStatus'),
    'Unavailable — camera recording state is unknown. Cannot reach Lensferry. Check its address and that it is running.',
  );
  // The poll carries on after failures.
  await tick(page, 3000);
  assert.equal((await calls(page, 'lensferry_state')).length, polls + 2);
  await page.close();
});

test('a label with markup shows as text', async () => {
  const label = '<img src=x onerror="window.__pwned=1">';
  const page = await openPanelPage([camera('a', { label, model: '<b>bold</b>' })]);
  await page.evaluate(() => {
    window.__lf.alarms = [{ cameraId: 'a', level: 'critical', message: '<i>hi</i>' }];
  });
  await tick(page, 3000);
  const [item] = await items(page);
  assert.equal(item.head, ' ' + label + ' · Not recording');
  assert.match(item.detail, /^<b>bold<\/b> · /);
  assert.deepEqual(item.notes, ['⚠ <i>hi</i>']);
  assert.equal(await page.$$eval('#bridgeCameras img, #bridgeCameras b, #bridgeCameras i', (l) => l.length), 0);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  await page.close();
});

test('the preview fetches a frame every 500 ms; closing the dialog stops it and releases every URL, and polling stops', async () => {
  const page = await openPanelPage([camera('a')], { open: false });
  await page.evaluate(() => window.__deliver('kv:menu', 'no-such-item'));
  assert.equal(await page.$eval('#cameraSettings', (d) => d.open), false);
  await openPanel(page);
  await page.click('#bridgeCameras button');
  await tick(page, 0);
  assert.equal(await page.$eval('#bridgePreviewWrap', (e) => e.hidden), false);
  assert.match(await text(page, 'bridgePreviewStatus'), /^A · frame received /);
  await tick(page, 1000);
  const frames = (await calls(page, 'lensferry_frame')).length;
  assert.equal(frames, 3);
  assert.match(await page.$eval('#bridgePreview', (e) => e.src), /^blob:/);
  await page.click('#cameraSettingsClose');
  const polls = (await calls(page, 'lensferry_state')).length;
  await tick(page, 6000);
  assert.equal((await calls(page, 'lensferry_frame')).length, frames);
  assert.equal((await calls(page, 'lensferry_state')).length, polls);
  const urls = await page.evaluate(() => window.__lf.urls);
  assert.equal(urls.made.length, frames);
  assert.deepEqual([...urls.revoked].sort(), [...urls.made].sort());
  assert.equal(await page.$eval('#bridgePreviewWrap', (e) => e.hidden), true);
  assert.equal(await page.$eval('#bridgePreview', (e) => e.hasAttribute('src')), false);
  // A failed frame: the notice, and no further frames.
  await openPanel(page);
  await page.evaluate(() => {
    window.__lf.on.lensferry_frame = () => {
      throw 'Camera preview unavailable';
    };
  });
  await page.click('#bridgeCameras button');
  await tick(page, 2000);
  assert.equal(
    await text(page, 'bridgePreviewStatus'),
    'The camera is not sending a preview. Check its remote-control mode and close other camera apps, then try again.',
  );
  assert.equal((await calls(page, 'lensferry_frame')).length, frames + 1);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('"Add or manage cameras" and the menu item "camera-setup" open the camera settings dialog', async () => {
  const page = await openPanelPage([], { open: false });
  await page.evaluate(() => window.__deliver('kv:menu', 'camera-setup'));
  await tick(page, 0);
  assert.equal(await page.$eval('#svCameraMenu', (d) => d.open), true);
  assert.deepEqual(
    (await calls(page, 'lensferry_setup')).map((a) => a.operation),
    ['sony-status', 'state'],
  );
  await page.click('#svCameraMenu .svc-done');
  assert.equal(await page.$eval('#svCameraMenu', (d) => d.open), false);
  await openPanel(page);
  await page.click('#bridgeSetup');
  await tick(page, 0);
  assert.equal(await page.$eval('#svCameraMenu', (d) => d.open), true);
  await page.close();
});
