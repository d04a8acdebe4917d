// The vendor and generated assets of dist/: built once into a temporary folder, checked file by file.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import vm from 'node:vm';
import crypto from 'node:crypto';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import { build } from '../../tools/build-web.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const modules = path.join(root, 'node_modules');

const LICENSES = [
  'Archivo-OFL.txt', 'JetBrainsMono-OFL.txt', 'SchibstedGrotesk-OFL.txt', 'pdfjs-3.11.174-LICENSE',
  'Mammoth-BSD-2-Clause.txt', 'dingbat-to-unicode-1.0.1-BSD-2-Clause.txt', 'base64-js-1.5.1-LICENSE',
  'bluebird-3.4.7-LICENSE', 'buffer-4.9.1-LICENSE', 'ieee754-1.1.8-LICENSE', 'isarray-1.0.0-README-LICENSE.md',
  'jszip-3.7.1-LICENSE.markdown', 'lop-0.4.2-LICENSE', 'option-0.2.4-LICENSE', 'process-0.11.9-LICENSE',
  'underscore-1.13.1-LICENSE', 'xmlbuilder-10.0.0-LICENSE', 'xmldom-xmldom-0.8.6-LICENSE', 'immediate-3.0.6-LICENSE.txt',
  'lie-3.3.0-license.md', 'pako-1.0.5-LICENSE', 'set-immediate-shim-1.0.1-license', 'pako-1.0.5-Zlib-NOTICE.txt',
  'fflate-0.8.2-LICENSE',
];
const FONTS = {
  'fonts/SchibstedGrotesk-var.woff2': '@fontsource-variable/schibsted-grotesk/files/schibsted-grotesk-latin-wght-normal.woff2',
  'fonts/Archivo-var.woff2': '@fontsource-variable/archivo/files/archivo-latin-wght-normal.woff2',
  'fonts/JetBrainsMono-var.woff2': '@fontsource-variable/jetbrains-mono/files/jetbrains-mono-latin-wght-normal.woff2',
};
const LIBRARIES = {
  'pdf.min.js': 'pdfjs-dist/build/pdf.min.js',
  'pdf.worker.min.js': 'pdfjs-dist/build/pdf.worker.min.js',
  'mammoth.browser.min.js': 'mammoth/mammoth.browser.min.js',
  'fflate.min.js': 'fflate/umd/index.js',
};
const PAGE_ASSETS = [
  'index.html', 'overlay.html', 'desktop.js', 'auth.js', 'account.js', 'onboarding.js', 'camera-settings.js',
  'audio-capture.js', 'document-import-worker.js', 'shortcuts.json',
];

let dist;
const read = (rel) => fs.readFileSync(path.join(dist, rel));
const text = (rel) => fs.readFileSync(path.join(dist, rel), 'utf8');
const sha256 = (bytes) => crypto.createHash('sha256').update(bytes).digest('hex');
const pngSize = (bytes) => {
  assert.equal(bytes.subarray(0, 8).toString('hex'), '89504e470d0a1a0a');
  return [bytes.readUInt32BE(16), bytes.readUInt32BE(20)];
};
const listFiles = (dir, base = dir) =>
  fs.readdirSync(dir, { withFileTypes: true }).flatMap((e) =>
    e.isDirectory() ? listFiles(path.join(dir, e.name), base) : [path.relative(base, path.join(dir, e.name)).split(path.sep).join('/')],
  );

before(() => {
  dist = build(fs.mkdtempSync(path.join(os.tmpdir(), 'scrollvane-dist-')));
});
after(() => {
  if (dist) fs.rmSync(dist, { recursive: true, force: true });
});

test('document-import libraries are the packaged builds and parse as ES2022 (Chromium 102)', () => {
  const { parse } = createRequire(path.join(modules, 'eslint', 'package.json'))('espree');
  for (const [rel, src] of Object.entries(LIBRARIES)) {
    assert.ok(read(rel).equals(fs.readFileSync(path.join(modules, src))), rel);
    assert.doesNotThrow(() => parse(text(rel), { ecmaVersion: 2022, sourceType: 'script' }), rel);
  }
  assert.match(text('pdf.min.js'), /"3\.11\.174"/);
  assert.match(text('pdf.worker.min.js'), /"3\.11\.174"/);
  assert.ok(text('mammoth.browser.min.js').includes('version="3.7.1"'), 'JSZip 3.7.1 inside the Mammoth bundle');
});

test('fonts are the latin variable-weight WOFF2 files', () => {
  for (const [rel, src] of Object.entries(FONTS)) {
    const bytes = read(rel);
    assert.equal(bytes.subarray(0, 4).toString('latin1'), 'wOF2', rel);
    assert.ok(bytes.equals(fs.readFileSync(path.join(modules, src))), rel);
  }
});

test('licenses/ holds the 24 notices, listed in order by its index page', () => {
  assert.deepEqual(fs.readdirSync(path.join(dist, 'licenses')).sort(), [...LICENSES, 'index.html', 'vendor-manifest.json'].sort());
  for (const f of LICENSES) assert.ok(read(`licenses/${f}`).length > 200, f);
  assert.match(text('licenses/pdfjs-3.11.174-LICENSE'), /Apache License\s+Version 2\.0/);
  assert.match(text('licenses/Archivo-OFL.txt'), /SIL Open Font License, Version 1\.1/);
  assert.match(text('licenses/pako-1.0.5-Zlib-NOTICE.txt'), /Jean-loup Gailly and Mark Adler/);
  assert.match(text('licenses/isarray-1.0.0-README-LICENSE.md'), /^## License/);
  assert.match(text('licenses/fflate-0.8.2-LICENSE'), /^MIT License/);

  const page = text('licenses/index.html');
  assert.match(page, /<title>Third-party notices — Scrollvane<\/title>/);
  assert.match(page, /<h1>Third-party notices<\/h1>/);
  assert.match(page, /pdf\.js 3\.11\.174 is under the Apache License 2\.0/);
  assert.doesNotMatch(page, /<script/i);
  const links = [...page.matchAll(/<a href="([^"]*)">([^<]*)<\/a>/g)].map((m) => [m[1], m[2]]);
  assert.deepEqual(links.map((l) => l[0]), [...LICENSES, 'vendor-manifest.json']);
  assert.deepEqual(links.at(-1), ['vendor-manifest.json', 'Versions, sources and verification scope']);
});

test('vendor-manifest.json records what the build verified', () => {
  const m = JSON.parse(text('licenses/vendor-manifest.json'));
  assert.match(m.verifiedOn, /^\d{4}-\d{2}-\d{2}$/);
  assert.equal(typeof m.scope, 'string');
  const paths = m.files.map((f) => f.path);
  for (const p of [...LICENSES.map((f) => `licenses/${f}`), ...Object.keys(FONTS)]) assert.ok(paths.includes(p), p);
  for (const f of m.files) assert.equal(f.sha256, sha256(read(f.path)), f.path);
  assert.equal(m.sources['pdfjs-dist@3.11.174'], 'https://registry.npmjs.org/pdfjs-dist/-/pdfjs-dist-3.11.174.tgz');
  assert.equal(m.sources['mammoth@1.6.0'], 'https://registry.npmjs.org/mammoth/-/mammoth-1.6.0.tgz');
  assert.equal(m.sources['fflate@0.8.2'], 'https://registry.npmjs.org/fflate/-/fflate-0.8.2.tgz');
  assert.equal(m.dependencySources.length, 17);
  const xmldom = m.dependencySources.find((d) => d.name === '@xmldom/xmldom');
  assert.deepEqual(xmldom, {
    name: '@xmldom/xmldom', version: '0.8.6',
    url: 'https://registry.npmjs.org/@xmldom/xmldom/-/xmldom-0.8.6.tgz', files: ['licenses/xmldom-xmldom-0.8.6-LICENSE'],
  });
  for (const d of m.dependencySources) {
    assert.ok(m.sources[`${d.name}@${d.version}`], `${d.name}@${d.version} in sources`);
    for (const f of d.files) assert.ok(LICENSES.includes(f.replace('licenses/', '')), f);
  }
  assert.equal(m.remainingEvidence.length, 2);
  assert.equal(m.nestedJsZipEvidence.version, '3.7.1');
});

test('manifest.json', () => {
  assert.deepEqual(JSON.parse(text('manifest.json')), {
    name: 'Scrollvane',
    short_name: 'Scrollvane',
    description: 'Voice-tracking teleprompter',
    start_url: '.',
    display: 'standalone',
    background_color: '#0a0a0c',
    theme_color: '#0a0a0c',
    icons: [
      { src: 'icon-192.png', sizes: '192x192', type: 'image/png' },
      { src: 'icon-512.png', sizes: '512x512', type: 'image/png' },
    ],
  });
});

test('version.js sets both page globals from package.json', () => {
  const { version } = JSON.parse(fs.readFileSync(path.join(root, 'package.json'), 'utf8'));
  assert.equal(version, '1.5.15');
  const window = {};
  vm.runInNewContext(text('version.js'), { window });
  assert.deepEqual({ ...window }, { KV_VERSION: '1.5.15', KV_CHANNEL: 'beta' });
});

test('page and application icons', () => {
  assert.deepEqual(pngSize(read('icon-192.png')), [192, 192]);
  assert.deepEqual(pngSize(read('icon-512.png')), [512, 512]);
  const icons = path.join(root, 'icons');
  assert.deepEqual(pngSize(fs.readFileSync(path.join(icons, '32x32.png'))), [32, 32]);
  assert.deepEqual(pngSize(fs.readFileSync(path.join(icons, '128x128.png'))), [128, 128]);
  const ico = fs.readFileSync(path.join(icons, 'icon.ico'));
  assert.equal(ico.readUInt32LE(0), 0x00010000);
  assert.ok(ico.readUInt16LE(4) >= 4, 'several sizes in icon.ico');
  const icns = fs.readFileSync(path.join(icons, 'icon.icns'));
  assert.equal(icns.subarray(0, 4).toString('latin1'), 'icns');
  assert.equal(icns.readUInt32BE(4), icns.length);
});

test('release-provenance.json digests every other file of dist/', () => {
  const p = JSON.parse(text('release-provenance.json'));
  assert.deepEqual(Object.keys(p), ['desktopRevision', 'webSourceRevision', 'webArtifactSha256']);
  assert.match(p.desktopRevision, /^[0-9a-f]{40}$/);
  assert.equal(p.webSourceRevision, p.desktopRevision);
  const hash = crypto.createHash('sha256');
  for (const f of listFiles(dist).filter((f) => f !== 'release-provenance.json').sort()) {
    hash.update(Buffer.concat([Buffer.from(`${f}\0`), read(f)]));
  }
  assert.equal(p.webArtifactSha256, hash.digest('hex'));
});

test('dist/ holds exactly the 48 assets', (t) => {
  if (!fs.existsSync(path.join(dist, 'index.html'))) {
    t.skip('index.html is not built yet (web/pages/index.html missing): full asset set not checked');
    return;
  }
  const expected = [
    ...PAGE_ASSETS, 'licenses/index.html', 'version.js', ...Object.keys(LIBRARIES), 'manifest.json',
    'icon-192.png', 'icon-512.png', 'release-provenance.json', ...Object.keys(FONTS),
    ...LICENSES.map((f) => `licenses/${f}`), 'licenses/vendor-manifest.json',
  ];
  assert.equal(expected.length, 48);
  assert.deepEqual(listFiles(dist).sort(), expected.sort());
});
