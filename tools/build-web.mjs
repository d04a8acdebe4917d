// Assembles the web front end from web/ into dist/.
//
// Layout of web/:
//   pages/<name>.html      page templates (pages/licenses/index.html too)
//   index/main.js          the workspace page's entry module: esbuild bundles it with everything it
//                          imports into index.html's one inline script
//   index/style/main.css   its entry stylesheet: the stylesheets it imports, inlined in their order
//   overlay/main.js, main.css  the same for overlay.html
//   desktop/main.js        the desktop layer's entry module, bundled into dist/desktop.js
//   reader/reader.css      the reader document's stylesheet (workspace reader and prompter page)
//   reader/*.js            modules both readers share (the workspace's and the prompter page's);
//                          each page's bundle takes them in through its imports
//   public/**              copied to dist/ as they are
// A template names the bundled script and style with the markers <!--@page-script--> and
// <!--@page-style-->. Vendor files (pdf.js, Mammoth, fonts, licence texts) and the generated data
// assets come from tools/web-vendor.mjs.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { writeVendorAssets } from './web-vendor.mjs';
import * as esbuild from 'esbuild';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const web = path.join(root, 'web');

// The build settings the pages share with the native side (the speech relay must be the one the
// content security policy names). SV_VOICE_ENDPOINT and SV_API_BASE from the build override the defaults.
export function buildSettings() {
  const defaults = JSON.parse(fs.readFileSync(path.join(root, 'tools', 'build-settings.json'), 'utf8'));
  // voicePlaceholder: the relay address of a build that has none (no cloud engine then). apiBase: the
  // web service's built-in origin (the phone remote's link), as the native side has it.
  return {
    voiceEndpoint: process.env.SV_VOICE_ENDPOINT || defaults.voiceEndpoint,
    voicePlaceholder: defaults.voiceEndpoint,
    apiBase: process.env.SV_API_BASE || defaults.apiBase,
  };
}

// One page's script: its entry module and everything it imports, in the order the modules run, as
// one strict closure for the web view (Chromium 102). `prelude` declares what the build gives the
// page script (its settings); the modules name those as globals. A module in the entry's folder that
// the entry does not reach stops the build: nothing is silently left out.
export function bundleScript(entry, prelude = '') {
  const result = esbuild.buildSync({
    entryPoints: [entry],
    bundle: true,
    format: 'esm',
    target: 'chrome102',
    platform: 'browser',
    charset: 'utf8',
    legalComments: 'none',
    metafile: true,
    write: false,
    logLevel: 'silent',
  });
  const reached = new Set(Object.keys(result.metafile.inputs).map((f) => path.resolve(f)));
  const dir = path.dirname(path.resolve(entry));
  const left = scriptsUnder(dir).filter((f) => !reached.has(f));
  if (left.length) throw new Error(`not imported from ${path.relative(root, entry)}: ${left.map((f) => path.relative(dir, f)).join(', ')}`);
  const body = result.outputFiles[0].text.replace(/\s+$/, '');
  return `(function () {\n'use strict';\n${prelude}${body}\n})();\n`;
}

function scriptsUnder(dir) {
  const found = [];
  for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
    const p = path.join(dir, entry.name);
    if (entry.isDirectory()) found.push(...scriptsUnder(p));
    else if (entry.name.endsWith('.js')) found.push(p);
  }
  return found.sort();
}

// One page's style: its entry stylesheet, which only imports others, with each `@import` line
// replaced by the imported sheet word for word (an importing sheet the same way). A sheet that does
// not exist stops the build.
export function joinStyles(file) {
  const text = fs.readFileSync(file, 'utf8').replace(/\s+$/, '');
  const IMPORT = /^@import\s+(?:url\()?['"]([^'"]+)['"]\)?\s*;\s*$/;
  const lines = text.split('\n');
  if (!lines.some((line) => IMPORT.test(line))) return text;
  const sheets = [];
  for (const line of lines) {
    const m = line.match(IMPORT);
    if (m) sheets.push(joinStyles(path.resolve(path.dirname(file), m[1])));
    else if (line.trim() !== '' && !/^\/\*.*\*\/$/.test(line)) {
      throw new Error(`${path.relative(root, file)}: a stylesheet that imports others has nothing else`);
    }
  }
  return sheets.join('\n\n');
}

// The reader's stylesheet: written into the reader document by the workspace page, and the first
// rules of the prompter window's page.
export function readerStylesheet() {
  return fs.readFileSync(path.join(web, 'reader', 'reader.css'), 'utf8');
}

const PAGE_STYLE = { index: 'index/style/main.css', overlay: 'overlay/main.css' };

function fillTemplate(template, name) {
  let html = template;
  if (html.includes('<!--@page-style-->')) {
    html = html.replace('<!--@page-style-->', () => `<style>\n${joinStyles(path.join(web, PAGE_STYLE[name]))}\n</style>`);
  }
  if (html.includes('<!--@page-script-->')) {
    const prelude =
      name === 'index'
        ? `const BUILD_SETTINGS = ${JSON.stringify(buildSettings())};\nconst READER_CSS = ${JSON.stringify(readerStylesheet())};\n`
        : '';
    html = html.replace('<!--@page-script-->', () => `<script>\n${bundleScript(path.join(web, name, 'main.js'), prelude)}</script>`);
  }
  return html;
}

function copyTree(from, to) {
  if (!fs.existsSync(from)) return;
  for (const entry of fs.readdirSync(from, { withFileTypes: true })) {
    const src = path.join(from, entry.name);
    const dst = path.join(to, entry.name);
    if (entry.isDirectory()) {
      fs.mkdirSync(dst, { recursive: true });
      copyTree(src, dst);
    } else {
      fs.copyFileSync(src, dst);
    }
  }
}

function writePages(dist) {
  const pages = path.join(web, 'pages');
  const walk = (dir) => {
    for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
      const src = path.join(dir, entry.name);
      if (entry.isDirectory()) {
        walk(src);
        continue;
      }
      const rel = path.relative(pages, src);
      const out = path.join(dist, rel);
      fs.mkdirSync(path.dirname(out), { recursive: true });
      const name = rel === path.basename(rel) ? path.basename(rel, '.html') : '';
      fs.writeFileSync(out, fillTemplate(fs.readFileSync(src, 'utf8'), name));
    }
  };
  walk(pages);
}

export function build(dist = path.join(root, 'dist')) {
  fs.rmSync(dist, { recursive: true, force: true });
  fs.mkdirSync(dist, { recursive: true });
  copyTree(path.join(web, 'public'), dist);
  writePages(dist);
  fs.writeFileSync(path.join(dist, 'desktop.js'), bundleScript(path.join(web, 'desktop', 'main.js')));
  writeVendorAssets({ root, dist });
  return dist;
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const out = build(process.argv[2] ? path.resolve(process.argv[2]) : undefined);
  console.log(`web front end built into ${path.relative(process.cwd(), out) || '.'}`);
}
