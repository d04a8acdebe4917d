// Assembles the web front end from web/ into dist/.
//
// Layout of web/:
//   pages/<name>.html      page templates (pages/licenses/index.html too)
//   index/<subsystem>/…    fragments of index.html's inline script and style, joined in the order
//                          that tools/web-layout.mjs lists
//   overlay/*.js, *.css    the same for overlay.html
//   desktop/*.js           fragments of dist/desktop.js, joined into one closure
//   reader/reader.css      the reader document's stylesheet (workspace reader and prompter page)
//   public/**              copied to dist/ as they are
// A template names the joined fragments with the markers <!--@page-style--> and <!--@page-script-->.
// Vendor files (pdf.js, Mammoth, fonts, licence texts) and the generated data assets come from
// tools/web-vendor.mjs.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { writeVendorAssets } from './web-vendor.mjs';
import { fragmentPaths } from './web-layout.mjs';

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

// One closure shared by every fragment: fragments see each other's top-level names.
export function joinClosure(files, prelude = '') {
  const parts = files.map((f) => `// ---- ${path.relative(web, f)}\n${fs.readFileSync(f, 'utf8').replace(/\s+$/, '')}\n`);
  return `(function () {\n'use strict';\n${prelude}${parts.join('\n')}})();\n`;
}

function joinStyles(files) {
  return files.map((f) => fs.readFileSync(f, 'utf8').replace(/\s+$/, '')).join('\n\n');
}

// The reader's stylesheet: written into the reader document by the workspace page, and the first
// rules of the prompter window's page.
export function readerStylesheet() {
  return fs.readFileSync(path.join(web, 'reader', 'reader.css'), 'utf8');
}

function fillTemplate(template, name) {
  let html = template;
  if (html.includes('<!--@page-style-->')) {
    const styles = (name === 'overlay' ? [path.join(web, 'reader', 'reader.css')] : []).concat(fragmentPaths(name, 'style'));
    html = html.replace('<!--@page-style-->', () => `<style>\n${joinStyles(styles)}\n</style>`);
  }
  if (html.includes('<!--@page-script-->')) {
    const prelude =
      name === 'index'
        ? `const BUILD_SETTINGS = ${JSON.stringify(buildSettings())};\nconst READER_CSS = ${JSON.stringify(readerStylesheet())};\n`
        : '';
    html = html.replace('<!--@page-script-->', () => `<script>\n${joinClosure(fragmentPaths(name, 'script'), prelude)}</script>`);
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
  fs.writeFileSync(path.join(dist, 'desktop.js'), joinClosure(fragmentPaths('desktop', 'script')));
  writeVendorAssets({ root, dist });
  return dist;
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const out = build(process.argv[2] ? path.resolve(process.argv[2]) : undefined);
  console.log(`web front end built into ${path.relative(process.cwd(), out) || '.'}`);
}
