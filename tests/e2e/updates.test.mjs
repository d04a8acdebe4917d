// Updates end to end: a feed on 127.0.0.1 offers the program's own Debian package (built by
// tools/test.sh) as a newer version, signed with a key made here; the program stages it at start,
// prints its line, shows one note, and at the next start hands the package to the system's
// installer (a recording xdg-open first on PATH).
/* global document */ // code run inside the page by page.evaluate
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { programPath, startApp, WAIT_MS } from './harness.mjs';
import { program } from '../programs.mjs';

const WAIT = { timeout: WAIT_MS };
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'sv-updates-'));
const buildDir = path.join(path.dirname(programPath), '.');
const packageFile = fs.readdirSync(buildDir).find((f) => /^scrollvane_.*_amd64\.deb$/.test(f));
if (!packageFile) throw new Error(`no Debian package in ${buildDir}: tools/test.sh builds it (cmake --build build --target package)`);
const packageBytes = fs.readFileSync(path.join(buildDir, packageFile));

// A key pair and a signature as the release pipeline makes them.
function sign(version) {
  const pkg = path.join(work, 'scrollvane.deb');
  fs.writeFileSync(pkg, packageBytes);
  const sig = path.join(work, 'scrollvane.deb.minisig');
  execFileSync(program('minisign'), ['-S', '-s', path.join(work, 'key'), '-m', pkg, '-x', sig,
    '-t', `timestamp:1765000000 version:${version} platform:linux-x86_64`], { stdio: 'ignore' });
  return fs.readFileSync(sig).toString('base64');
}

let feed;
let feedUrl;
let offer = null; // the release the feed answers with; null: 204
let releaseFeed; // the feed holds its answer until the test lets it go
let feedHeld = Promise.resolve();
const xdgOpenLog = path.join(work, 'xdg-open.log');

before(async () => {
  execFileSync(program('minisign'), ['-G', '-W', '-p', path.join(work, 'key.pub'), '-s', path.join(work, 'key')], { stdio: 'ignore' });
  const bin = path.join(work, 'bin');
  fs.mkdirSync(bin);
  fs.writeFileSync(path.join(bin, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$@" >> '${xdgOpenLog}'\n`, { mode: 0o755 });
  feed = http.createServer(async (req, res) => {
    if (req.url === '/latest.json') {
      await feedHeld;
      if (!offer) return res.writeHead(204).end();
      return res.writeHead(200, { 'content-type': 'application/json' }).end(JSON.stringify(offer));
    }
    if (req.url === '/scrollvane.deb') return res.writeHead(200, { 'content-type': 'application/octet-stream' }).end(packageBytes);
    res.writeHead(404).end();
  });
  await new Promise((r) => feed.listen(0, '127.0.0.1', r));
  feedUrl = `http://127.0.0.1:${feed.address().port}`;
});

after(() => {
  if (feed) feed.close();
  fs.rmSync(work, { recursive: true, force: true });
});

function updateEnv() {
  return {
    SCROLLVANE_TEST_UPDATE_ENDPOINT: `${feedUrl}/latest.json`,
    SCROLLVANE_TEST_UPDATE_PUBKEY: fs.readFileSync(path.join(work, 'key.pub')).toString('base64'),
    PATH: `${path.join(work, 'bin')}:${process.env.PATH}`,
  };
}

test('a newer signed version is staged at start, noted once, and handed to the installer at the next start', async () => {
  offer = {
    version: '1.5.16',
    notes: 'Fixes',
    pub_date: '2026-12-01T00:00:00Z',
    platforms: { 'linux-x86_64': { url: `${feedUrl}/scrollvane.deb`, signature: sign('1.5.16') } },
  };
  feedHeld = new Promise((r) => (releaseFeed = r));
  const app = await startApp({ env: updateEnv() });
  let dataDir = app.dataDir;
  try {
    const main = await app.page('main');
    await main.waitForFunction(() => !!document.getElementById('kv-top'), WAIT);
    releaseFeed();
    await app.line((l) => l === '[updater] 1.5.16 staged; applies on next launch', 20000);
    await main.waitForFunction(() => !!document.getElementById('kv-update-note'), WAIT);
    assert.deepEqual(
      await main.evaluate(() => [...document.querySelectorAll('#kv-update-note')].map((n) => n.textContent)),
      ['Version 1.5.16 ready — restart to apply'],
    );
    const staged = path.join(dataDir, 'net.glassorchard.desktop', 'updates', '1.5.16', 'scrollvane-1.5.16.deb');
    assert.ok(fs.readFileSync(staged).equals(packageBytes), 'the staged package is the one served');
    assert.ok(!fs.existsSync(xdgOpenLog), 'nothing is handed over while this version runs');
  } finally {
    await app.stop();
  }

  offer = null;
  const next = await startApp({ env: updateEnv(), dataDir });
  try {
    await next.line((l) => l === '[updater] 1.5.16 handed to the system installer', 20000);
    await next.line((l) => l === '[updater] up to date', 20000);
    const handed = fs.readFileSync(xdgOpenLog, 'utf8').trim().split('\n');
    assert.equal(handed.length, 1);
    assert.equal(decodeURIComponent(new URL(handed[0], 'file:///').pathname),
      path.join(dataDir, 'net.glassorchard.desktop', 'updates', '1.5.16', 'scrollvane-1.5.16.deb'));
  } finally {
    await next.stop();
  }
});

test('with the feed unreachable the program starts as usual and prints one skipped line, no note', async () => {
  const app = await startApp();
  try {
    const main = await app.page('main');
    await app.line((l) => l.startsWith('[updater] skipped: could not reach the update feed: '));
    await main.waitForFunction(() => !!document.getElementById('kv-top'), WAIT);
    assert.equal(app.stdout.filter((l) => l.startsWith('[updater]')).length, 1, app.stdout.join('\n'));
    assert.equal(await main.evaluate(() => !!document.getElementById('kv-update-note')), false);
  } finally {
    await app.stop();
  }
});

test('without a data folder to keep it in, a newer version is still found and said to be not kept', async () => {
  offer = {
    version: '1.5.16',
    notes: 'Fixes',
    pub_date: '2026-12-01T00:00:00Z',
    platforms: { 'linux-x86_64': { url: `${feedUrl}/scrollvane.deb`, signature: sign('1.5.16') } },
  };
  feedHeld = Promise.resolve();
  const blocked = path.join(work, 'blocked');
  fs.writeFileSync(blocked, 'a file where the data folder should be');
  const cases = [
    { env: { XDG_DATA_HOME: path.join(blocked, 'share') },
      reason: `the folder ${path.join(blocked, 'share', 'net.glassorchard.desktop', 'updates')} cannot be made (Not a directory)` },
    // Without a home the diagnostics log goes to the working folder: a folder of the test's own.
    { env: { XDG_DATA_HOME: '', HOME: '' }, wrap: ['env', '-C', work], reason: 'the system names no data folder for this program' },
  ];
  for (const c of cases) {
    const app = await startApp({ env: { ...updateEnv(), ...c.env }, wrap: c.wrap || [] });
    try {
      const line = await app.line((l) => l.startsWith('[updater] '), 20000);
      assert.equal(line, `[updater] skipped: Version 1.5.16 is available, but the download cannot be kept: ${c.reason}`);
    } finally {
      await app.stop();
    }
  }
  offer = null;
});
