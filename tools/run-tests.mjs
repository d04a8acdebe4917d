#!/usr/bin/env node
// Runs node test files, a few at a time, each in a process group of its own, so that no file can
// outlive its failure:
//   - a test reporter of ours (tools/test-events.mjs) tells the runner as each test starts and ends;
//     a test that runs longer than --test-timeout, or a file's hooks that run that long between two
//     tests, count as hung: the file's whole process group is killed and the file fails, naming the
//     test. A file is thus bounded by its tests: at most the timeout for each;
//   - the file's process exits as soon as its tests and hooks are done (--test-force-exit), even while
//     something still holds its event loop;
//   - whatever the file started and left behind in its process group is killed when it ends, and
//     named in the report.
// Each file's report is printed when it ends: one line for a file that passed, the whole TAP output
// for one that failed. Exits 1 when any file failed.
//
//   node tools/run-tests.mjs [--jobs N] [--test-timeout MS] [--name-pattern RE] PATH...
// PATH is a test file or a folder whose *.test.mjs files are run (not recursively).
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { processes } from '../tests/started.mjs';

function parseArgs(argv) {
  const opts = { jobs: Math.max(1, os.availableParallelism()), testTimeout: 300000, namePattern: null, paths: [] };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    const value = () => {
      if (i + 1 >= argv.length) throw new Error(`${a} needs a value`);
      return argv[++i];
    };
    if (a === '--jobs') opts.jobs = Math.max(1, Number(value()) || 1);
    else if (a === '--test-timeout') opts.testTimeout = Math.max(1000, Number(value()) || 0);
    else if (a === '--name-pattern') opts.namePattern = value();
    else if (a.startsWith('--')) throw new Error(`unknown option ${a}`);
    else opts.paths.push(a);
  }
  if (!opts.paths.length) throw new Error('no test files or folders given');
  return opts;
}

function testFiles(paths) {
  const files = [];
  for (const p of paths) {
    if (fs.statSync(p).isDirectory()) {
      for (const name of fs.readdirSync(p).sort()) if (/\.test\.m?js$/.test(name)) files.push(path.join(p, name));
    } else {
      files.push(p);
    }
  }
  return files;
}

// The processes of a process group, by pid and command line.
function groupMembers(pgid) {
  return processes((p) => p.pgid === pgid).map((p) => `${p.pid} ${p.cmdline.join(' ').slice(0, 120)}`);
}

// The groups of the files running now, ended with the runner if it is stopped.
const running = new Set();
for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) {
  process.on(signal, () => {
    for (const pgid of running) killGroup(pgid);
    process.exit(130);
  });
}

// What is still running in a file's group a moment after the file ended (a program killed at the end
// takes a moment to take its helper processes with it).
async function leftBehind(pgid) {
  for (let i = 0; i < 30; i++) {
    if (!groupMembers(pgid).length) return [];
    await new Promise((r) => setTimeout(r, 100));
  }
  return groupMembers(pgid);
}

function killGroup(pgid) {
  try {
    process.kill(-pgid, 'SIGKILL');
  } catch {
    // nothing left in it
  }
}

function summary(text) {
  const count = (key) => {
    const m = new RegExp(`^# ${key} (\\d+)$`, 'm').exec(text);
    return m ? Number(m[1]) : 0;
  };
  return { tests: count('tests'), pass: count('pass'), fail: count('fail'), cancelled: count('cancelled') };
}

const EVENTS = new URL('./test-events.mjs', import.meta.url).pathname;

// Runs one file; resolves with its outcome once it and everything it started have ended.
function runFile(file, opts) {
  const started = Date.now();
  const args = [
    '--test',
    '--test-force-exit',
    '--test-reporter=tap',
    '--test-reporter-destination=stdout',
    `--test-reporter=${EVENTS}`,
    '--test-reporter-destination=stderr',
  ];
  if (opts.namePattern) args.push(`--test-name-pattern=${opts.namePattern}`);
  const child = spawn(process.execPath, [...args, file], { detached: true, stdio: ['ignore', 'pipe', 'pipe'] });
  const pgid = child.pid;
  running.add(pgid);
  let output = '';
  let lastEvent = Date.now();
  const open = [];
  let hung = null;
  child.stdout.on('data', (d) => (output += d));
  let pending = '';
  child.stderr.on('data', (d) => {
    pending += d;
    const lines = pending.split('\n');
    pending = lines.pop();
    for (const line of lines) {
      if (!line.startsWith('\u0001')) {
        output += line + '\n';
        continue;
      }
      const event = JSON.parse(line.slice(1));
      lastEvent = Date.now();
      if (event.type === 'start') open.push(event.name);
      else open.splice(open.lastIndexOf(event.name), 1);
    }
  });
  const watchdog = setInterval(() => {
    if (!hung && Date.now() - lastEvent > opts.testTimeout) {
      hung = open.length > 1 ? `the test "${open[open.length - 1]}"` : "the file's hooks";
      killGroup(pgid);
    }
  }, 1000);
  return new Promise((resolve) => {
    child.on('close', async (code, signal) => {
      clearInterval(watchdog);
      const left = await leftBehind(pgid);
      killGroup(pgid);
      running.delete(pgid);
      const s = summary(output);
      const failed = !!hung || code !== 0 || s.fail > 0 || s.cancelled > 0 || s.tests === 0;
      resolve({ file, output, code, signal, hung, left, failed, seconds: (Date.now() - started) / 1000, ...s });
    });
  });
}

function report(r, opts) {
  const head = `${r.failed ? 'FAIL' : 'ok  '} ${r.file} (${r.seconds.toFixed(1)} s, ${r.pass}/${r.tests} passed)`;
  const notes = [];
  if (r.hung) notes.push(`  ${r.hung} ran for more than ${Math.round(opts.testTimeout / 1000)} s: the file was killed`);
  else if (r.failed && r.code !== 0 && r.fail === 0) notes.push(`  the file's process ended with ${r.signal || `exit code ${r.code}`}`);
  if (r.left.length) notes.push(`  left running when the file ended (killed):\n${r.left.map((l) => '    ' + l).join('\n')}`);
  if (r.failed) {
    process.stdout.write(`\n${head}\n${notes.join('\n')}${notes.length ? '\n' : ''}${r.output.trimEnd()}\n\n`);
  } else {
    process.stdout.write(`${head}\n${notes.length ? notes.join('\n') + '\n' : ''}`);
  }
}

async function main() {
  const opts = parseArgs(process.argv.slice(2));
  const files = testFiles(opts.paths);
  const started = Date.now();
  const queue = [...files];
  const results = [];
  const worker = async () => {
    while (queue.length) {
      const r = await runFile(queue.shift(), opts);
      report(r, opts);
      results.push(r);
    }
  };
  await Promise.all(Array.from({ length: Math.min(opts.jobs, files.length) }, worker));
  const failed = results.filter((r) => r.failed);
  const total = results.reduce((a, r) => ({ tests: a.tests + r.tests, pass: a.pass + r.pass }), { tests: 0, pass: 0 });
  const minutes = ((Date.now() - started) / 60000).toFixed(1);
  process.stdout.write(
    `\n${results.length} files, ${total.pass} of ${total.tests} tests passed, ${failed.length} files failed ` +
      `(${opts.jobs} at a time, ${minutes} min)\n`,
  );
  for (const r of failed) process.stdout.write(`  failed: ${r.file}${r.hung ? ' (hung, killed)' : ''}\n`);
  process.exitCode = failed.length ? 1 : 0;
}

main().catch((e) => {
  process.stderr.write(`run-tests: ${e.message}\n`);
  process.exitCode = 2;
});
