// The "Camera settings" dialog in headless Chromium against a fake shell whose lensferry_setup is
// scripted (fake-camera.mjs), on a virtual clock.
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
const SONY_OFF = { available: false };

// Opens the workspace and the dialog; `script` sets up window.__lf before the dialog opens.
async function openDialog(script, arg = null) {
  const page = await openCameraPage(h, BOUNDS);
  await page.evaluate(
    (sony) => {
      window.__lf.on['setup:sony-status'] = () => sony;
      window.__lf.on['setup:state'] = () => ({ view: { cameras: window.__lf.cameras } });
    },
    SONY_OFF,
  );
  if (script) await page.evaluate(script, arg);
  await tick(page, 0);
  await page.evaluate(() => window.SV_LENSFERRY.open());
  await tick(page, 0);
  return page;
}

const tick = (page, ms) => page.evaluate((n) => window.__clock.tick(n), ms);
const setupCalls = (page, op) => page.evaluate((o) => window.__lfCalls('lensferry_setup', o).map((a) => a.payload), op);
const status = (page) => page.$eval('#svCameraMenu .svc-status', (e) => (e.hidden ? null : e.textContent));

// The button with this text (inside `scope`, default the dialog).
async function button(page, label, scope = '#svCameraMenu') {
  const handle = await page.evaluateHandle(
    (l, s) => [...document.querySelectorAll(s + ' button')].find((b) => b.textContent === l) || null,
    label,
    scope,
  );
  const el = handle.asElement();
  assert.ok(el, `no button "${label}"`);
  return el;
}

async function press(page, label, scope) {
  await (await button(page, label, scope)).click();
  await tick(page, 0);
}

async function openSection(page, key) {
  await page.$eval(`#svCameraMenu details[data-section="${key}"]`, (d) => (d.open = true));
  await tick(page, 0);
}

const PTZ_CAM = { id: 'ptz-1', label: 'Stage', model: 'PTZ-X', state: 'connected', provider: 'network-ptz', ptz: {}, capabilities: { presets: { max: 9 } } };

async function setSpeed(page, value) {
  await page.evaluate((v) => {
    const input = [...document.querySelectorAll('#svCameraMenu .svc-ptz input[type=number]')][0];
    input.value = v;
    input.dispatchEvent(new Event('input'));
  }, value);
}

async function holdStart(page, label) {
  await page.$$eval('#svCameraMenu .svc-card', (l) => l.forEach((d) => (d.open = true)));
  const b = await button(page, label);
  const box = await b.boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  await tick(page, 0);
}

test('holding "Pan right" at 0.5 sends rising moves every 250 ms, then one stop with the same control id', async () => {
  const page = await openDialog((cam) => (window.__lf.cameras = [cam]), PTZ_CAM);
  await setSpeed(page, '0.5');
  await holdStart(page, 'Pan right');
  await tick(page, 1000);
  await page.mouse.up();
  await tick(page, 0);
  const sent = await setupCalls(page, 'ptz-action');
  const moves = sent.filter((c) => c.action === 'ptzMove');
  const stops = sent.filter((c) => c.action === 'ptzStop');
  assert.equal(moves.length, 5);
  const id = moves[0].body.controlId;
  assert.match(id, /^[0-9a-f]{32}$/);
  moves.forEach((m, i) => {
    assert.deepEqual(m, { cameraId: 'ptz-1', action: 'ptzMove', body: { controlId: id, sequence: i, leaseMs: 700, pan: 0.5, tilt: 0, zoom: 0 } });
  });
  assert.deepEqual(stops, [{ cameraId: 'ptz-1', action: 'ptzStop', body: { controlId: id, sequence: 5 } }]);
  // Nothing more after the release.
  await tick(page, 1000);
  assert.equal((await setupCalls(page, 'ptz-action')).length, 6);
  // A key press moves too, with a new control id.
  await (await button(page, 'Tilt down')).focus();
  await page.keyboard.down('Space');
  await tick(page, 0);
  await page.keyboard.up('Space');
  await tick(page, 0);
  const keyed = (await setupCalls(page, 'ptz-action')).slice(6);
  assert.deepEqual(keyed.map((c) => c.action), ['ptzMove', 'ptzStop']);
  assert.notEqual(keyed[0].body.controlId, id);
  assert.deepEqual([keyed[0].body.pan, keyed[0].body.tilt, keyed[0].body.zoom], [0, -0.5, 0]);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('the window losing focus stops a held movement', async () => {
  const page = await openDialog((cam) => (window.__lf.cameras = [cam]), PTZ_CAM);
  await holdStart(page, 'Zoom in');
  await tick(page, 300);
  await page.evaluate(() => window.dispatchEvent(new Event('blur')));
  await tick(page, 1000);
  const sent = await setupCalls(page, 'ptz-action');
  assert.deepEqual(sent.map((c) => c.action), ['ptzMove', 'ptzMove', 'ptzStop']);
  assert.equal(sent[0].body.zoom, 0.25);
  await page.mouse.up();
  await page.close();
});

test('a service answering after 1 s never has two moves in flight', async () => {
  const page = await openDialog((cam) => {
    window.__lf.cameras = [cam];
    window.__lf.inFlight = 0;
    window.__lf.most = 0;
    window.__lf.on['setup:ptz-action'] = (args) => {
      if (args.payload.action !== 'ptzMove') return { state: 'sent' };
      window.__lf.inFlight++;
      window.__lf.most = Math.max(window.__lf.most, window.__lf.inFlight);
      return new Promise((resolve) =>
        setTimeout(() => {
          window.__lf.inFlight--;
          resolve({ ok: true });
        }, 1000),
      );
    };
  }, PTZ_CAM);
  await holdStart(page, 'Pan left');
  await tick(page, 3100);
  await page.mouse.up();
  await tick(page, 0);
  const sent = await setupCalls(page, 'ptz-action');
  const moves = sent.filter((c) => c.action === 'ptzMove');
  assert.equal(await page.evaluate(() => window.__lf.most), 1);
  assert.ok(moves.length >= 3 && moves.length <= 4, `${moves.length} moves`);
  // The stop does not wait for the move in flight.
  assert.equal(sent.at(-1).action, 'ptzStop');
  assert.equal(await page.evaluate(() => window.__lf.inFlight), 1);
  await page.close();
});

test('a value not among the options sends nothing until one is chosen', async () => {
  const cam = {
    id: 'sony-1',
    label: 'A7',
    state: 'connected',
    properties: {
      shutterSpeed: { writable: true, raw: 7, label: '1/7', options: [{ label: '1/60', raw: 60 }, { label: '1/125', raw: 125 }] },
      isoSpeed: { writable: false, label: 'ISO 800' },
    },
  };
  const page = await openDialog((c) => (window.__lf.cameras = [c]), cam);
  await page.$eval('#svCameraMenu .svc-card', (d) => (d.open = true));
  const select = await page.$('#svCameraMenu .svc-prop select');
  assert.equal(await select.evaluate((s) => s.options[s.selectedIndex].textContent), 'Current: 1/7 (not in this list — choose a value)');
  assert.equal(await select.evaluate((s) => s.options[0].disabled), true);
  assert.ok((await page.$$eval('#svCameraMenu .svc-prop', (rows) => rows.map((r) => r.textContent))).includes('Iso SpeedISO 800'));
  await press(page, 'Apply');
  assert.equal(await status(page), 'Choose a Shutter Speed value first.');
  assert.deepEqual(await setupCalls(page, 'property'), []);
  await select.select('60');
  await press(page, 'Apply');
  assert.deepEqual(await setupCalls(page, 'property'), [{ cameraId: 'sony-1', property: 'shutterSpeed', body: { value: 60 } }]);
  assert.equal(await status(page), 'Shutter Speed change sent. Refresh controls to read the camera’s current value.');
  await page.close();
});

test('Blackmagic port: 443 with HTTPS, 80 without, unless the user typed one', async () => {
  const page = await openDialog(() => {
    window.__lf.on['setup:external-catalog'] = () => ({
      models: [
        { id: 'bm-ursa', provider: 'blackmagic-rest', brand: 'Blackmagic', model: 'URSA' },
        { id: 'other', provider: 'gphoto2', model: 'Not this one' },
      ],
    });
    window.__lf.on['setup:ptz-catalog'] = () => ({ profiles: [{ id: 'visca', model: 'VISCA head', protocol: 'visca-udp', port: 1259, replyPort: 52380 }] });
  });
  await openSection(page, 'network');
  const port = () => page.$eval('#svCameraMenu details[data-section="network"] input[type=number]', (e) => e.value);
  const field = (label) =>
    page.evaluateHandle(
      (l) => [...document.querySelectorAll('#svCameraMenu .svc-field, #svCameraMenu .svc-check')].find((f) => f.textContent.trim().startsWith(l)).querySelector('input,select'),
      label,
    );
  assert.equal(await port(), '1259');
  assert.equal(await (await field('UDP reply port')).evaluate((e) => e.value), '52380');
  const type = await field('Camera type');
  await type.select('blackmagic');
  await tick(page, 0);
  assert.deepEqual(await (await field('Camera model')).evaluate((s) => [...s.options].map((o) => o.textContent)), ['Blackmagic URSA']);
  assert.equal(await port(), '443');
  const https = await field('Use HTTPS');
  await https.evaluate((b) => b.click());
  assert.equal(await port(), '80');
  await https.evaluate((b) => b.click());
  assert.equal(await port(), '443');
  await page.$eval('#svCameraMenu details.svc-more', (d) => (d.open = true));
  const portInput = await page.$('#svCameraMenu details[data-section="network"] input[type=number]');
  await portInput.click({ clickCount: 3 });
  await portInput.type('8443');
  await https.evaluate((b) => b.click());
  assert.equal(await port(), '8443');
  // A user name without HTTPS is refused and nothing is sent.
  await (await field('Camera IP address')).type(' 10.0.0.5 ');
  await (await field('Camera username')).type('admin');
  await press(page, 'Add network camera');
  assert.equal(await status(page), 'Enable HTTPS before entering camera login credentials.');
  assert.deepEqual(await setupCalls(page, 'external-add'), []);
  await https.evaluate((b) => b.click());
  await (await field('Camera password')).type('secret');
  await press(page, 'Add network camera');
  const [added] = await setupCalls(page, 'external-add');
  assert.match(added.id, /^ext-[0-9a-z]+$/);
  assert.deepEqual({ ...added, id: 'x' }, {
    id: 'x',
    label: 'URSA',
    host: '10.0.0.5',
    port: 8443,
    username: 'admin',
    password: 'secret',
    https: true,
    provider: 'blackmagic-rest',
    model: 'bm-ursa',
  });
  assert.equal(await (await field('Camera password')).evaluate((e) => e.value), '');
  assert.equal(await status(page), 'Camera added.');
  await page.close();
});

test('a camera whose host key changed opens with the comparison and cannot be trusted before the box is ticked', async () => {
  const cam = { id: 'sony-2', label: 'B cam', state: 'identityChanged', hostKey: 'mismatch', fingerprint: 'SHA256:old', observedFingerprint: 'SHA256:new' };
  const page = await openDialog((c) => (window.__lf.cameras = [c]), cam);
  const card = await page.$('#svCameraMenu .svc-card');
  assert.equal(await card.evaluate((d) => d.open), true);
  const textOf = await card.evaluate((d) => d.textContent);
  for (const part of ['Blocked — camera identity changed', 'Paired key: SHA256:old', 'Key presented now: SHA256:new']) assert.ok(textOf.includes(part), part);
  const trust = await button(page, 'Trust the new key');
  assert.equal(await trust.evaluate((b) => b.disabled), true);
  await card.$eval('.svc-check input', (b) => b.click());
  assert.equal(await trust.evaluate((b) => b.disabled), false);
  await trust.click();
  await tick(page, 0);
  const confirmText = await page.$eval('dialog.svc-confirm p', (p) => p.textContent);
  assert.equal(confirmText, 'Trust the new key for B cam? Only do this if it matches the camera’s own screen.');
  await press(page, 'Cancel', 'dialog.svc-confirm');
  assert.deepEqual(await setupCalls(page, 'repin'), []);
  await trust.click();
  await tick(page, 0);
  await press(page, 'Trust', 'dialog.svc-confirm');
  assert.deepEqual(await setupCalls(page, 'repin'), [{ cameraId: 'sony-2', body: { fingerprint: 'SHA256:new' } }]);
  assert.equal(await status(page), 'New key trusted. Reconnecting to the camera.');
  await page.close();
});

test('a declined removal sends nothing; an accepted one names the provider', async () => {
  const cam = { id: 'ext-1', label: '<b>USB</b>', state: 'connected', provider: 'gphoto2', external: { controls: [] }, capabilities: { set: { available: false } } };
  const page = await openDialog((c) => (window.__lf.cameras = [c]), cam);
  await page.$eval('#svCameraMenu .svc-card', (d) => (d.open = true));
  assert.equal(await page.$$eval('#svCameraMenu b', (l) => l.length), 0);
  await press(page, 'Remove camera');
  assert.equal(await page.$eval('dialog.svc-confirm p', (p) => p.textContent), 'Remove <b>USB</b> from Scrollvane? This will not delete recordings.');
  await page.keyboard.press('Escape');
  await tick(page, 0);
  assert.deepEqual(await setupCalls(page, 'remove'), []);
  assert.equal(await page.$eval('#svCameraMenu', (d) => d.open), true);
  await press(page, 'Remove camera');
  await press(page, 'Remove', 'dialog.svc-confirm');
  assert.deepEqual(await setupCalls(page, 'remove'), [{ cameraId: 'ext-1', provider: 'gphoto2' }]);
  await page.close();
});

test('a failed render offers "Try again"; an empty refusal still shows a text', async () => {
  const page = await openDialog(() => {
    window.__lf.failures = 2;
    window.__lf.on['setup:sony-status'] = () => {
      if (window.__lf.failures-- > 0) throw window.__lf.failures === 1 ? 'Camera startup interrupted' : '';
      return { available: false };
    };
  });
  assert.equal(await status(page), 'Camera startup interrupted');
  await press(page, 'Try again');
  assert.equal(await status(page), 'Camera did not accept this change');
  await press(page, 'Try again');
  assert.equal(await status(page), null);
  assert.equal(await page.$eval('#svCameraMenu h3', (e) => e.textContent), 'Add a camera');
  await page.close();
});

test('other USB cameras are found and added; one connection section open at a time; Done closes the dialog', async () => {
  const page = await openDialog(() => {
    window.__lf.on['setup:external-discover'] = () => ({ cameras: [{ model: 'Canon EOS', port: 'usb:001,004', serial: 'x1' }] });
  });
  await openSection(page, 'usb');
  await press(page, 'Find other USB cameras');
  const row = await page.$eval('#svCameraMenu details[data-section="usb"] .svc-found-card span', (e) => e.textContent);
  assert.equal(row, 'Canon EOS · usb:001,004');
  await press(page, 'Add USB camera');
  const [added] = await setupCalls(page, 'external-add');
  assert.match(added.id, /^ext-/);
  assert.deepEqual({ ...added, id: 'x' }, { model: 'Canon EOS', port: 'usb:001,004', serial: 'x1', id: 'x', provider: 'gphoto2' });
  await page.evaluate(() => (window.__lf.on['setup:external-discover'] = () => ({ cameras: [] })));
  await openSection(page, 'usb');
  await press(page, 'Find other USB cameras');
  assert.equal(
    await page.$eval('#svCameraMenu details[data-section="usb"] .svc-found', (e) => e.textContent),
    'No other USB cameras found. Enable camera tethering and close other camera apps.',
  );
  // Only one connection section is open at a time.
  await openSection(page, 'network');
  const open = await page.$$eval('#svCameraMenu details.svc-section', (l) => l.filter((d) => d.open).map((d) => d.dataset.section));
  assert.deepEqual(open, ['network']);
  await press(page, 'Done');
  assert.equal(await page.$eval('#svCameraMenu', (d) => d.open), false);
  await page.close();
});

test('Sony: consent gated by the box, then search, then adoption with the password cleared', async () => {
  const page = await openDialog(() => {
    window.__lf.sony = { available: true, accepted: false, version: 'v7', notice: 'Line one\n  <b>Line two</b>' };
    window.__lf.on['setup:sony-status'] = () => window.__lf.sony;
    window.__lf.on['setup:sony-consent'] = () => {
      window.__lf.sony = { available: true, accepted: true, version: 'v7', daemonRunning: true };
      return { ok: true };
    };
    window.__lf.on['setup:discover'] = () => ({
      credentialHint: 'Use the camera’s access credentials.',
      discovered: [
        { model: 'ILCE-7M4', adopted: false, adoptable: true, ip: '192.168.0.9', suggestedId: 'sony-a7', deviceId: 'd1', mac: 'aa:bb' },
        { model: 'ZV-E10', adopted: true, adoptable: false },
      ],
    });
  });
  await openSection(page, 'sony');
  const terms = await page.$eval('#svCameraMenu .svc-terms', (e) => e.textContent);
  assert.equal(terms, 'Line one\n  <b>Line two</b>');
  const link = await page.$eval('#svCameraMenu details[data-section="sony"] a', (a) => [a.textContent, a.target, a.rel, a.href]);
  assert.deepEqual(link.slice(0, 3), ['Read Sony’s SDK license', '_blank', 'noopener noreferrer']);
  assert.match(link[3], /^https:\/\//);
  const enable = await button(page, 'Enable Sony cameras');
  assert.equal(await enable.evaluate((b) => b.disabled), true);
  await page.$eval('#svCameraMenu details[data-section="sony"] .svc-check input', (b) => b.click());
  assert.equal(await enable.evaluate((b) => b.disabled), false);
  await press(page, 'Enable Sony cameras');
  assert.deepEqual(await setupCalls(page, 'sony-consent'), [{ version: 'v7', accepted: true }]);
  assert.equal(await status(page), 'Sony support enabled. Connect your camera, then search for cameras.');
  assert.equal(await page.$eval('#svCameraMenu details[data-section="sony"]', (d) => d.open), true);
  assert.equal(await page.$$eval('#svCameraMenu .svc-steps li', (l) => l.length), 3);
  await press(page, 'Find cameras');
  assert.equal(await status(page), 'Camera search complete.');
  const found = await page.$$eval('#svCameraMenu .svc-found-card', (l) => l.map((c) => c.textContent));
  assert.ok(found[1].includes('Already added') && found[1].includes('USB connection'), found[1]);
  await page.$eval('#svCameraMenu .svc-found-card details', (d) => (d.open = true));
  const inputs = await page.$$('#svCameraMenu .svc-found-card details input');
  assert.equal(inputs.length, 3);
  await inputs[1].type('admin');
  await inputs[2].type('pw');
  await press(page, 'Add camera');
  assert.deepEqual(await setupCalls(page, 'adopt'), [
    { id: 'sony-a7', deviceId: 'd1', mac: 'aa:bb', label: 'ILCE-7M4', username: 'admin', password: 'pw' },
  ]);
  assert.equal(await status(page), 'Camera added. Waiting for its connection and controls.');
  await page.close();
});

test('pan-tilt-zoom buttons report what the camera confirmed', async () => {
  const page = await openDialog((cam) => (window.__lf.cameras = [cam]), PTZ_CAM);
  await page.$$eval('#svCameraMenu .svc-card', (l) => l.forEach((d) => (d.open = true)));
  const cases = [
    ['Stop movement', { confirmed: true }, 'The camera confirmed the stop. Check that it is stationary.'],
    ['Stop movement', {}, 'Stop sent — watch the camera to confirm it stopped.'],
    ['Check connection', { state: 'confirmed' }, 'The camera answered the connection check.'],
    ['Home', { state: 'unknown' }, 'Outcome unknown: the camera did not answer. Check the camera.'],
    ['Home', { state: 'unknown', detail: 'no reply in 2 s' }, 'Outcome unknown: no reply in 2 s. Check the camera.'],
    ['Recall preset', { state: 'failed', error: '', detail: 'Preset empty' }, 'Preset empty'],
    ['Save preset', { state: 'failed' }, 'The camera did not accept this command.'],
    ['Save preset', { state: 'queued' }, 'Preset save sent; the camera has not confirmed it yet.'],
  ];
  for (const [label, reply, shown] of cases) {
    await page.evaluate((r) => (window.__lf.on['setup:ptz-action'] = () => r), reply);
    await press(page, label);
    assert.equal(await status(page), shown, `${label} ${JSON.stringify(reply)}`);
  }
  const sent = await setupCalls(page, 'ptz-action');
  assert.deepEqual(sent.map((c) => c.action), ['ptzStop', 'ptzStop', 'ptzProbe', 'ptzHome', 'ptzHome', 'ptzPresetRecall', 'ptzPresetSave', 'ptzPresetSave']);
  assert.deepEqual(sent[5].body, { slot: 0 });
  // A slot above the camera's presets is refused with the field's own message.
  const message = await page.$eval('#svCameraMenu .svc-ptz input[type=number]:not([step="0.05"])', (e) => {
    e.value = '12';
    return e.validationMessage;
  });
  assert.ok(message);
  await press(page, 'Save preset');
  assert.equal(await status(page), message);
  assert.equal((await setupCalls(page, 'ptz-action')).length, 8);
  // Escape closes the dialog.
  await page.keyboard.press('Escape');
  assert.equal(await page.$eval('#svCameraMenu', (d) => d.open), false);
  await page.close();
});
