// The script build in a real document: rich text walk, both documents, readable text.
/* global window, document */ // code run inside the page by page.evaluate
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import puppeteer from 'puppeteer-core';
import { closureCode } from '../web/fragments.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const FILES = ['tests/web/fixtures/page-state-stub.js', 'web/index/words/normalise.js',
  'web/index/words/equality.js', 'web/index/words/readable-text.js', 'web/reader/stale-runs.js', 'web/index/words/script-build.js'];
const EXPORTS = ['buildScript', 'plainTextOf', 'wordCountOf', 'stubSet', 'stubState', 'renderHighlight'];

const PAGE = `<!doctype html><meta charset="utf-8"><body>
<span id="scriptName"></span><div id="preview" style="height:100px;overflow:auto"><div id="previewText"></div></div>
<iframe id="readerFrame" srcdoc="<div id=scrollArea style='height:100px;overflow:auto'><div id=scriptText></div></div>"></iframe>
</body>`;

let browser;
let page;
let profile;

async function launch() {
  profile = fs.mkdtempSync(path.join(os.tmpdir(), 'sv-script-build-'));
  return puppeteer.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--headless=new', '--no-sandbox', '--disable-gpu', '--disable-background-networking', '--no-first-run',
      `--user-data-dir=${profile}`],
  });
}

// The word fragments as one closure (the way the page joins them), exposing a few names for the tests.
function pageScript() {
  const code = closureCode(FILES.map((f) => fs.readFileSync(path.join(root, f), 'utf8')));
  return `(function () {\n'use strict';\n${code}\n;window.__sb = { ${EXPORTS.join(', ')} };\n})();`;
}

before(async () => {
  browser = await launch();
  page = await browser.newPage();
  await page.setContent(PAGE, { waitUntil: 'load' });
  await page.addScriptTag({ content: pageScript() });
  await page.evaluate(() => {
    const rdoc = document.getElementById('readerFrame').contentDocument;
    window.__sb.stubSet({ pdoc: rdoc, scriptEl: rdoc.getElementById('scriptText'), scrollEl: rdoc.getElementById('scrollArea') });
  });
});

after(async () => {
  if (browser) await browser.close();
  if (profile) fs.rmSync(profile, { recursive: true, force: true });
});

// Builds an item and returns both documents' paragraphs as {cls, html} plus the word model.
function buildIn(item) {
  return page.evaluate((it) => {
    window.__sb.buildScript(it);
    const rdoc = document.getElementById('readerFrame').contentDocument;
    // A paragraph's html with the runs that group its word spans taken out (their spans kept).
    const flat = (p) => {
      const copy = p.cloneNode(true);
      for (const run of copy.querySelectorAll('.wr')) run.replaceWith(...run.childNodes);
      return copy.innerHTML;
    };
    const paras = (root) => [...root.children].map((p) => ({ tag: p.tagName, cls: p.className, html: flat(p) }));
    const s = window.__sb.stubState();
    return {
      reader: paras(rdoc.getElementById('scriptText')),
      preview: paras(document.getElementById('previewText')),
      words: s.words.map((w) => ({ norm: w.norm, raw: w.raw, paren: w.paren, inReader: w.els[0].ownerDocument === rdoc,
        inPreview: w.els[1].ownerDocument === document })),
      matcherIdx: s.matcherIdx,
    };
  }, item);
}

test('rich text: headings, lists, quotations and loose text each make their own paragraphs', async () => {
  const r = await buildIn({ name: 'R', rich: [
    '<h1>Big <b>Title</b></h1><div>loose <p>inner para</p> trailing</div>',
    '<ul><li>first item<p>second para</p></li><li><p>next item</p></li></ul>',
    '<blockquote><p>quoted</p>after quote</blockquote><h4>small head</h4>',
    '<table><tr><td>cell1</td><td>cell2</td></tr></table>',
  ].join('') });
  assert.deepEqual(r.reader, r.preview, 'both documents hold the same paragraphs and spans');
  assert.deepEqual(r.reader.map((p) => [p.tag, p.cls]), [
    ['P', 'blk-h1'], ['P', ''], ['P', ''], ['P', ''], ['P', 'blk-li'], ['P', 'blk-li'], ['P', 'blk-li'],
    ['P', 'blk-quote'], ['P', 'blk-quote'], ['P', 'blk-h3'], ['P', ''], ['P', ''],
  ]);
  assert.equal(r.reader[0].html, '<span class="w current" data-i="0">Big </span><span class="w fb" data-i="1">Title </span>');
  assert.equal(r.reader[4].html, '<span class="bullet">• </span><span class="w" data-i="6">first </span><span class="w" data-i="7">item </span>');
  assert.ok(!r.reader[5].html.includes('bullet'), 'later paragraphs of an item have no bullet');
  assert.ok(r.reader[6].html.startsWith('<span class="bullet">'), 'the next item has its own bullet');
  assert.deepEqual(r.words.map((w) => w.norm), ['big', 'title', 'loose', 'inner', 'para', 'trailing', 'first', 'item',
    'second', 'para', 'next', 'item', 'quoted', 'after', 'quote', 'small', 'head', 'cellone', 'celltwo']);
  assert.ok(r.words.every((w) => w.inReader && w.inPreview), 'each span lives in its own document');
});

test('rich text: formatting, pieces of one word, line breaks and non-readable content', async () => {
  const r = await buildIn({ name: 'F', rich:
    '<p>un<b>believ</b>able <i>so</i> <u><em>very</em></u> one<br>two&nbsp;three<script>bad()</script>' +
    '<style>.x{}</style><svg><text>vector</text></svg><img src="x.png"> end</p>' });
  assert.equal(r.reader.length, 1);
  assert.equal(r.reader[0].html, [
    '<span class="w current" data-i="0"><span>un</span><span class="fb">believ</span><span>able</span> </span>',
    '<span class="w fi" data-i="1">so </span>',
    '<span class="w fi fu" data-i="2">very </span>',
    '<span class="w" data-i="3">one </span>',
    '<span class="w" data-i="4">two </span>',
    '<span class="w" data-i="5">three </span>',
    '<span class="w" data-i="6">end </span>',
  ].join(''));
  assert.deepEqual(r.words.map((w) => w.raw), ['unbelievable', 'so', 'very', 'one', 'two', 'three', 'end']);
  assert.deepEqual(r.preview, r.reader);
});

test('present rich text wins over text, even when empty; stage directions are marked in both documents', async () => {
  const empty = await buildIn({ name: 'E', rich: '', text: 'ignored words' });
  assert.deepEqual([empty.reader, empty.words], [[], []]);
  const r = await buildIn({ name: 'P', text: 'Hello (pause, look\n\nat camera) and go' });
  assert.deepEqual(r.words.map((w) => w.paren), [false, true, true, true, true, false, false]);
  assert.deepEqual(r.matcherIdx, [0, 5, 6]);
  assert.equal(r.reader[1].html, '<span class="w paren" data-i="3">at </span><span class="w paren" data-i="4">camera) </span>' +
    '<span class="w" data-i="5">and </span><span class="w" data-i="6">go </span>');
  assert.match(r.preview[0].html, /^<span class="w current" data-i="0">Hello <\/span><span class="w paren" data-i="1">/);
});

test('rich text is parsed inertly: nothing in it runs', async () => {
  const ran = await page.evaluate(() => {
    const rich = '<p>safe</p><img src="nowhere.png" onerror="window.__ran=1"><script>window.__ran=2</script>' +
      '<svg onload="window.__ran=3"></svg>';
    window.__sb.buildScript({ name: 'X', rich });
    window.__sb.plainTextOf({ rich });
    // A live image that fails to load, added after the build: once its error handler ran, so would have
    // any handler of the parsed rich text, had it been live.
    return new Promise((resolve) => {
      const control = document.createElement('img');
      control.onerror = () => resolve(window.__ran === undefined);
      control.src = 'nowhere-either.png';
      document.body.appendChild(control);
    });
  });
  assert.equal(ran, true);
});

test('readable text and word count of an item', async () => {
  const cases = await page.evaluate(() => {
    const { plainTextOf, wordCountOf } = window.__sb;
    const items = [
      { text: '', rich: '<p>words here</p>' },
      { text: 'a  b\n\n c', rich: null },
      { rich: '<p>one</p><p>two</p>' },
      { rich: '<p>one<b>two</b></p><style>p{color:red}</style><svg><text>hidden</text></svg><math><mi>x</mi></math>' },
      { rich: 'a<br>b<br><br>c <span>d</span>\t e<div>\n f </div>g' },
      { rich: '<table><tr><td>c1</td><td>c2</td></tr></table>' },
      { rich: '<TEMPLATE>t</TEMPLATE><title>T</title><iframe>frame</iframe>  ' },
      {},
    ];
    return items.map((it) => [plainTextOf(it), wordCountOf(it)]);
  });
  assert.deepEqual(cases, [
    ['', 0],
    ['a  b\n\n c', 3],
    ['one\ntwo', 2],
    ['onetwo', 1],
    ['a\nb\nc d e\nf\ng', 7],
    ['c1\nc2', 2],
    ['', 0],
    ['', 0],
  ]);
});

test('a long script keeps the model invariants in both documents', async () => {
  const out = await page.evaluate(() => {
    const parts = [];
    for (let i = 0; i < 300; i++) parts.push(`Line ${i} (aside ${i % 7}) word-${i} — and $${i}.50 then 1,000 (open`);
    window.__sb.buildScript({ name: 'L', text: parts.join('\n\n') });
    const rdoc = document.getElementById('readerFrame').contentDocument;
    const s = window.__sb.stubState();
    const problems = [];
    const rs = rdoc.querySelectorAll('#scriptText span.w');
    const ps = document.querySelectorAll('#previewText span.w');
    if (rs.length !== ps.length) problems.push('span counts differ');
    rs.forEach((el, k) => {
      if (el.getAttribute('data-i') !== ps[k].getAttribute('data-i')) problems.push(`data-i differs at ${k}`);
      if (el.className !== ps[k].className) problems.push(`class differs at ${k}`);
    });
    s.words.forEach((w, i) => {
      if (!/^[a-z0-9]+$/.test(w.norm)) problems.push(`norm ${i}`);
      if (rdoc.querySelectorAll(`[data-i="${i}"]`).length !== 1) problems.push(`reader data-i ${i}`);
      if (document.querySelectorAll(`#previewText [data-i="${i}"]`).length !== 1) problems.push(`preview data-i ${i}`);
    });
    const spoken = s.words.map((w, i) => (w.paren ? -1 : i)).filter((i) => i >= 0);
    if (JSON.stringify(spoken) !== JSON.stringify(s.matcherIdx)) problems.push('matcherIdx');
    return { problems, words: s.words.length, spoken: s.matcherIdx.length };
  });
  assert.deepEqual(out.problems, []);
  assert.equal(out.words, 300 * 10);
  assert.equal(out.spoken, 300 * 7);
});
