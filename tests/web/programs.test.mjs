// The install step brings every program the tests and tools start: a fresh machine has nothing else.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { PROGRAMS, program } from '../programs.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const install = fs.readFileSync(path.join(root, 'tools', 'install-deps.sh'), 'utf8');
const installed = new Set(
  install
    .replace(/#.*$/gm, '')
    .split(/[\s()]+/)
    .filter((w) => /^[a-z0-9][a-z0-9.+-]+$/.test(w)),
);

function sources(dir, out = []) {
  for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
    const p = path.join(dir, e.name);
    if (e.isDirectory()) {
      if (e.name !== 'node_modules' && e.name !== 'fixtures') sources(p, out);
    } else if (/\.(mjs|js)$/.test(e.name) && !/^programs(\.test)?\.mjs$/.test(e.name)) out.push(p);
  }
  return out;
}

// Programs started by name in test, tool and benchmark sources: spawn(NAME, …), execFileSync(NAME, …),
// program(NAME). (This file and the list itself name programs only as examples.)
function startedPrograms() {
  const names = new Set();
  const call = /\b(?:spawn|spawnSync|execFile|execFileSync|program)\(\s*['"]([A-Za-z][\w.+-]*)['"]/g;
  for (const file of [...sources(path.join(root, 'tests')), ...sources(path.join(root, 'tools')), ...sources(path.join(root, 'bench'))]) {
    const text = fs.readFileSync(file, 'utf8');
    for (const m of text.matchAll(call)) names.add(m[1]);
  }
  return names;
}

// Part of every Debian system (essential packages), or of node itself.
const ALWAYS_THERE = new Set(['node', 'npm', 'npx', 'sh', 'bash', 'env', 'kill', 'true', 'false', 'cat', 'getconf']);

test('every program a test or tool starts is listed with its package', () => {
  const unlisted = [...startedPrograms()].filter((p) => !ALWAYS_THERE.has(p) && !(p in PROGRAMS));
  assert.deepEqual(unlisted, [], 'add these to tests/programs.mjs with their Debian packages');
});

test('tools/install-deps.sh installs the package of every listed program', () => {
  const missing = Object.entries(PROGRAMS).filter(([, pkg]) => !installed.has(pkg));
  assert.deepEqual(missing, []);
});

test('a missing program is a sentence naming its package', () => {
  assert.throws(() => program('xdotool', '/nonexistent/xdotool'), {
    message: '/nonexistent/xdotool is not installed: the Debian package "xdotool" brings it (tools/install-deps.sh installs it)',
  });
  assert.throws(() => program('no-such-tool'), /does not list the program "no-such-tool"/);
});
