// Basic voice benchmark: the real program (its local recogniser, the Basic engine and the reader) on a
// private PulseAudio microphone (tests/e2e/microphone.mjs). Scripts are read aloud sentence by
// sentence by espeak-ng (175 and 210 words a minute) and by flite, each reading with one disruption
// (a skipped paragraph, an ad-lib before the last sentence, or a 6-second pause), clean and with pink
// noise at 10 dB SNR (sox). With --reference PROGRAM the same readings go to a second copy of the
// program (for instance the build before a change), reading by reading, and both are reported side
// by side. Per reading and in all it reports:
//   progress         the reader's place when the reading is over (the last word: 100%)
//   voice to scroll  from a word's end, and from its onset, to the reader taking it as read (the
//                    scroll follows in that frame): median and p90. Words read after a skipped
//                    paragraph until the reader is relocated count as recovery, not here.
//   recovery         after a skipped paragraph, from the first word read after it to the reader
//                    taking that word
//   ahead            words the reader took before they were begun (a wrong jump, or running ahead)
// and for all readings: the real-time factor (CPU time of the program's processes, shell and web
// view, over the readings' length; beside it the recogniser's own thread and the drawing threads of
// a software OpenGL), the decoder's start for a fresh 5,000-word script (the first start of the
// process and a later one), and word latency (a word's end to the first result that holds it).
// Goals: progress 100%; from a word's end median <= 0.5 s and p90 <= 0.8 s; from its onset median
// <= 0.8 s; ahead 0; real-time factor <= 0.1; decoder start <= 0.3 s; word latency median <= 0.5 s.
// A word's onset is espeak-ng's word event (flite: its phone times); its end is where its sound ends
// (flite: its last phone); words espeak-ng reads with the word before them share its span by letters.
// Times count from the start of paplay, so its own start-up (a few tens of ms) is in every latency.
// Run: node bench/basic-voice.bench.mjs [--quick] [--reference PROGRAM] [--events DIR]
//   (build first: tools/build.sh; --quick: one reading per disruption and audio; --events: the
//   recogniser's events of every reading, as JSON, for replaying)
/* global window, performance, process, console, Buffer */
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startBasicVoice, startVoiceWorkspace } from '../tests/e2e/voice-session.mjs';
import { programPath } from '../tests/e2e/harness.mjs';
import { program } from '../tests/programs.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const ESPEAK_WORDS = path.join(root, 'build', 'espeak-words');
const SCRIPTS = [
  path.join(root, 'tests', 'e2e', 'fixtures', 'lighthouse-evening.txt'),
  path.join(root, 'bench', 'fixtures', 'morning-bulletin.txt'),
  path.join(root, 'bench', 'fixtures', 'product-launch.txt'),
  path.join(root, 'bench', 'fixtures', 'river-story.txt'),
  path.join(root, 'bench', 'fixtures', 'wedding-toast.txt'),
];
const VOICES = [
  { engine: 'espeak-ng', name: 'en-us', wpm: 175 },
  { engine: 'espeak-ng', name: 'en-us', wpm: 210 },
  { engine: 'flite', name: 'slt' },
];
const DISRUPTIONS = ['skip', 'ad-lib', 'pause'];
const AD_LIB = 'And I have to say, this is my favourite part.';
const PAUSE_S = 6;
const SNR_DB = 10; // pink noise this far below the reading's speech level
const SENTENCE_GAP_S = 0.4; // silence between sentences
const RATE = 16000;
const USER_HZ = 100; // /proc times are in these ticks on Linux
const LONG_SCRIPT_WORDS = 5000;
const GOALS = { endMedian: 0.5, endP90: 0.8, onsetMedian: 0.8, rtf: 0.1, decoderStart: 0.3, latencyMedian: 0.5 };
const args = process.argv.slice(2);
const QUICK = args.includes('--quick');
const option = (name) => (args.includes(name) ? args[args.indexOf(name) + 1] : null);
const REFERENCE = option('--reference');
const EVENTS_DIR = option('--events');
const WAIT = { timeout: 30000 };

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'sv-voice-bench-'));

// ---- the reading: what is said, its sound, and the onset and end of each word

// A script as a reader says it: paragraphs of sentences, stage directions (in parentheses) left out.
function readerParagraphs(text) {
  return String(text)
    .split(/\n\s*\n/)
    .map((para) => para.replace(/\([^)]*\)/g, ' ').replace(/\s+/g, ' ').trim().split(/(?<=[.!?])\s+/)
      .filter((s) => /[\p{L}\p{N}]/u.test(s)))
    .filter((para) => para.length);
}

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
  return new Int16Array(new Uint8Array(execFileSync(program('sox'), [wav, '-D', '-r', String(RATE), '-c', '1', '-b', '16', '-e', 'signed-integer', '-t', 'raw', '-'], BIG)).buffer);
}

// Where the sound before `t` (seconds) ends: the last 10 ms that is not near silence.
function soundEndBefore(samples, t, from) {
  const frame = RATE / 100;
  let peak = 0;
  for (const x of samples) peak = Math.max(peak, Math.abs(x));
  const loud = (f) => {
    let sum = 0;
    for (let i = f * frame; i < (f + 1) * frame && i < samples.length; i++) sum += samples[i] * samples[i];
    return Math.sqrt(sum / frame) >= 0.02 * peak;
  };
  let f = Math.min(Math.floor(samples.length / frame), Math.round(t * 100)) - 1;
  while (f > from * 100 && !loud(f)) f--;
  return Math.max(from + 0.02, (f + 1) / 100);
}

// espeak-ng: one word event per spoken word; a written word read with the one before it (an
// unstressed "the") has none, and the two share the span by letters.
function espeakReading(sentence, voice, wav) {
  const tokens = tokensOf(sentence);
  const out = execFileSync(ESPEAK_WORDS, [voice.name, wav, String(voice.wpm)], { input: sentence }).toString();
  const events = out.split('\n').filter(Boolean).map((l) => JSON.parse(l));
  const samples = to16k(wav);
  const at = tokens.map((t) => {
    const e = events.find((x) => x.pos >= t.start && x.pos < t.end);
    return e ? e.at : null;
  });
  const words = tokens.map((t, k) => ({ k, onset: null, end: null, word: plainWord(t.raw) }));
  for (let i = 0; i < tokens.length;) {
    let j = i + 1;
    while (j < tokens.length && at[j] === null) j++;
    if (at[i] === null) {
      i = j;
      continue;
    }
    const end = soundEndBefore(samples, j < tokens.length ? at[j] : samples.length / RATE, at[i]);
    const weights = tokens.slice(i, j).map((t) => t.raw.replace(/[^\p{L}\p{N}]/gu, '').length + 1);
    const total = weights.reduce((a, b) => a + b, 0);
    let t = at[i];
    for (let k = i; k < j; k++) {
      const d = ((end - at[i]) * weights[k - i]) / total;
      Object.assign(words[k], { onset: t, end: t + d });
      t += d;
    }
    i = j;
  }
  return { samples, words };
}

// flite: its words and phone times; a word spans its phones. A number it reads as several words
// has no place among the written words and is left out.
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
  const said = execFileSync(flite, ['-voice', voice.name, '-pw', '-t', sentence, '-o', 'none']).toString().trim().split(/\s+/);
  const segments = execFileSync(flite, ['-voice', voice.name, '-psdur', '-t', sentence, '-o', wav]).toString().trim().split(/\s+/)
    .map((s) => { const [phone, end] = s.split(':'); return { phone, end: Number(end) }; });
  const phones = segments.map((s, i) => ({ ...s, start: i ? segments[i - 1].end : 0 })).filter((s) => s.phone !== 'pau');
  const words = tokens.map((t, k) => ({ k, onset: null, end: null, word: plainWord(t.raw) }));
  const counts = said.map(phonesOf);
  if (counts.reduce((a, b) => a + b, 0) !== phones.length) return { samples: to16k(wav), words }; // no timing
  let p = 0;
  let t = 0;
  for (let i = 0; i < said.length; i++) {
    const word = said[i].toLowerCase();
    // The written word it reads, when it is one plain word of the sentence (looked for a little ahead).
    for (let k = t; k < Math.min(tokens.length, t + 4); k++) {
      if (words[k].word === word) {
        Object.assign(words[k], { onset: phones[p].start, end: phones[p + counts[i] - 1].end });
        t = k + 1;
        break;
      }
    }
    p += counts[i];
  }
  return { samples: to16k(wav), words };
}

// What a reading says: the script's sentences (each word with its number among the script's spoken
// words), less a skipped paragraph, with an ad-lib or a pause put in.
function readingPlan(text, disruption) {
  const paras = readerParagraphs(text);
  const mid = Math.floor(paras.length / 2);
  const plan = [];
  let token = 0;
  paras.forEach((para, i) => para.forEach((sentence, j) => {
    const last = i === paras.length - 1 && j === para.length - 1;
    if (disruption === 'pause' && i === mid && j === 0) plan.push({ pause: PAUSE_S });
    if (disruption === 'ad-lib' && last) plan.push({ sentence: AD_LIB, token: null });
    const count = tokensOf(sentence).length;
    if (!(disruption === 'skip' && i === mid)) plan.push({ sentence, token, skipAfter: disruption === 'skip' && i === mid + 1 && j === 0 });
    token += count;
  }));
  return plan;
}

// The whole reading as one 16 kHz WAV, and the onset and end of each script word read.
function prepareReading(text, voice, disruption, noisy, tag) {
  const parts = [];
  const words = [];
  let offset = 0;
  let afterSkip = null;
  const gap = new Int16Array(Math.round(SENTENCE_GAP_S * RATE));
  const speech = [];
  for (const [n, step] of readingPlan(text, disruption).entries()) {
    if (step.pause) {
      parts.push(new Int16Array(Math.round(step.pause * RATE)));
      offset += step.pause;
      continue;
    }
    const wav = path.join(work, `sentence-${n}.wav`);
    const r = voice.engine === 'espeak-ng' ? espeakReading(step.sentence, voice, wav) : fliteReading(step.sentence, voice, wav);
    if (step.token !== null) {
      for (const w of r.words) {
        if (w.onset === null) continue;
        words.push({ token: step.token + w.k, word: w.word, onset: offset + w.onset, end: offset + w.end });
      }
      if (step.skipAfter && afterSkip === null) afterSkip = step.token;
    }
    parts.push(r.samples, gap);
    speech.push(r.samples);
    offset += r.samples.length / RATE + SENTENCE_GAP_S;
  }
  const all = new Int16Array(parts.reduce((a, p) => a + p.length, 0));
  let at = 0;
  for (const p of parts) {
    all.set(p, at);
    at += p.length;
  }
  if (noisy) mixPinkNoise(all, speech);
  const raw = path.join(work, `${tag}.raw`);
  const out = path.join(work, `${tag}.wav`);
  fs.writeFileSync(raw, Buffer.from(all.buffer));
  execFileSync(program('sox'), ['-t', 'raw', '-r', String(RATE), '-e', 'signed-integer', '-b', '16', '-c', '1', raw, out]);
  return { wav: out, seconds: all.length / RATE, words, afterSkip };
}

function rms(lists) {
  let sum = 0;
  let n = 0;
  for (const samples of lists) {
    for (const x of samples) sum += x * x;
    n += samples.length;
  }
  return Math.sqrt(sum / Math.max(1, n));
}

// Pink noise `SNR_DB` below the level of the speech (the sentences, not the silences between them).
function mixPinkNoise(all, speech) {
  const noise = new Int16Array(new Uint8Array(execFileSync(program('sox'), ['-n', '-r', String(RATE), '-c', '1', '-b', '16',
    '-e', 'signed-integer', '-t', 'raw', '-', 'synth', String(all.length / RATE + 1), 'pinknoise', 'vol', '0.5'], BIG)).buffer);
  const gain = rms(speech) / rms([noise]) / 10 ** (SNR_DB / 20);
  for (let i = 0; i < all.length; i++) all[i] = Math.max(-32768, Math.min(32767, Math.round(all[i] + gain * noise[i])));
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
    const ref = plain.filter((w) => t0 + w.onset * 1000 <= e.at);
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

// Reads one prepared reading into one program's microphone and measures it.
async function readInto(ws, reading) {
  const { app, main: page, mic } = ws;
  await page.evaluate((t) => window.__KV_TEST__.openScript(t), reading.text);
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
  const final = await page.evaluate(() => window.__KV_TEST__.state());
  await page.evaluate(() => window.__KV_TEST__.stopVoice());
  return { t0, count, indices, events, spoken: final.spoken, cpu: { all: cpu1.all - cpu0.all, speech: cpu1.speech - cpu0.speech, drawing: cpu1.drawing - cpu0.drawing } };
}

// The figures of one reading from what the program did.
function measure(reading, run) {
  const { t0, indices, events, count } = run;
  const results = events.filter((e) => e.type === 'result');
  // When the reader took each script word: the first result after which it counts as read.
  const takenAt = (token) => {
    if (token >= indices.length) return null;
    const moved = results.find((e) => e.spoken > indices[token]);
    return moved ? (moved.at - t0) / 1000 : null;
  };
  const recoveredAt = reading.afterSkip === null ? null : takenAt(reading.afterSkip);
  const fromEnd = [];
  const fromOnset = [];
  for (const w of reading.words) {
    const at = takenAt(w.token);
    if (at === null) continue;
    if (recoveredAt !== null && w.token >= reading.afterSkip && w.onset < recoveredAt) continue; // recovering
    fromEnd.push(at - w.end);
    fromOnset.push(at - w.onset);
  }
  // Ahead: the most words the reader had taken before they were begun.
  const onsets = new Map(reading.words.map((w) => [w.token, w.onset]));
  let ahead = 0;
  for (const e of results) {
    const t = (e.at - t0) / 1000;
    let n = 0;
    indices.forEach((index, token) => {
      if (index < e.spoken && onsets.has(token) && onsets.get(token) > t) n++;
    });
    ahead = Math.max(ahead, n);
  }
  const heardAt = firstHeard(reading.words, t0, events);
  const latencies = [];
  reading.words.forEach((w, i) => {
    if (w.word && heardAt[i] !== null) latencies.push((heardAt[i] - t0) / 1000 - w.end);
  });
  const skipStart = reading.afterSkip === null ? null : reading.words.find((w) => w.token === reading.afterSkip);
  return {
    progress: `${run.spoken}/${count}`,
    done: run.spoken >= count,
    fromEnd,
    fromOnset,
    recovery: skipStart ? (recoveredAt === null ? Infinity : recoveredAt - skipStart.onset) : null,
    ahead,
    latencies,
    seconds: reading.seconds,
    cpu: run.cpu,
  };
}

// ---- report

const f2 = (x) => (x === Infinity ? 'never' : Number.isFinite(x) ? x.toFixed(2) : '  - ');
const col = (x, w) => String(x).padStart(w);

function row(label, m) {
  const med = (xs) => f2(quantile(xs, 0.5));
  const p90 = (xs) => f2(quantile(xs, 0.9));
  return `${label.padEnd(46)} ${col(m.progress, 8)} ${col(med(m.fromEnd), 6)} ${col(p90(m.fromEnd), 5)} ` +
    `${col(med(m.fromOnset), 6)} ${col(p90(m.fromOnset), 5)} ${col(m.recovery === null ? '' : f2(m.recovery), 8)} ${col(m.ahead, 5)}`;
}

function verdict(name, value, goal, ok = Number.isFinite(value) && value <= goal) {
  return `  ${name.padEnd(28)} ${col(f2(value), 6)}  goal <= ${goal}  ${ok ? 'met' : 'MISSED'}`;
}

function totals(label, list, starts) {
  const all = (key) => list.flatMap((m) => m[key]);
  const seconds = list.reduce((a, m) => a + m.seconds, 0);
  const cpu = (key) => list.reduce((a, m) => a + m.cpu[key], 0) / seconds;
  const done = list.filter((m) => m.done).length;
  const ahead = list.reduce((a, m) => a + m.ahead, 0);
  const recoveries = list.filter((m) => m.recovery !== null).map((m) => m.recovery);
  console.log(`\n${label}:`);
  console.log(`  ${'readings to the last word'.padEnd(28)} ${col(`${done}/${list.length}`, 6)}  goal every one  ${done === list.length ? 'met' : 'MISSED'}`);
  console.log(verdict('from the end, median (s)', quantile(all('fromEnd'), 0.5), GOALS.endMedian));
  console.log(verdict('from the end, p90 (s)', quantile(all('fromEnd'), 0.9), GOALS.endP90));
  console.log(verdict('from the onset, median (s)', quantile(all('fromOnset'), 0.5), GOALS.onsetMedian));
  console.log(`  ${'from the onset, p90 (s)'.padEnd(28)} ${col(f2(quantile(all('fromOnset'), 0.9)), 6)}`);
  console.log(`  ${'words taken ahead'.padEnd(28)} ${col(ahead, 6)}  goal 0  ${ahead === 0 ? 'met' : 'MISSED'}`);
  if (recoveries.length) console.log(`  ${'recovery after a skip (s)'.padEnd(28)} ${recoveries.map(f2).join(' ')}`);
  console.log(verdict('word heard, median (s)', quantile(all('latencies'), 0.5), GOALS.latencyMedian));
  console.log(`  ${'word heard, p90 (s)'.padEnd(28)} ${col(f2(quantile(all('latencies'), 0.9)), 6)}`);
  console.log(verdict('real-time factor', cpu('all'), GOALS.rtf));
  console.log(`  ${'  recogniser / drawing'.padEnd(28)} ${col(f2(cpu('speech')), 6)} / ${f2(cpu('drawing'))}`);
  console.log(verdict('decoder start, first (s)', starts[0], GOALS.decoderStart));
  console.log(verdict('decoder start, later (s)', starts[1], GOALS.decoderStart));
}

// The readings: every script with every disruption, clean and noisy, the voices taking turns.
function readings() {
  const out = [];
  let turn = 0;
  for (const disruption of DISRUPTIONS) {
    for (const noisy of [false, true]) {
      const scripts = QUICK ? [SCRIPTS[out.length % SCRIPTS.length]] : SCRIPTS;
      for (const script of scripts) out.push({ script, disruption, noisy, voice: VOICES[turn++ % VOICES.length] });
    }
  }
  return out;
}

if (!fs.existsSync(ESPEAK_WORDS)) throw new Error(`${ESPEAK_WORDS} is missing: build first (tools/build.sh)`);
const programs = [{ label: 'this build', path: programPath }];
if (REFERENCE) programs.push({ label: 'reference', path: path.resolve(REFERENCE) });
const spaces = [];
try {
  for (const p of programs) spaces.push(await startVoiceWorkspace({ program: p.path }));
  const starts = [];
  for (const ws of spaces) starts.push(await decoderStarts(ws.main));
  if (EVENTS_DIR) fs.mkdirSync(EVENTS_DIR, { recursive: true });

  console.log(`${'reading'.padEnd(46)} ${col('progress', 8)} ${col('end: median', 12)}  p90 ${col('onset: median', 13)}  p90 ${col('recovery', 8)} ${col('ahead', 5)}`);
  const measured = programs.map(() => []);
  for (const [n, r] of readings().entries()) {
    const text = fs.readFileSync(r.script, 'utf8');
    const voice = r.voice.engine === 'flite' ? `flite ${r.voice.name}` : `espeak-ng ${r.voice.wpm} wpm`;
    const label = `${path.basename(r.script, '.txt')}, ${voice}, ${r.disruption}, ${r.noisy ? 'noise' : 'clean'}`;
    const reading = { text, ...prepareReading(text, r.voice, r.disruption, r.noisy, `reading-${n}`) };
    for (const [i, ws] of spaces.entries()) {
      const run = await readInto(ws, reading);
      const m = measure(reading, run);
      measured[i].push(m);
      console.log(row(i === 0 ? label : `  ${programs[i].label}`, m));
      if (EVENTS_DIR) {
        const file = path.join(EVENTS_DIR, `${String(n).padStart(2, '0')}-${programs[i].label.replace(/\W+/g, '-')}.json`);
        fs.writeFileSync(file, JSON.stringify({ label, program: programs[i].path, script: path.relative(root, r.script),
          words: reading.words, t0: run.t0, spoken: run.spoken, count: run.count, events: run.events }));
      }
    }
  }
  programs.forEach((p, i) => totals(`${p.label} (${p.path})`, measured[i], starts[i]));
  console.log('\nGoals: the reader reaches the last word of every reading; from a word\'s end to the reader taking it, ' +
    `median <= ${GOALS.endMedian} s and p90 <= ${GOALS.endP90} s; no word taken before it is begun.`);
} finally {
  for (const ws of spaces) await ws.close();
  fs.rmSync(work, { recursive: true, force: true });
}
