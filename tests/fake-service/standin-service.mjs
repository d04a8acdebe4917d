#!/usr/bin/env node
// A stand-in for the program's own web service (scrollvane-service) that keeps to its command line,
// for the tests of the program's supervision and for the faults only a stand-in can show:
//
//   standin-service.mjs --listen ADDR:PORT --data DIR [--exit-with-stdin]
//
// It serves the tests' web-service stand-in (service.mjs, new accounts usable at once) on ADDR:PORT
// (port 0: a free one), prints exactly "listening http://HOST:PORT" once it accepts requests, exits 0
// on SIGTERM or SIGINT and, with --exit-with-stdin, at the end of its standard input. Bad arguments
// exit 2; an address it cannot listen on exits 1 (message on standard error).
//
// SV_STANDIN_FAULT in its environment:
//   never-ready   serves, but never prints the line
//   wrong-line    prints another line instead of it
//   exit-early    exits 1 at once, as a service that cannot open its data would
//   die-once      exits 3 right after its first readiness line in this data folder
//   die-always    exits 3 right after every readiness line
//   ignore-term   stays after SIGTERM (only the end of input or SIGKILL ends it)
// It appends what it does to DIR/standin-events.jsonl, one JSON object a line with its pid: "launch"
// (with argv), "ready" (with port), "eof", "signal" (with the name).
import fs from 'node:fs';
import path from 'node:path';
import { startFakeService } from './service.mjs';

function usage(text) {
  process.stderr.write(`standin-service: ${text}\nusage: standin-service --listen ADDR:PORT --data DIR [--exit-with-stdin]\n`);
  process.exit(2);
}

function parseArgs(argv) {
  const out = { listen: null, data: null, exitWithStdin: false };
  for (let i = 0; i < argv.length; i += 1) {
    const a = argv[i];
    if (a === '--exit-with-stdin') out.exitWithStdin = true;
    else if (a === '--listen' || a === '--data') {
      if (i + 1 >= argv.length) usage(`${a} needs a value`);
      out[a.slice(2)] = argv[(i += 1)];
    } else usage(`unknown argument ${JSON.stringify(a)}`);
  }
  if (!out.listen || !out.data) usage('--listen and --data are required');
  const colon = out.listen.lastIndexOf(':');
  const host = out.listen.slice(0, colon);
  const port = out.listen.slice(colon + 1);
  if (colon <= 0 || !/^\d{1,5}$/.test(port) || Number(port) > 65535) usage(`bad address ${JSON.stringify(out.listen)}`);
  return { ...out, host, port: Number(port) };
}

const args = parseArgs(process.argv.slice(2));
const fault = process.env.SV_STANDIN_FAULT || '';
try {
  fs.mkdirSync(args.data, { recursive: true });
} catch (e) {
  process.stderr.write(`standin-service: cannot open the data folder: ${e.message}\n`);
  process.exit(1);
}
const events = path.join(args.data, 'standin-events.jsonl');
const note = (event) => fs.appendFileSync(events, `${JSON.stringify({ pid: process.pid, ...event })}\n`);
note({ event: 'launch', argv: process.argv.slice(2) });
if (fault === 'exit-early') {
  process.stderr.write('standin-service: told to fail at start\n');
  process.exit(1);
}

let svc = null;
async function finish(code) {
  if (svc) await svc.close().catch(() => undefined);
  process.exit(code);
}
for (const sig of ['SIGTERM', 'SIGINT']) {
  process.on(sig, () => {
    note({ event: 'signal', name: sig });
    if (fault !== 'ignore-term') finish(0);
  });
}
if (args.exitWithStdin) {
  process.stdin.on('data', () => {});
  process.stdin.on('end', () => {
    note({ event: 'eof' });
    finish(0);
  });
}

try {
  svc = await startFakeService({ listen: { host: args.host, port: args.port }, signupVerified: true });
} catch (e) {
  process.stderr.write(`standin-service: cannot listen on ${args.listen}: ${e.message}\n`);
  process.exit(1);
}
const port = Number(new URL(svc.base).port);
note({ event: 'ready', port });
const died = path.join(args.data, 'standin-died');
if (fault === 'wrong-line') fs.writeSync(1, `listening on port ${port}\n`);
else if (fault !== 'never-ready') fs.writeSync(1, `listening http://${args.host}:${port}\n`);
if (fault === 'die-always' || (fault === 'die-once' && !fs.existsSync(died))) {
  fs.writeFileSync(died, '');
  process.exit(3);
}
