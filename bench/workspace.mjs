// The workspace page with the developer hook, for the benchmarks: in headless Chromium, or with
// `inProgram` in the program's own main window (under its own Xvfb; build the program first).
// `referenceTree(argv)` reads `--ref DIR` from a benchmark's arguments, `optionValue(argv, name)` any
// other option's value; `benchScript(words, …)` makes the same script text at every run.
// `overlay()` gives the prompter window's page in the program (null in headless Chromium).
/* global window */
import path from 'node:path';
import { startHarness } from '../tests/browser/harness.mjs';
import { startApp } from '../tests/e2e/harness.mjs';

// `tree`: another checkout's folder (its dist/ and build/scrollvane built), for a side-by-side
// reference such as main's build before a change; `program`: another build of the program only.
export async function openWorkspace(inProgram, { tree = null, program = null } = {}) {
  if (!inProgram) {
    const h = await startHarness(tree ? { dist: path.join(tree, 'dist') } : {});
    return { page: await h.openPage('/index.html?kv_dev=1'), close: () => h.close(), overlay: async () => null };
  }
  const binary = tree ? path.join(tree, 'build', 'scrollvane') : program;
  const app = await startApp(binary ? { program: binary } : {});
  const page = await app.page('main');
  await page.goto('scrollvane://localhost/index.html?kv_dev=1', { waitUntil: 'load' });
  await page.waitForFunction(() => !!window.__KV_TEST__);
  return { page, close: () => app.kill(), overlay: () => app.page('overlay') };
}

// The value after the option `name` in a benchmark's arguments, or `fallback` without one.
export function optionValue(argv, name, fallback = null) {
  const at = argv.indexOf(name);
  return at >= 0 && at + 1 < argv.length ? argv[at + 1] : fallback;
}

export function referenceTree(argv) {
  const dir = optionValue(argv, '--ref');
  return dir ? path.resolve(dir) : null;
}

// The words of the reader benchmarks' scripts.
export const READER_VOCAB = ('the a and of to in we our you it is that this for on with as at by from be have not are was will can ' +
  'today story people camera moment Paris London business together remember every future simple well-known ' +
  'thank welcome question answer minute project budget revenue customer quality river lantern harbour signal').split(' ');

// A script of `words` words drawn from `vocab` by a seeded generator: a full stop after about one
// word in twelve, paragraphs of 60 words; with `direction`, that stage direction (three words) stands
// in for about one word in a hundred.
export function benchScript(words, { vocab = READER_VOCAB, seed = 12345, direction = null } = {}) {
  let state = seed;
  const rnd = () => (state = (state * 1103515245 + 12345) % 2147483648) / 2147483648;
  const out = [];
  for (let i = 0; i < words; i++) {
    let w = vocab[Math.floor(rnd() * vocab.length)];
    if (rnd() < 0.08) w += '.';
    if (direction && rnd() < 0.01 && i + 3 < words) {
      w = direction;
      i += 2;
    }
    out.push(w);
    if (i % 60 === 59) out.push('\n\n');
  }
  return out.join(' ');
}
