// Vendor files and generated data assets of dist/.
//
// Nothing written here lives in the repository: the document-import libraries (pdf.js, Mammoth, fflate), the fonts and the
// licence texts are copied from the npm packages under node_modules, and version.js, manifest.json,
// licenses/vendor-manifest.json and release-provenance.json are computed. The page icons come from
// icons/ (drawn by tools/make-icons.sh). The build never reaches the network: a package that is not
// installed at the version whose notice we ship stops it with the devDependencies line that fixes it.
import fs from 'node:fs';
import path from 'node:path';
import crypto from 'node:crypto';
import { execFileSync } from 'node:child_process';

const PRODUCT = 'Scrollvane';
const CHANNEL = 'beta';
const DESCRIPTION = 'Voice-tracking teleprompter';
const BACKGROUND = '#0a0a0c';

const PDFJS = { name: 'pdfjs-dist', version: '3.11.174' };
const MAMMOTH = { name: 'mammoth', version: '1.6.0' };
// The import worker's raw-deflate reader (Chromium 102 has no DecompressionStream('deflate-raw')).
const FFLATE = { name: 'fflate', version: '0.8.2' };

// pdf.js ships a standard build (ES2022 syntax: private members, static blocks, ??=) and a legacy
// build full of core-js polyfills. The web view is Chromium 102, which has all of ES2022 and the
// APIs the standard build calls (structuredClone, Array.prototype.at, Object.hasOwn, OffscreenCanvas),
// so the standard build it is.
const LIBRARIES = [
  { pkg: PDFJS, from: 'build/pdf.min.js', to: 'pdf.min.js' },
  { pkg: PDFJS, from: 'build/pdf.worker.min.js', to: 'pdf.worker.min.js' },
  { pkg: MAMMOTH, from: 'mammoth.browser.min.js', to: 'mammoth.browser.min.js' },
  { pkg: FFLATE, from: 'umd/index.js', to: 'fflate.min.js' },
];

// Latin subset, variable weight axis, upright.
const FONTS = [
  { name: '@fontsource-variable/schibsted-grotesk', from: 'files/schibsted-grotesk-latin-wght-normal.woff2', to: 'fonts/SchibstedGrotesk-var.woff2' },
  { name: '@fontsource-variable/archivo', from: 'files/archivo-latin-wght-normal.woff2', to: 'fonts/Archivo-var.woff2' },
  { name: '@fontsource-variable/jetbrains-mono', from: 'files/jetbrains-mono-latin-wght-normal.woff2', to: 'fonts/JetBrainsMono-var.woff2' },
];

// The libraries inside mammoth.browser.min.js, at the versions its bundle was built from
// (buffer, ieee754, isarray and process are browserify's shims).
const BUNDLED = {
  'dingbat-to-unicode': '1.0.1', 'base64-js': '1.5.1', bluebird: '3.4.7', buffer: '4.9.1', ieee754: '1.1.8',
  isarray: '1.0.0', jszip: '3.7.1', lop: '0.4.2', option: '0.2.4', process: '0.11.9', underscore: '1.13.1',
  xmlbuilder: '10.0.0', '@xmldom/xmldom': '0.8.6', immediate: '3.0.6', lie: '3.3.0', pako: '1.0.5',
  'set-immediate-shim': '1.0.1',
};

// isarray ships no licence file: its notice is the License section of its README.
const readmeLicense = (dir) => {
  const text = fs.readFileSync(findFile(dir, 'README.md'), 'utf8');
  const at = text.search(/^## License\s*$/m);
  if (at < 0) throw new Error(`web-vendor: no "## License" section in ${dir}/README.md`);
  return Buffer.from(text.slice(at));
};

// pako's zlib notice is the comment block that heads its zlib port.
const zlibNotice = (dir) => {
  const lines = fs.readFileSync(path.join(dir, 'lib/zlib/deflate.js'), 'utf8').split('\n');
  const start = lines.findIndex((l) => l.startsWith('//'));
  const block = [];
  for (let i = start; i >= 0 && i < lines.length && lines[i].startsWith('//'); i++) block.push(lines[i].replace(/^\/\/ ?/, ''));
  if (!block.some((l) => l.includes('Jean-loup Gailly and Mark Adler'))) {
    throw new Error(`web-vendor: no zlib notice at the head of ${dir}/lib/zlib/deflate.js`);
  }
  return Buffer.from(block.join('\n').replace(/\s+$/, '') + '\n');
};

// dingbat-to-unicode 1.0.1 was published without its licence file; the next release (same author,
// same BSD-2-Clause terms) carries it, and that text is what we ship.
const dingbatLicense = (dir) => {
  const current = path.join(dir, '..', 'dingbat-to-unicode', 'LICENSE');
  if (!fs.existsSync(current)) throw new Error('web-vendor: dingbat-to-unicode LICENSE not found');
  return fs.readFileSync(current);
};

// set-immediate-shim 1.0.1 ships no licence file; its package declares MIT and names its author,
// so the notice is the MIT text with that copyright line.
const mitFromPackage = (dir) => {
  const pkg = JSON.parse(fs.readFileSync(path.join(dir, 'package.json'), 'utf8'));
  if (pkg.license !== 'MIT') throw new Error(`web-vendor: ${pkg.name} is not MIT-licensed`);
  const a = pkg.author || {};
  const holder = typeof a === 'string' ? a : [a.name, a.email && `<${a.email}>`, a.url && `(${a.url.replace(/^https?:\/\//, '')})`].filter(Boolean).join(' ');
  return Buffer.from(`MIT License

Copyright (c) ${holder}

Permission is hereby granted, free of charge, to any person obtaining a copy of this software and associated documentation files (the "Software"), to deal in the Software without restriction, including without limitation the rights to use, copy, modify, merge, publish, distribute, sublicense, and/or sell copies of the Software, and to permit persons to whom the Software is furnished to do so, subject to the following conditions:

The above copyright notice and this permission notice shall be included in all copies or substantial portions of the Software.

THE SOFTWARE IS PROVIDED "AS IS", WITHOUT WARRANTY OF ANY KIND, EXPRESS OR IMPLIED, INCLUDING BUT NOT LIMITED TO THE WARRANTIES OF MERCHANTABILITY, FITNESS FOR A PARTICULAR PURPOSE AND NONINFRINGEMENT. IN NO EVENT SHALL THE AUTHORS OR COPYRIGHT HOLDERS BE LIABLE FOR ANY CLAIM, DAMAGES OR OTHER LIABILITY, WHETHER IN AN ACTION OF CONTRACT, TORT OR OTHERWISE, ARISING FROM, OUT OF OR IN CONNECTION WITH THE SOFTWARE OR THE USE OR OTHER DEALINGS IN THE SOFTWARE.
`);
};

// licenses/: the file name, the package (version null: whatever is installed) and where the text is.
const NOTICES = [
  ['Archivo-OFL.txt', '@fontsource-variable/archivo', null, 'LICENSE'],
  ['JetBrainsMono-OFL.txt', '@fontsource-variable/jetbrains-mono', null, 'LICENSE'],
  ['SchibstedGrotesk-OFL.txt', '@fontsource-variable/schibsted-grotesk', null, 'LICENSE'],
  ['pdfjs-3.11.174-LICENSE', PDFJS.name, PDFJS.version, 'LICENSE'],
  ['Mammoth-BSD-2-Clause.txt', MAMMOTH.name, MAMMOTH.version, 'LICENSE'],
  ['dingbat-to-unicode-1.0.1-BSD-2-Clause.txt', 'dingbat-to-unicode', '1.0.1', dingbatLicense],
  ['base64-js-1.5.1-LICENSE', 'base64-js', '1.5.1', 'LICENSE'],
  ['bluebird-3.4.7-LICENSE', 'bluebird', '3.4.7', 'LICENSE'],
  ['buffer-4.9.1-LICENSE', 'buffer', '4.9.1', 'LICENSE'],
  ['ieee754-1.1.8-LICENSE', 'ieee754', '1.1.8', 'LICENSE'],
  ['isarray-1.0.0-README-LICENSE.md', 'isarray', '1.0.0', readmeLicense],
  ['jszip-3.7.1-LICENSE.markdown', 'jszip', '3.7.1', 'LICENSE.markdown'],
  ['lop-0.4.2-LICENSE', 'lop', '0.4.2', 'LICENSE'],
  ['option-0.2.4-LICENSE', 'option', '0.2.4', 'LICENSE'],
  ['process-0.11.9-LICENSE', 'process', '0.11.9', 'LICENSE'],
  ['underscore-1.13.1-LICENSE', 'underscore', '1.13.1', 'LICENSE'],
  ['xmlbuilder-10.0.0-LICENSE', 'xmlbuilder', '10.0.0', 'LICENSE'],
  ['xmldom-xmldom-0.8.6-LICENSE', '@xmldom/xmldom', '0.8.6', 'LICENSE'],
  ['immediate-3.0.6-LICENSE.txt', 'immediate', '3.0.6', 'LICENSE.txt'],
  ['lie-3.3.0-license.md', 'lie', '3.3.0', 'license.md'],
  ['pako-1.0.5-LICENSE', 'pako', '1.0.5', 'LICENSE'],
  ['set-immediate-shim-1.0.1-license', 'set-immediate-shim', '1.0.1', mitFromPackage],
  ['pako-1.0.5-Zlib-NOTICE.txt', 'pako', '1.0.5', zlibNotice],
  ['fflate-0.8.2-LICENSE', FFLATE.name, FFLATE.version, 'LICENSE'],
].map(([file, name, version, source]) => ({ file, name, version, source }));

export const LICENSE_FILES = NOTICES.map((n) => n.file);

// The bundle must be the one whose notices we ship: JSZip states its version inside it.
const JSZIP_MARKER = `version="${BUNDLED.jszip}"`;

const sha256 = (bytes) => crypto.createHash('sha256').update(bytes).digest('hex');

// node_modules/<name>-<version> is the npm alias that pins an older copy beside the current one
// ("buffer-4.9.1": "npm:buffer@4.9.1"); scoped names drop the "@" and turn "/" into "-".
export const aliasOf = (name, version) => `${name.replace(/^@/, '').replace('/', '-')}-${version}`;

export function tarballUrl(name, version) {
  return `https://registry.npmjs.org/${name}/-/${name.split('/').pop()}-${version}.tgz`;
}

function findFile(dir, name) {
  const exact = path.join(dir, name);
  if (fs.existsSync(exact)) return exact;
  const hit = fs.readdirSync(dir).find((f) => f.toLowerCase() === name.toLowerCase());
  if (!hit) throw new Error(`web-vendor: ${name} not found in ${dir}`);
  return path.join(dir, hit);
}

function readPackage(dir) {
  try {
    return JSON.parse(fs.readFileSync(path.join(dir, 'package.json'), 'utf8'));
  } catch {
    return null;
  }
}

// Finds every package the assets come from; reports all missing ones at once.
function resolvePackages(root) {
  const modules = path.join(root, 'node_modules');
  const wanted = new Map();
  const want = (name, version) => wanted.set(`${name}@${version ?? '*'}`, { name, version });
  for (const n of NOTICES) want(n.name, n.version);
  for (const l of LIBRARIES) want(l.pkg.name, l.pkg.version);
  for (const f of FONTS) want(f.name, null);

  const found = new Map();
  const missing = [];
  for (const [key, { name, version }] of wanted) {
    const dirs = [version && path.join(modules, aliasOf(name, version)), path.join(modules, name)].filter(Boolean);
    const dir = dirs.find((d) => {
      const pkg = readPackage(d);
      return pkg && pkg.name === name && (version === null || pkg.version === version);
    });
    if (dir) found.set(key, { name, version: readPackage(dir).version, dir });
    else missing.push({ name, version });
  }
  if (missing.length) {
    const pinned = missing.filter((m) => m.version);
    const lines = missing.map((m) => `  ${m.name}@${m.version ?? '(any)'}`);
    const deps = pinned.map((m) => `    "${aliasOf(m.name, m.version)}": "npm:${m.name}@${m.version}"`);
    throw new Error(
      `web-vendor: npm packages missing from node_modules at the versions dist/ ships:\n${lines.join('\n')}\n` +
        (deps.length ? `Add to devDependencies in package.json, then npm install:\n${deps.join(',\n')}\n` : ''),
    );
  }
  return (name, version) => found.get(`${name}@${version ?? '*'}`);
}

function write(dist, rel, bytes) {
  const out = path.join(dist, rel);
  fs.mkdirSync(path.dirname(out), { recursive: true });
  fs.writeFileSync(out, bytes);
}

function gitRevision(root) {
  try {
    const rev = execFileSync('git', ['-C', root, 'rev-parse', '--verify', '--quiet', 'HEAD'], {
      encoding: 'utf8',
      stdio: ['ignore', 'pipe', 'ignore'],
    }).trim();
    if (/^[0-9a-f]{40}$/.test(rev)) return rev;
  } catch {
    // no commit yet, or not a checkout
  }
  return '0'.repeat(40);
}

function listFiles(dir, base = dir) {
  return fs.readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
    const p = path.join(dir, e.name);
    return e.isDirectory() ? listFiles(p, base) : [path.relative(base, p).split(path.sep).join('/')];
  });
}

// SHA-256 of the built front end: every file of dist/ except release-provenance.json, in ascending
// order of its "/"-separated path, each fed to one hash as path, a NUL byte, then the file's bytes.
export function artifactDigest(dist) {
  const hash = crypto.createHash('sha256');
  const files = listFiles(dist).filter((f) => f !== 'release-provenance.json').sort();
  for (const f of files) {
    hash.update(f);
    hash.update('\0');
    hash.update(fs.readFileSync(path.join(dist, f)));
  }
  return hash.digest('hex');
}

// Build date (UTC); SOURCE_DATE_EPOCH pins it for a reproducible build.
function buildDate() {
  const epoch = Number(process.env.SOURCE_DATE_EPOCH);
  return new Date(Number.isFinite(epoch) && epoch > 0 ? epoch * 1000 : Date.now()).toISOString().slice(0, 10);
}

function checkLicensePage(dist) {
  const page = path.join(dist, 'licenses', 'index.html');
  if (!fs.existsSync(page)) throw new Error('web-vendor: licenses/index.html is missing (web/pages/licenses/index.html)');
  const links = [...fs.readFileSync(page, 'utf8').matchAll(/href="([^"]*)"/g)].map((m) => m[1]);
  const expected = [...LICENSE_FILES, 'vendor-manifest.json'];
  if (JSON.stringify(links) !== JSON.stringify(expected)) {
    throw new Error(`web-vendor: licenses/index.html must link, in order: ${expected.join(', ')}`);
  }
}

export function writeVendorAssets({ root, dist }) {
  const pkgOf = resolvePackages(root);
  const appPackage = JSON.parse(fs.readFileSync(path.join(root, 'package.json'), 'utf8'));
  const recorded = []; // paths whose sha256 goes into vendor-manifest.json

  for (const lib of LIBRARIES) {
    const { dir } = pkgOf(lib.pkg.name, lib.pkg.version);
    write(dist, lib.to, fs.readFileSync(path.join(dir, lib.from)));
    recorded.push(lib.to);
  }
  const bundle = fs.readFileSync(path.join(dist, 'mammoth.browser.min.js'), 'latin1');
  if (!bundle.includes(JSZIP_MARKER)) {
    throw new Error(`web-vendor: mammoth.browser.min.js does not carry JSZip ${BUNDLED.jszip}; its notices would not match`);
  }

  for (const font of FONTS) {
    const bytes = fs.readFileSync(path.join(pkgOf(font.name, null).dir, font.from));
    if (bytes.subarray(0, 4).toString('latin1') !== 'wOF2') throw new Error(`web-vendor: ${font.from} is not WOFF2`);
    write(dist, font.to, bytes);
    recorded.push(font.to);
  }

  for (const n of NOTICES) {
    const { dir } = pkgOf(n.name, n.version);
    const bytes = typeof n.source === 'function' ? n.source(dir) : fs.readFileSync(findFile(dir, n.source));
    write(dist, `licenses/${n.file}`, bytes);
    recorded.push(`licenses/${n.file}`);
  }
  checkLicensePage(dist);

  const sources = {};
  for (const n of NOTICES) {
    const { name, version } = pkgOf(n.name, n.version);
    sources[`${name}@${version}`] = tarballUrl(name, version);
  }
  for (const f of FONTS) {
    const { name, version } = pkgOf(f.name, null);
    sources[`${name}@${version}`] = tarballUrl(name, version);
  }
  const dependencySources = Object.entries(BUNDLED).map(([name, version]) => ({
    name,
    version,
    url: tarballUrl(name, version),
    files: NOTICES.filter((n) => n.name === name).map((n) => `licenses/${n.file}`),
  }));
  const vendorManifest = {
    verifiedOn: buildDate(),
    scope:
      'Each notice, font and document-import library was copied by the build from the npm package named in "sources", ' +
      'installed under node_modules at the version given there (read from its package.json), and each sha256 below was ' +
      'computed from the file as written into this build.',
    files: recorded.map((p) => ({ path: p, sha256: sha256(fs.readFileSync(path.join(dist, p))) })),
    sources,
    dependencySources,
    remainingEvidence: [
      'The versions of the libraries inside mammoth.browser.min.js are those Mammoth 1.6.0 was bundled with; only JSZip states ' +
        'its version in the bundle (checked below), the others were not matched against the bundled code.',
      'isarray 1.0.0 ships no licence file and pako 1.0.5 no separate zlib notice: those two texts are the License section of ' +
        "isarray's README and the licence header of pako's lib/zlib/deflate.js.",
    ],
    nestedJsZipEvidence: {
      bundle: 'mammoth.browser.min.js',
      package: 'jszip',
      version: BUNDLED.jszip,
      marker: JSZIP_MARKER,
      found: true,
      bundledWith: ['lie', 'immediate', 'pako', 'set-immediate-shim'],
    },
  };
  write(dist, 'licenses/vendor-manifest.json', JSON.stringify(vendorManifest, null, 2) + '\n');

  write(
    dist,
    'version.js',
    `// Generated by the web build from package.json.\n` +
      `window.KV_VERSION = ${JSON.stringify(appPackage.version)};\n` +
      `window.KV_CHANNEL = ${JSON.stringify(CHANNEL)};\n`,
  );

  const manifest = {
    name: PRODUCT,
    short_name: PRODUCT,
    description: DESCRIPTION,
    start_url: '.',
    display: 'standalone',
    background_color: BACKGROUND,
    theme_color: BACKGROUND,
    icons: [
      { src: 'icon-192.png', sizes: '192x192', type: 'image/png' },
      { src: 'icon-512.png', sizes: '512x512', type: 'image/png' },
    ],
  };
  write(dist, 'manifest.json', JSON.stringify(manifest, null, 2) + '\n');

  for (const icon of ['icon-192.png', 'icon-512.png']) {
    const src = path.join(root, 'icons', icon);
    if (!fs.existsSync(src)) throw new Error(`web-vendor: icons/${icon} is missing; run tools/make-icons.sh`);
    write(dist, icon, fs.readFileSync(src));
  }

  // Last: it digests everything else.
  const revision = gitRevision(root);
  const provenance = { desktopRevision: revision, webSourceRevision: revision, webArtifactSha256: artifactDigest(dist) };
  write(dist, 'release-provenance.json', JSON.stringify(provenance, null, 2) + '\n');
}
