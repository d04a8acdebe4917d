// Update download benchmark: the real program stages a 256 MiB signed package from a feed on
// 127.0.0.1 at start. Reports the time from the package request to the "staged" line and how much
// the program's own process (where the download runs) grew in resident memory meanwhile.
// Targets: at most 32 MiB more resident memory; at most 5 s over loopback.
// Run: node bench/update-download.bench.mjs [MiB, default 256]   (build first: tools/build.sh)
/* global document, process, console, Buffer, performance, setInterval, clearInterval */
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { startApp } from '../tests/e2e/harness.mjs';
import { program } from '../tests/programs.mjs';

const MIB = Number(process.argv[2]) || 256;
const TARGETS = { rssMiB: 32, seconds: 5 };
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'sv-update-bench-'));

function residentKiB(pid) {
  const m = /VmRSS:\s+(\d+) kB/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'));
  return m ? Number(m[1]) : 0;
}

// The package: MIB mebibytes of varied bytes, signed as a release pipeline signs it.
const pkg = path.join(work, 'scrollvane.deb');
{
  const piece = Buffer.alloc(1 << 20);
  const fd = fs.openSync(pkg, 'w');
  for (let i = 0; i < MIB; i++) {
    piece.fill(i & 0xff);
    fs.writeSync(fd, piece);
  }
  fs.closeSync(fd);
}
const minisign = program('minisign');
execFileSync(minisign, ['-G', '-W', '-p', path.join(work, 'key.pub'), '-s', path.join(work, 'key')], { stdio: 'ignore' });
execFileSync(minisign, ['-S', '-s', path.join(work, 'key'), '-m', pkg, '-x', `${pkg}.minisig`,
  '-t', 'timestamp:1765000000 version:1.5.16 platform:linux-x86_64'], { stdio: 'ignore' });

let release;
const held = new Promise((r) => (release = r));
let packageAsked = 0;
const feed = http.createServer(async (req, res) => {
  if (req.url === '/latest.json') {
    await held;
    const url = `http://127.0.0.1:${feed.address().port}/scrollvane.deb`;
    const signature = fs.readFileSync(`${pkg}.minisig`).toString('base64');
    return res.writeHead(200, { 'content-type': 'application/json' })
      .end(JSON.stringify({ version: '1.5.16', platforms: { 'linux-x86_64': { url, signature } } }));
  }
  if (req.url === '/scrollvane.deb') {
    packageAsked = performance.now();
    res.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': fs.statSync(pkg).size });
    return fs.createReadStream(pkg).pipe(res);
  }
  res.writeHead(404).end();
});
await new Promise((r) => feed.listen(0, '127.0.0.1', r));

const app = await startApp({
  env: {
    SCROLLVANE_TEST_UPDATE_ENDPOINT: `http://127.0.0.1:${feed.address().port}/latest.json`,
    SCROLLVANE_TEST_UPDATE_PUBKEY: fs.readFileSync(path.join(work, 'key.pub')).toString('base64'),
  },
});
try {
  const main = await app.page('main');
  await main.waitForFunction(() => document.readyState === 'complete', { timeout: 30000 });
  const pid = app.child.pid;
  const before = residentKiB(pid);
  let peak = before;
  const sampler = setInterval(() => (peak = Math.max(peak, residentKiB(pid))), 20);
  release();
  const line = await app.line((l) => l.startsWith('[updater] 1.5.16') || l.startsWith('[updater] skipped'), 120000);
  const done = performance.now();
  clearInterval(sampler);
  peak = Math.max(peak, residentKiB(pid));
  const seconds = (done - packageAsked) / 1000;
  const grewMiB = (peak - before) / 1024;
  console.log(line);
  console.log(`package ${MIB} MiB: staged in ${seconds.toFixed(2)} s (target <= ${TARGETS.seconds}: ${seconds <= TARGETS.seconds ? 'met' : 'MISSED'})`);
  console.log(`resident memory of the program's process: ${(before / 1024).toFixed(0)} MiB before, peak +${grewMiB.toFixed(1)} MiB ` +
    `(target <= ${TARGETS.rssMiB}: ${grewMiB <= TARGETS.rssMiB ? 'met' : 'MISSED'})`);
} finally {
  await app.stop();
  feed.close();
  fs.rmSync(work, { recursive: true, force: true });
}
