// Every outside process a test file starts (the program, displays, buses, keyrings, sound servers,
// mock services), so that none outlives the file whatever its tests did: a test that fails before
// its own clean-up leaves them here, and they are ended when the file's process exits.
//
//   const child = startProcess(program('Xvfb'), [...], { stdio: ... });   // spawn, tracked
//   await stopProcess(child);                                             // SIGTERM, then SIGKILL
//
// The test runner (tools/run-tests.mjs) starts each file with --test-force-exit, so the file's
// process exits as soon as its tests and hooks are done, even while something still holds its event
// loop; the exit handler below then kills what is left, and the runner ends the file's process group
// in case anything escaped it.
import { spawn } from 'node:child_process';
import fs from 'node:fs';

// How long a test waits for what must happen (a process is ready, a page loads, a line is printed):
// only a bound for a fault, long enough for a loaded two-processor machine, never a measure of
// speed. What must not happen is bounded by the behaviour in question instead.
export const WAIT_MS = 120000;

const live = new Set();

function gone(child) {
  return child.exitCode !== null || child.signalCode !== null;
}

// Starts a process as `child_process.spawn` does and tracks it until it exits.
export function startProcess(command, args = [], options = {}) {
  return track(spawn(command, args, options));
}

// Tracks a process started elsewhere (puppeteer's browser, for instance).
export function track(child) {
  if (!child || !child.pid || gone(child)) return child;
  live.add(child);
  child.once('exit', () => live.delete(child));
  return child;
}

// Asks a process to end and waits until it has; SIGKILL after `graceMs` if it does not.
export async function stopProcess(child, { signal = 'SIGTERM', graceMs = 5000 } = {}) {
  if (!child || gone(child)) return;
  const exited = new Promise((resolve) => child.once('exit', resolve));
  child.kill(signal);
  const timer = setTimeout(() => child.kill('SIGKILL'), graceMs);
  await exited;
  clearTimeout(timer);
}

// The processes still running, by pid and command (for a test that checks it left nothing).
export function liveProcesses() {
  return [...live].map((c) => ({ pid: c.pid, command: c.spawnfile }));
}

// The processes running now that `wanted({ pid, ppid, pgid })` picks, read from /proc, each with its
// command line's arguments; zombies are left out.
export function processes(wanted) {
  const out = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      // The command name is in parentheses and may hold spaces: the fields after it are fixed.
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      const proc = { pid: Number(entry), ppid: Number(fields[1]), pgid: Number(fields[2]) };
      if (fields[0] === 'Z' || !wanted(proc)) continue;
      proc.cmdline = fs.readFileSync(`/proc/${entry}/cmdline`, 'utf8').split('\0').filter(Boolean);
      out.push(proc);
    } catch {
      // ended meanwhile
    }
  }
  return out;
}

// Whether a process still runs (a zombie has ended).
export function isRunning(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2)[0] !== 'Z';
  } catch {
    return false;
  }
}

function killAll() {
  for (const child of live) {
    try {
      process.kill(child.pid, 'SIGKILL');
    } catch {
      // already gone
    }
  }
  live.clear();
}

process.once('exit', killAll);
