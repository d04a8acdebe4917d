// The settings panes in the built page (headless Chromium): each control writes its setting, shows
// it, and the reader takes it as root variables and classes; the number boxes beside the sliders.
/* global window, document, localStorage, sessionStorage, getComputedStyle, Event */ // code run inside the page by page.evaluate
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from './harness.mjs';

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  if (h) await h.close();
});

const TEXT = 'First paragraph of words (a stage direction) goes here.\n\nSecond paragraph follows with more words.';

// A page over empty storage (pages of one run share the profile), with `settings` saved.
function freshPage(query, settings = null) {
  return h.openPage('/index.html' + query, {
    beforeLoad: (p) => p.evaluateOnNewDocument((s) => {
      if (sessionStorage.getItem('fresh')) return;
      sessionStorage.setItem('fresh', '1');
      localStorage.clear();
      if (s) localStorage.setItem('kv_settings', JSON.stringify(s));
    }, settings),
  });
}

async function openReader(query = '?kv_dev=1') {
  const page = await freshPage(query);
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  page.errors = errors;
  if (query.includes('kv_dev')) assert.equal(await page.evaluate((t) => window.__KV_TEST__.openScript(t, false), TEXT), true);
  return page;
}

// Types `text` into a slider's number box the way a person does (input), then commits it (change)
// unless `commit` is false.
function typeInBox(page, id, text, commit = true) {
  return page.evaluate((i, t, c) => {
    const box = document.getElementById(i + 'Number');
    box.value = t;
    box.dispatchEvent(new Event('input', { bubbles: true }));
    if (c) box.dispatchEvent(new Event('change', { bubbles: true }));
    return box.value;
  }, id, text, commit);
}

function look(page, { ctl, out, key, rootVar }) {
  return page.evaluate((c, o, k, v) => {
    const doc = window.__KV_TEST__.readerDoc();
    return {
      slider: document.getElementById(c).value,
      out: o ? document.getElementById(o).textContent : null,
      setting: JSON.parse(localStorage.getItem('kv_settings'))[k],
      rootVar: v ? doc.documentElement.style.getPropertyValue(v) : null,
    };
  }, ctl, out, key, rootVar);
}

test('ranges through their number boxes: setting, output and the reader variable', async () => {
  const page = await openReader();
  const cases = [
    { ctl: 'fsCtl', out: 'fsOut', key: 'fs', typed: '70.5', setting: 70.5, shown: '70.5', rootVar: '--fs', value: '70.5px' },
    { ctl: 'lhCtl', out: 'lhOut', key: 'lh', typed: '1.8', setting: 1.8, shown: '1.80', rootVar: '--lh', value: '1.8' },
    { ctl: 'mxCtl', out: 'mxOut', key: 'mx', typed: '12', setting: 12, shown: '12%', rootVar: '--mx', value: '12vw' },
    { ctl: 'eyeCtl', out: 'eyeOut', key: 'eye', typed: '45', setting: 45, shown: '45%', rootVar: '--eye', value: '45vh' },
    { ctl: 'satCtl', out: 'satOut', key: 'safeTop', typed: '4', setting: 4, shown: '4%', rootVar: '--sat', value: '4vh' },
    { ctl: 'sabCtl', out: 'sabOut', key: 'safeBottom', typed: '6', setting: 6, shown: '6%', rootVar: '--sab', value: '6vh' },
    { ctl: 'glideCtl', out: 'glideOut', key: 'glide', typed: '3', setting: 3, shown: 'Snappy' },
    { ctl: 'leadCtl', out: 'leadOut', key: 'lead', typed: '1', setting: 1, shown: '1 word' },
    { ctl: 'letterSpace', out: 'letterSpaceOut', key: 'letterSpace', typed: '2', setting: 2, shown: '2.0 px', rootVar: '--ls', value: '2px' },
    { ctl: 'wordSpace', out: 'wordSpaceOut', key: 'wordSpace', typed: '4.5', setting: 4.5, shown: '4.5 px', rootVar: '--ws', value: '4.5px' },
    { ctl: 'paragraphSpace', out: 'paragraphSpaceOut', key: 'paragraphSpace', typed: '2', setting: 2, shown: '2.0 em', rootVar: '--pgap', value: '2em' },
    { ctl: 'textWeight', key: 'textWeight', typed: '700', setting: 700, rootVar: '--tw', value: '700' },
    { ctl: 'speedCtl', out: 'speedOut', key: 'speed', typed: '120', setting: 120, shown: '120 px/s' },
  ];
  for (const c of cases) {
    await typeInBox(page, c.ctl, c.typed);
    const got = await look(page, c);
    assert.deepEqual(
      [got.slider, got.out, got.setting, got.rootVar],
      [String(c.setting), c.out ? c.shown : null, c.setting, c.rootVar ? c.value : null],
      c.ctl,
    );
  }
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('161 typed in the text size box changes nothing; committed it gives 160', async () => {
  const page = await openReader();
  await typeInBox(page, 'fsCtl', '161', false);
  assert.deepEqual(await look(page, { ctl: 'fsCtl', out: 'fsOut', key: 'fs', rootVar: '--fs' }),
    { slider: '52', out: '52', setting: 52, rootVar: '52px' });
  const shown = await typeInBox(page, 'fsCtl', '161', true);
  assert.equal(shown, '160');
  assert.deepEqual(await look(page, { ctl: 'fsCtl', out: 'fsOut', key: 'fs', rootVar: '--fs' }),
    { slider: '160', out: '160', setting: 160, rootVar: '160px' });
  // The text-size buttons step the slider by half a point and stay within its range.
  const stepped = await page.evaluate(() => {
    document.getElementById('fsPlus').click();
    const high = document.getElementById('fsOut').textContent;
    document.getElementById('fsMinus').click();
    document.getElementById('fsMinus').click();
    return [high, document.getElementById('fsOut').textContent, document.getElementById('fsCtlNumber').value];
  });
  assert.deepEqual(stepped, ['160', '159', '159']);
  await page.close();
});

test('switches: setting, aria-checked, state text and the reader classes', async () => {
  const page = await openReader();
  const cases = [
    { id: 'mirrorBtn', key: 'mirror', on: true, where: 'body', cls: 'mirror' },
    { id: 'flipBtn', key: 'flip', on: true, where: 'body', cls: 'flip' },
    { id: 'capsBtn', key: 'caps', on: true, where: 'script', cls: 'caps' },
    { id: 'parenBtn', key: 'dimParen', on: false, where: 'script', cls: 'dp' },
    { id: 'markBtn', key: 'marker', on: false, where: 'body', cls: 'marker-off', clsOn: true },
    { id: 'lineBtn', key: 'eyeline', on: false, where: 'body', cls: 'eyeline-off', clsOn: true },
    { id: 'smoothBtn', key: 'smoothFollow', on: false },
    { id: 'tightBtn', key: 'tightPara', on: true },
    { id: 'dimBtn', key: 'dim', on: false },
    { id: 'mirrorCamBtn', key: 'mirrorCam', on: false },
    { id: 'loopBtn', key: 'loop', on: true },
  ];
  for (const c of cases) {
    const got = await page.evaluate((i, k, where, cls) => {
      const btn = document.getElementById(i);
      btn.click();
      const doc = window.__KV_TEST__.readerDoc();
      const el = where === 'body' ? doc.body : where === 'script' ? doc.getElementById('scriptText') : null;
      return {
        setting: JSON.parse(localStorage.getItem('kv_settings'))[k],
        aria: btn.getAttribute('aria-checked'),
        state: btn.querySelector('.swstate').textContent,
        on: btn.classList.contains('on'),
        cls: el ? el.classList.contains(cls) : null,
      };
    }, c.id, c.key, c.where || '', c.cls || '');
    assert.deepEqual(got, {
      setting: c.on,
      aria: String(c.on),
      state: c.on ? 'On' : 'Off',
      on: c.on,
      cls: c.where ? (c.clsOn ? !c.on : c.on) : null,
    }, c.id);
  }
  await page.close();
});

test('colour rules reach the reader: dim off, marker off, tight paragraphs, reading line', async () => {
  const page = await openReader();
  const vars = await page.evaluate(() => {
    for (const id of ['dimBtn', 'markBtn', 'tightBtn', 'lineBtn']) document.getElementById(id).click();
    const doc = window.__KV_TEST__.readerDoc();
    const root = doc.documentElement.style;
    const cur = doc.querySelector('#scriptText .w');
    return {
      ink: root.getPropertyValue('--pink'),
      dim: root.getPropertyValue('--pdim'),
      cur: root.getPropertyValue('--pcur'),
      gap: root.getPropertyValue('--pgap'),
      eyeline: getComputedStyle(doc.getElementById('eyeline')).display,
      preview: document.getElementById('previewText').classList.contains('marker-off'),
      firstWord: cur !== null,
    };
  });
  assert.deepEqual(vars, { ink: '#f5f2e8', dim: '#f5f2e8', cur: '#f5f2e8', gap: '0em', eyeline: 'none', preview: true, firstWord: true });
  await page.close();
});

test('alignment, font and weight land on the reader script as computed style', async () => {
  const page = await openReader();
  const got = await page.evaluate(() => {
    const pick = (id, v) => {
      const el = document.getElementById(id);
      el.value = v;
      el.dispatchEvent(new Event('change', { bubbles: true }));
    };
    pick('textAlign', 'center');
    pick('fontSel', 'mono');
    const doc = window.__KV_TEST__.readerDoc();
    const cs = getComputedStyle(doc.getElementById('scriptText'));
    const s = JSON.parse(localStorage.getItem('kv_settings'));
    return [cs.textAlign, cs.fontWeight, /monospace/.test(cs.fontFamily), s.textAlign, s.font];
  });
  assert.deepEqual(got, ['center', '400', true, 'center', 'mono']);
  await page.close();
});

test('countdown: the segment and the slider show one value', async () => {
  const page = await openReader();
  const got = await page.evaluate(() => {
    document.querySelector('#cueSeg [data-cue="3"]').click();
    const slider = document.getElementById('cueDuration');
    const afterSeg = [slider.value, JSON.parse(localStorage.getItem('kv_settings')).cueSecs];
    slider.value = '5';
    slider.dispatchEvent(new Event('input', { bubbles: true }));
    const on = [...document.querySelectorAll('#cueSeg .on')].map((b) => b.textContent);
    return { afterSeg, on, saved: JSON.parse(localStorage.getItem('kv_settings')).cueSecs };
  });
  assert.deepEqual(got, { afterSeg: ['3', 3], on: ['5s'], saved: 5 });
  await page.close();
});

test('voice choices: Basic disables both tracking pickers; an unknown mode reads as Thinking', async () => {
  const page = await freshPage('?kv_dev=1', { proMode: 'dreaming' });
  const read = () => page.evaluate(() => ({
    pane: [document.getElementById('proModeSel').value, document.getElementById('proModeSel').disabled],
    transport: [document.getElementById('transportProMode').value, document.getElementById('transportProMode').disabled],
    hint: document.getElementById('transportVoiceHint').textContent,
    badge: document.getElementById('engineBadge').textContent,
  }));
  assert.deepEqual(await read(), {
    pane: ['thinking', false],
    transport: ['thinking', false],
    hint: 'Thinking waits for confirmed words; Quick follows early results sooner.',
    badge: 'Auto: Pro, else Basic \u00b7 Thinking',
  });
  await page.evaluate(() => {
    const el = document.getElementById('engineSel');
    el.value = 'browser';
    el.dispatchEvent(new Event('change', { bubbles: true }));
  });
  assert.deepEqual(await read(), {
    pane: ['thinking', true],
    transport: ['thinking', true],
    hint: 'Basic recognises speech on this computer; Instant, Quick and Thinking apply to Pro.',
    badge: 'Basic (on this computer)',
  });
  await page.evaluate(() => {
    const el = document.getElementById('engineSel');
    el.value = 'deepgram';
    el.dispatchEvent(new Event('change', { bubbles: true }));
    const t = document.getElementById('transportProMode');
    t.value = 'quick';
    t.dispatchEvent(new Event('change', { bubbles: true }));
  });
  const quick = await read();
  assert.deepEqual([quick.pane, quick.badge], [['quick', false], 'Orvalyn Pro \u00b7 Quick']);
  assert.equal(await page.evaluate(() => JSON.parse(localStorage.getItem('kv_settings')).proMode), 'quick');
  await page.close();
});

test('the developer set exists only with the developer flag', async () => {
  const plain = await freshPage('');
  assert.deepEqual(await plain.evaluate(() => [!!document.getElementById('endpointSet'), !!document.getElementById('deepgramUrl')]), [false, false]);
  await plain.close();
  const dev = await freshPage('?kv_dev=1');
  const got = await dev.evaluate(() => {
    const set = document.getElementById('endpointSet');
    const field = document.getElementById('deepgramUrl');
    field.value = '  wss://127.0.0.1:9/x  ';
    field.dispatchEvent(new Event('input', { bubbles: true }));
    return [set.hidden, JSON.parse(localStorage.getItem('kv_settings')).deepgramUrl];
  });
  assert.deepEqual(got, [false, 'wss://127.0.0.1:9/x']);
  await dev.evaluate(() => localStorage.clear());
  await dev.close();
});

test('every slider has its number box, labelled, with the slider\'s range', async () => {
  const page = await freshPage('?kv_dev=1');
  const got = await page.evaluate(() => [...document.querySelectorAll('input[type="range"]')].map((s) => {
    const box = document.getElementById(s.id + 'Number');
    return {
      id: s.id,
      paired: !!box && box.parentNode === s.parentNode && s.parentNode.classList.contains('numeric-pair'),
      range: box ? [box.min, box.max, box.step] : null,
      labels: [s.getAttribute('aria-label'), box && box.getAttribute('aria-label')],
      mode: box && box.inputMode,
    };
  }));
  assert.ok(got.length >= 16, `${got.length} sliders`);
  for (const g of got) assert.equal(g.paired, true, g.id);
  const fs = got.find((g) => g.id === 'fsCtl');
  assert.deepEqual([fs.range, fs.labels, fs.mode], [['18', '160', '0.5'], ['Text size slider', 'Text size value'], 'decimal']);
  const cue = got.find((g) => g.id === 'cueDuration');
  assert.deepEqual([cue.labels, cue.mode], [['Countdown seconds slider', 'Countdown seconds value'], 'numeric']);
  await page.close();
});
