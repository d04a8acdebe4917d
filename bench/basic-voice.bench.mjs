// Basic voice benchmark: the real program (its local recogniser, the Basic engine and the reader) on a
// private PulseAudio microphone (tests/e2e/microphone.mjs). Scripts are read aloud sentence by
// sentence by espeak-ng and by flite, clean and with pink noise mixed in (sox), and it reports:
//   real-time factor  CPU time of the program's processes (shell and web view) while a script is read,
//                     over the reading's length; beside it the recogniser's own thread ("speech") and
//                     the drawing threads of a software OpenGL (where there is no graphics processor)
//   decoder start     the recogniser's start() to its start event for a fresh 5,000-word script, the
//                     first start of the process and a later one
//   word latency      a word's onset in the reading (espeak-ng's word event; for flite, its phone
//                     times) to the first result that holds the word, interim or final
//   voice to scroll   a word's onset to the reader taking it as read (the scroll follows in that frame)
// Targets: real-time factor <= 0.1; decoder start <= 0.3 s; word latency median <= 0.5 s, p90 <= 1.1 s;
// voice to scroll median <= 0.8 s.
// Onsets count from the start of paplay, so its own start-up (a few tens of ms) is in every latency.
// Run: node bench/basic-voice.bench.mjs [--quick]   (build first: tools/build.sh; --quick reads one script)
/* global window, document, performance, process, console, Buffer */
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { readerSentences } from '../tests/e2e/microphone.mjs';
import { startBasicVoice, startVoiceWorkspace } from '../tests/e2e/voice-session.mjs';
import { program } from '../tests/programs.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const ESPEAK_WORDS = path.join(root, 'build', 'espeak-words');
const SCRIPTS = [
  path.join(root, 'tests', 'e2e', 'fixtures', 'lighthouse-evening.txt'),
  path.join(root, 'bench', 'fixtures', 'morning-bulletin.txt'),
  path.join(root, 'bench', 'fixtures', 'product-launch.txt'),
];
const VOICES = [
  { engine: 'espeak-ng', name: 'en-us' },
  { engine: 'flite', name: 'slt' },
];
const NOISE_BELOW_DB = 15; // pink noise this far below the reading's RMS level
const SENTENCE_GAP_S = 0.4; // silence between sentences
const RATE = 16000;
const USER_HZ = 100; // /proc times are in these ticks on Linux
const LONG_SCRIPT_WORDS = 5000;
const TARGETS = { rtf: 0.1, decoderStart: 0.3, latencyMedian: 0.5, latencyP90: 1.1, scrollMedian: 0.8 };
const QUICK = process.argv.includes('--quick');
const WAIT = { timeout: 30000 };

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'sv-voice-bench-'));

// ---- the reading: sound and the onset of each word

// The words of a sentence a reader says, with their place in it (punctuation alone is not a word).
function tokensOf(sentence) {
  const out = [];
  for (const m of sentence.matchAll(/\S+/g)) {
    if (/[\p{L}\p{N}]/u.test(m[0])) out.push({ start: m.index, end: m.index + m[0].length, raw: m[0] });
  }
  return out;
}

// A written word as the recogniser writes it, or null when it is not one plain word ("1887", "well-known").
function plainWord(raw) {
  const w = raw.toLowerCase().replace(/[’‘]/g, "'").replace(/^[^\p{L}]+|[^\p{L}]+$/gu, '');
  return /^[\p{L}]+('[\p{L}]+)?$/u.test(w) ? w : null;
}

const BIG = { maxBuffer: 1 << 28 }; // sound on standard output

function to16k(wav) {
  return execFileSync(program('sox'), [wav, '-D', '-r', String(RATE), '-c', '1', '-b', '16', '-e', 'signed-integer', '-t', 'raw', '-'], BIG);
}

// espeak-ng: one word event per spoken word (a number gives several, all at its written word).
function espeakReading(sentence, voice, wav) {
  const tokens = tokensOf(sentence);
  const out = execFileSync(ESPEAK_WORDS, [voice, wav], { input: sentence }).toString();
  const words = [];
  const seen = new Set();
  for (const line of out.split('\n').filter(Boolean)) {
    const e = JSON.parse(line);
    const token = tokens.findIndex((t) => e.pos >= t.start && e.pos < t.end);
    if (token < 0 || seen.has(token)) continue;
    seen.add(token);
    words.push({ at: e.at, word: plainWord(tokens[token].raw), token });
  }
  return { words, tokens: tokens.length };
}

// flite: its words and phone times; a word starts where the phone before its first one ends.
const phoneCounts = new Map();
function phonesOf(word) {
  if (!phoneCounts.has(word)) {
    const phones = execFileSync(program('t2p'), [word]).toString().trim().split(/\s+/).filter((p) => p && p !== 'pau');
    phoneCounts.set(word, phones.length);
  }
  return phoneCounts.get(word);
}

function fliteReading(sentence, voice, wav) {
  const tokens = tokensOf(sentence);
  const flite = program('flite');
  const said = execFileSync(flite, ['-voice', voice, '-pw', '-t', sentence, '-o', 'none']).toString().trim().split(/\s+/);
  const segments = execFileSync(flite, ['-voice', voice, '-psdur', '-t', sentence, '-o', wav]).toString().trim().split(/\s+/)
    .map((s) => { const [phone, end] = s.split(':'); return { phone, end: Number(end) }; });
  const phones = segments.map((s, i) => ({ ...s, start: i ? segments[i - 1].end : 0 })).filter((s) => s.phone !== 'pau');
  const counts = said.map(phonesOf);
  if (counts.reduce((a, b) => a + b, 0) !== phones.length) return { words: [], tokens: tokens.length }; // no timing
  const words = [];
  let p = 0;
  let t = 0;
  for (let i = 0; i < said.length; i++) {
    const word = said[i].toLowerCase();
    // The written word it reads, when it is one plain word of the sentence (looked for a little ahead).
    let token = null;
    for (let k = t; k < Math.min(tokens.length, t + 4); k++) {
      if (plainWord(tokens[k].raw) === word) {
        token = k;
        t = k + 1;
        break;
      }
    }
    words.push({ at: phones[p].start, word, token });
    p += counts[i];
  }
  return { words, tokens: tokens.length };
}

// The whole reading as one 16 kHz WAV with pink noise or not, and the onset of each word.
function prepareReading(text, voice, noisy, tag) {
  const sentences = readerSentences(text);
  const parts = [];
  const words = [];
  let offset = 0;
  let tokenBase = 0;
  const gap = Buffer.alloc(Math.round(SENTENCE_GAP_S * RATE) * 2);
  sentences.forEach((sentence, k) => {
    const wav = path.join(work, `sentence-${k}.wav`);
    const r = voice.engine === 'espeak-ng' ? espeakReading(sentence, voice.name, wav) : fliteReading(sentence, voice.name, wav);
    const pcm = to16k(wav);
    for (const w of r.words) words.push({ at: offset + w.at, word: w.word, token: w.token === null ? null : tokenBase + w.token });
    parts.push(pcm, gap);
    offset += pcm.length / 2 / RATE + SENTENCE_GAP_S;
    tokenBase += r.tokens;
  });
  const speech = new Int16Array(new Uint8Array(Buffer.concat(parts)).buffer);
  if (noisy) mixPinkNoise(speech);
  const raw = path.join(work, `${tag}.raw`);
  const wav = path.join(work, `${tag}.wav`);
  fs.writeFileSync(raw, Buffer.from(speech.buffer));
  execFileSync(program('sox'), ['-t', 'raw', '-r', String(RATE), '-e', 'signed-integer', '-b', '16', '-c', '1', raw, wav]);
  return { wav, seconds: speech.length / RATE, words, sentences: sentences.length };
}

function rms(samples) {
  let sum = 0;
  for (const x of samples) sum += x * x;
  return Math.sqrt(sum / Math.max(1, samples.length));
}

function mixPinkNoise(speech) {
  const noise = new Int16Array(new Uint8Array(execFileSync(program('sox'), ['-n', '-r', String(RATE), '-c', '1', '-b', '16',
    '-e', 'signed-integer', '-t', 'raw', '-', 'synth', String(speech.length / RATE + 1), 'pinknoise', 'vol', '0.5'], BIG)).buffer);
  const gain = rms(speech) / rms(noise) / 10 ** (NOISE_BELOW_DB / 20);
  for (let i = 0; i < speech.length; i++) speech[i] = Math.max(-32768, Math.min(32767, Math.round(speech[i] + gain * noise[i])));
}

// ---- the program's CPU time

function procStat(file) {
  try {
    const text = fs.readFileSync(file, 'utf8');
    const close = text.lastIndexOf(')');
    return { comm: text.slice(text.indexOf('(') + 1, close), fields: text.slice(close + 2).split(' ') };
  } catch {
    return null; // gone
  }
}

// Seconds of CPU used by the program's processes (itself and every descendant, the reaped ones
// included), by its recogniser thread, and by the threads of a software OpenGL (Mesa's llvmpipe),
// which draw the window where there is no graphics processor (as under Xvfb).
function cpuSeconds(pid) {
  const parent = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    const s = procStat(`/proc/${entry}/stat`);
    if (s) parent.set(Number(entry), { ppid: Number(s.fields[1]), fields: s.fields });
  }
  const inTree = (p) => {
    for (let q = p; q > 1; q = parent.get(q) ? parent.get(q).ppid : 0) if (q === pid) return true;
    return false;
  };
  let ticks = 0;
  for (const [p, s] of parent) {
    if (!inTree(p)) continue;
    // utime, stime, cutime, cstime
    ticks += Number(s.fields[11]) + Number(s.fields[12]) + Number(s.fields[13]) + Number(s.fields[14]);
  }
  let speech = 0;
  let drawing = 0;
  for (const tid of fs.readdirSync(`/proc/${pid}/task`)) {
    const s = procStat(`/proc/${pid}/task/${tid}/stat`);
    const used = s ? Number(s.fields[11]) + Number(s.fields[12]) : 0;
    if (s && s.comm === 'speech') speech += used;
    if (s && s.comm.startsWith('llvmpipe')) drawing += used;
  }
  return { all: ticks / USER_HZ, speech: speech / USER_HZ, drawing: drawing / USER_HZ };
}

// ---- statistics

function quantile(xs, q) {
  if (!xs.length) return NaN;
  const s = xs.slice().sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor(q * s.length))];
}

// Pairs of (reference index, heard index) of a longest common subsequence.
function alignment(ref, heard) {
  const n = ref.length;
  const m = heard.length;
  const table = Array.from({ length: n + 1 }, () => new Uint16Array(m + 1));
  for (let i = n - 1; i >= 0; i--) {
    for (let j = m - 1; j >= 0; j--) {
      table[i][j] = ref[i] === heard[j] ? table[i + 1][j + 1] + 1 : Math.max(table[i + 1][j], table[i][j + 1]);
    }
  }
  const pairs = [];
  for (let i = 0, j = 0; i < n && j < m;) {
    if (ref[i] === heard[j]) {
      pairs.push([i, j]);
      i++;
      j++;
    } else if (table[i + 1][j] >= table[i][j + 1]) {
      i++;
    } else {
      j++;
    }
  }
  return pairs;
}

// For each plain word of the reading, the first result (ms since the epoch) whose words, with the
// final words of the runs before, hold it: aligned with the words read by then.
function firstHeard(words, t0, events) {
  const seen = new Array(words.length).fill(null);
  const plain = words.map((w, i) => ({ ...w, i })).filter((w) => w.word);
  let before = [];
  let list = [];
  for (const e of events) {
    if (e.type === 'end') {
      before = before.concat(list.filter((r) => r[1]).flatMap((r) => r[0].split(' ')));
      list = [];
      continue;
    }
    if (e.type !== 'result') continue;
    list = e.list;
    const heard = before.concat(list.flatMap((r) => r[0].split(' '))).filter(Boolean);
    const ref = plain.filter((w) => t0 + w.at * 1000 <= e.at);
    for (const [r] of alignment(ref.map((w) => w.word), heard)) {
      if (seen[ref[r].i] === null) seen[ref[r].i] = e.at;
    }
  }
  return seen;
}

// ---- the program

// A script of `count` words: common words of the model's dictionary in sentences and paragraphs,
// with made-up names and numbers, always the same for one seed.
function longScript(count, seed) {
  let s = seed;
  const rnd = () => ((s = (s * 1103515245 + 12345) % 2147483648) / 2147483648);
  const dict = fs.readFileSync('/usr/share/pocketsphinx/model/en-us/cmudict-en-us.dict', 'utf8').split('\n')
    .map((l) => l.split(' ')[0]).filter((w) => /^[a-z]{2,10}$/.test(w));
  const vocab = Array.from({ length: 1800 }, () => dict[Math.floor(rnd() * dict.length)]);
  const syllables = ['ka', 'vel', 'mor', 'dri', 'san', 'tho', 'quil', 'ren', 'os', 'zu', 'lan', 'bre', 'ix', 'fen'];
  const names = Array.from({ length: 60 }, () => {
    const n = 2 + Math.floor(rnd() * 2);
    const w = Array.from({ length: n }, () => syllables[Math.floor(rnd() * syllables.length)]).join('');
    return w[0].toUpperCase() + w.slice(1);
  });
  const out = [];
  let inSentence = 0;
  let sentences = 0;
  while (out.length < count) {
    const u = rnd();
    let w;
    if (u < 0.03) w = names[Math.floor(rnd() * names.length)];
    else if (u < 0.05) w = String(Math.floor(rnd() * (rnd() < 0.5 ? 100 : 3000)));
    else w = vocab[Math.floor(vocab.length * rnd() * rnd())];
    inSentence++;
    if (inSentence > 6 && rnd() < 0.12) {
      w += '.';
      inSentence = 0;
      if (++sentences % 5 === 0) w += '\n\n';
    }
    out.push(w);
  }
  return out.join(' ').replace(/\n\n /g, '\n\n');
}

// The recogniser's start() to its start event (seconds) for the script open in the reader.
function timeStart(page) {
  return page.evaluate(() => new Promise((resolve) => {
    const rec = new window.webkitSpeechRecognition();
    rec.continuous = true;
    rec.interimResults = true;
    rec.lang = 'en-US';
    const t = performance.now();
    rec.onstart = () => {
      resolve((performance.now() - t) / 1000);
      rec.abort();
    };
    rec.onerror = (e) => resolve(`error ${e.error}`);
    rec.start();
  }));
}

async function decoderStarts(page) {
  const out = [];
  for (const seed of [1, 2]) {
    await page.evaluate((text) => window.__KV_TEST__.openScript(text), longScript(LONG_SCRIPT_WORDS, seed));
    out.push(await timeStart(page));
    await page.waitForFunction(() => window.__speechLog.some((e) => e.type === 'end'), WAIT);
    await page.evaluate(() => window.__speechLog.splice(0));
  }
  return out;
}

// The page's spoken words in reading order: their word indices.
function spokenIndices(page) {
  return page.evaluate(() =>
    Array.from(window.__KV_TEST__.readerDoc().querySelectorAll('span.w[data-i]:not(.paren)'), (s) => Number(s.getAttribute('data-i'))));
}

// Reads one script into the microphone and measures it.
async function readScript(ctx, script, voice, noisy) {
  const { app, page, mic } = ctx;
  const text = fs.readFileSync(script, 'utf8');
  const reading = prepareReading(text, voice, noisy, `${voice.name}-${noisy ? 'noise' : 'clean'}`);
  await page.evaluate((t) => window.__KV_TEST__.openScript(t), text);
  const indices = await spokenIndices(page);
  const count = await page.evaluate(() => window.__KV_TEST__.state().count);
  await startBasicVoice(page);
  await page.evaluate(() => window.__speechLog.splice(0));

  const cpu0 = cpuSeconds(app.child.pid);
  const t0 = Date.now();
  await mic.play(reading.wav);
  // The last words come as a final result at the pause after them.
  const quietSince = Date.now();
  await page.waitForFunction((since) => {
    const last = window.__speechLog.filter((e) => e.type === 'result').pop();
    return last && last.at > since && last.list.every((r) => r[1]);
  }, { timeout: 5000 }, quietSince).catch(() => {});
  const cpu1 = cpuSeconds(app.child.pid);
  const events = await page.evaluate(() => window.__speechLog.splice(0));
  await page.evaluate(() => window.__KV_TEST__.stopVoice());

  const heardAt = firstHeard(reading.words, t0, events);
  const latencies = [];
  reading.words.forEach((w, i) => {
    if (w.word && heardAt[i] !== null) latencies.push((heardAt[i] - t0) / 1000 - w.at);
  });
  const plainWords = reading.words.filter((w) => w.word).length;
  // Voice to scroll: the first result after which the reader counts the word as read.
  const results = events.filter((e) => e.type === 'result');
  const scrolls = [];
  for (const w of reading.words) {
    if (w.token === null || w.token >= indices.length) continue;
    const index = indices[w.token];
    const moved = results.find((e) => e.spoken > index);
    if (moved) scrolls.push((moved.at - t0) / 1000 - w.at);
  }
  const spoken = results.length ? results[results.length - 1].spoken : 0;
  return {
    script: path.basename(script, '.txt'),
    seconds: reading.seconds,
    rtf: (cpu1.all - cpu0.all) / reading.seconds,
    rtfSpeech: (cpu1.speech - cpu0.speech) / reading.seconds,
    rtfDrawing: (cpu1.drawing - cpu0.drawing) / reading.seconds,
    latencies,
    engine: voice.engine,
    heardShare: latencies.length / Math.max(1, plainWords),
    scrolls,
    followed: `${spoken}/${count}`,
  };
}

const f2 = (x) => (Number.isFinite(x) ? x.toFixed(2) : '  - ');
const pct = (x) => `${Math.round(100 * x)}%`;

function report(label, rows, perScript = false) {
  const lat = rows.flatMap((r) => r.latencies);
  const scr = rows.flatMap((r) => r.scrolls);
  const seconds = rows.reduce((a, r) => a + r.seconds, 0);
  const rtf = rows.reduce((a, r) => a + r.rtf * r.seconds, 0) / seconds;
  const rtfSpeech = rows.reduce((a, r) => a + r.rtfSpeech * r.seconds, 0) / seconds;
  const rtfDrawing = rows.reduce((a, r) => a + r.rtfDrawing * r.seconds, 0) / seconds;
  console.log(`${label.padEnd(34)} ${f2(rtf).padStart(5)} ${f2(rtfSpeech).padStart(6)} ${f2(rtfDrawing).padStart(7)}   ` +
    `${f2(quantile(lat, 0.5))} ${f2(quantile(lat, 0.9))} ${String(lat.length).padStart(4)}   ` +
    `${f2(quantile(scr, 0.5))} ${f2(quantile(scr, 0.9))} ${String(scr.length).padStart(4)}   ` +
    (perScript ? rows.map((r) => `${r.script} ${r.followed} heard ${pct(r.heardShare)}`).join(', ') : ''));
  return { rtf, rtfSpeech, latencyMedian: quantile(lat, 0.5), latencyP90: quantile(lat, 0.9), scrollMedian: quantile(scr, 0.5) };
}

function verdict(name, value, limit) {
  const ok = Number.isFinite(value) && value <= limit;
  console.log(`  ${name.padEnd(24)} ${f2(value).padStart(6)}  target <= ${limit}  ${ok ? 'met' : 'MISSED'}`);
}

if (!fs.existsSync(ESPEAK_WORDS)) throw new Error(`${ESPEAK_WORDS} is missing: build first (tools/build.sh)`);
const ws = await startVoiceWorkspace();
const { app, main: page, mic } = ws;
try {
  const starts = await decoderStarts(page);
  console.log(`decoder start, ${LONG_SCRIPT_WORDS}-word script: first ${f2(starts[0])} s, later ${f2(starts[1])} s`);

  const scripts = QUICK ? SCRIPTS.slice(0, 1) : SCRIPTS;
  console.log('\n                                     real-time factor        latency (s)          voice to scroll (s)');
  console.log('                                     all  speech drawing   median  p90    n   median  p90    n');
  const all = [];
  for (const voice of VOICES) {
    for (const noisy of [false, true]) {
      const rows = [];
      for (const script of scripts) rows.push(await readScript({ app, page, mic }, script, voice, noisy));
      all.push(...rows);
      report(`${voice.engine} ${voice.name}, ${noisy ? `pink noise -${NOISE_BELOW_DB} dB` : 'clean'}`, rows, true);
    }
  }
  console.log('');
  const total = report('all', all);
  const espeak = report('espeak-ng (word events)', all.filter((r) => r.engine === 'espeak-ng'));
  console.log('\ntargets:');
  verdict('real-time factor', total.rtf, TARGETS.rtf);
  console.log(`  (the recogniser's thread alone: ${f2(total.rtfSpeech)})`);
  verdict('decoder start (first)', starts[0], TARGETS.decoderStart);
  verdict('decoder start (later)', starts[1], TARGETS.decoderStart);
  verdict('word latency median', espeak.latencyMedian, TARGETS.latencyMedian);
  verdict('word latency p90', espeak.latencyP90, TARGETS.latencyP90);
  verdict('voice to scroll median', total.scrollMedian, TARGETS.scrollMedian);
} finally {
  await ws.close();
  fs.rmSync(work, { recursive: true, force: true });
}
