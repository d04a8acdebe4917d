// Reader highlight benchmark: a 50,000-word script in the inline reader of the workspace page.
//  - The frame after a jump: a click on a far word (0 → 40,000 → 100 → 45,000 → 5,000), timed from the
//    click (made inside a frame) until the next frame starts, so the style, layout and drawing of the
//    frame that shows the new highlight are all in it. Goal: 50 ms.
//  - Following: the matcher gets one word every 333 ms (3 words a second) from word 40,000 for 8 s;
//    frame intervals over 25 ms are counted. Goal: none.
//  - The same jumps with the reader popped out (program only): in the prompter window, the frame that
//    draws the new highlight, from its start until the next frame starts. Goal: 50 ms.
// Every figure side by side: this tree's build and a reference build (`--ref DIR`: another checkout
// with its dist/ and build/scrollvane built, such as main before a change), in the program (its web
// view under its own Xvfb) and in headless Chromium with the same built page.
// Run: node bench/reader-highlight.bench.mjs [--ref DIR] [--only program|chromium|prompter] [--follow SECONDS]
/* global window, performance, process, console, setInterval, setTimeout, clearInterval */
import { benchScript, openWorkspace, optionValue, referenceTree } from './workspace.mjs';

const WORDS = 50000;
const JUMPS = [40000, 100, 45000, 5000];
const FOLLOW_FROM = 40000;
const WORD_MS = 1000 / 3;
const LATE_MS = 25;
const GOAL_JUMP_MS = 50;
const argv = process.argv.slice(2);
const REF = referenceTree(argv);
const ONLY = optionValue(argv, '--only');
const FOLLOW_MS = (Number(optionValue(argv, '--follow', 8)) || 8) * 1000;

const settle = (ms) => new Promise((r) => setTimeout(r, ms));

// Clicks word i inside a frame of the reader; milliseconds until the next frame starts.
function jumpFrame(page, i) {
  return page.evaluate((at) => new Promise((resolve) => {
    const doc = window.__KV_TEST__.readerDoc();
    const win = doc.defaultView;
    win.requestAnimationFrame(() => {
      const t0 = performance.now();
      doc.querySelector(`[data-i="${at}"]`).click();
      win.requestAnimationFrame(() => resolve(performance.now() - t0));
    });
  }), i);
}

// Follows from word `from` for `ms`, one word every WORD_MS; the frame intervals of the reader window.
function follow(page, from, ms) {
  return page.evaluate((start, measure, every, late) => new Promise((resolve) => {
    const t = window.__KV_TEST__;
    const win = t.readerDoc().defaultView;
    const stamps = [];
    let on = true;
    const frame = (ts) => {
      stamps.push(ts);
      if (on) win.requestAnimationFrame(frame);
    };
    win.requestAnimationFrame(frame);
    let next = start;
    const feeder = setInterval(() => t.advance([t.normAt(next++)]), every);
    setTimeout(() => {
      on = false;
      clearInterval(feeder);
      const gaps = stamps.slice(1).map((s, k) => s - stamps[k]);
      resolve({ frames: stamps.length, late: gaps.filter((g) => g > late).length, worst: Math.max(...gaps), words: next - start });
    }, measure);
  }), from, ms, WORD_MS, LATE_MS);
}

async function measure(inProgram, tree) {
  const h = await openWorkspace(inProgram, { tree });
  try {
    const page = h.page;
    const opened = await page.evaluate((text) => window.__KV_TEST__.openScript(text), benchScript(WORDS));
    if (!opened) throw new Error('the reader did not open');
    await settle(1500);
    await jumpFrame(page, 0);
    const jumps = [];
    for (const to of JUMPS) {
      jumps.push(await jumpFrame(page, to));
      await settle(1200); // the smooth scroll to the word ends
    }
    await jumpFrame(page, FOLLOW_FROM);
    await settle(1200);
    const followed = await follow(page, FOLLOW_FROM, FOLLOW_MS);
    return { jumps, followed };
  } finally {
    await h.close();
  }
}

// The jumps with the reader popped out: each click on a far word of the workspace's reader, timed in
// the prompter window from the start of the frame after its highlight changed until the next one.
async function measurePrompter(tree) {
  const h = await openWorkspace(true, { tree });
  try {
    const page = h.page;
    const opened = await page.evaluate((text) => window.__KV_TEST__.openScript(text, true), benchScript(WORDS));
    if (!opened) throw new Error('the reader did not pop out');
    const overlay = await h.overlay();
    await overlay.waitForFunction((n) => document.querySelectorAll('#scriptText .w[data-i]').length >= n, { timeout: 120000 }, WORDS);
    await settle(1500);
    const jumps = [];
    for (const to of [0, ...JUMPS]) {
      const drawn = overlay.evaluate(() => new Promise((resolve) => {
        const mo = new window.MutationObserver(() => {
          mo.disconnect();
          window.requestAnimationFrame(() => {
            const t0 = performance.now();
            window.requestAnimationFrame(() => resolve(performance.now() - t0));
          });
        });
        mo.observe(document.getElementById('scriptText'), { attributes: true, subtree: true });
      }));
      await page.evaluate((at) => window.__KV_TEST__.readerDoc().querySelector(`[data-i="${at}"]`).click(), to);
      jumps.push(await drawn);
      await settle(1200);
    }
    return { jumps: jumps.slice(1) };
  } finally {
    await h.close();
  }
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const cell = (v) => String(v).padStart(22);

const engines = [['program', true], ['chromium', false]].filter(([name]) => !ONLY || ONLY === name);
const builds = [['this build', null], ...(REF ? [['reference', REF]] : [])];
const columns = [];
for (const [engine, inProgram] of engines) {
  for (const [build, tree] of builds) {
    process.stderr.write(`measuring ${build} in ${engine}…\n`);
    try {
      columns.push({ name: `${engine}: ${build}`, r: await measure(inProgram, tree) });
    } catch (e) {
      columns.push({ name: `${engine}: ${build}`, error: e.message.split('\n')[0] });
    }
  }
}

const prompter = [];
if (!ONLY || ONLY === 'program' || ONLY === 'prompter') {
  for (const [build, tree] of builds) {
    process.stderr.write(`measuring ${build} in the prompter window…\n`);
    try {
      prompter.push({ name: `prompter: ${build}`, r: await measurePrompter(tree) });
    } catch (e) {
      prompter.push({ name: `prompter: ${build}`, error: e.message.split('\n')[0] });
    }
  }
}

console.log(`reader highlight, ${WORDS} words${REF ? `; reference: ${REF}` : ''}`);
console.log('figure'.padEnd(46) + 'goal'.padStart(8) + columns.map((c) => cell(c.name.replace('chromium', 'Chromium'))).join(''));
const row = (name, goal, f) =>
  console.log(name.padEnd(46) + String(goal).padStart(8) + columns.map((c) => cell(c.error ? 'failed' : f(c.r))).join(''));
row('frame after a far jump, median ms', `≤ ${GOAL_JUMP_MS}`, (r) => median(r.jumps).toFixed(0));
row('frame after a far jump, worst ms', `≤ ${GOAL_JUMP_MS}`, (r) => Math.max(...r.jumps).toFixed(0));
row(`  each jump (${JUMPS.join(', ')})`, '', (r) => r.jumps.map((x) => x.toFixed(0)).join('/'));
row(`frames over ${LATE_MS} ms following ${FOLLOW_MS / 1000} s at 3 words/s`, 0, (r) => r.followed.late);
row('  frames drawn / worst interval ms', '', (r) => `${r.followed.frames}/${r.followed.worst.toFixed(0)}`);
for (const c of columns) if (c.error) console.log(`${c.name}: ${c.error}`);
for (const c of prompter) {
  console.log(c.error ? `${c.name}: ${c.error}` : `${c.name}: frame after a far jump, median ${median(c.r.jumps).toFixed(0)} ms, ` +
    `worst ${Math.max(...c.r.jumps).toFixed(0)} ms (goal ≤ ${GOAL_JUMP_MS}); each ${c.r.jumps.map((x) => x.toFixed(0)).join('/')}`);
}
