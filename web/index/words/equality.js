// Words: when a heard token stands for a script word.
// Rungs, strictest first: exact (same text under any reading), equal (exact or a small spelling
// difference), group (one token spelled by several on the other side), near (homophone or
// sound-alike; never a matched word) and marker (a discourse marker, free on the heard side).
import { CANON_ALTS, canonAlts } from './normalise.js';
import { matcherIdx, words } from './script-build.js';

const HOMOPHONE_GROUPS = [
  'their there theyare', 'to too two', 'for four fore', 'right write rite wright', 'whether weather',
  'your youare', 'its itis', 'whose whois', 'here hear', 'know no', 'knew new', 'by buy bye',
  'one won', 'our hour', 'hole whole', 'see sea', 'week weak', 'allowed aloud', 'affect effect',
  'brake break', 'peace piece', 'principal principle', 'stationary stationery',
  'complement compliment', 'weigh way', 'wait weight', 'made maid', 'mail male', 'meet meat',
  'plain plane', 'sale sail', 'son sun', 'tail tale', 'threw through', 'wear where', 'which witch',
  'wood would', 'rain reign rein', 'cite site sight', 'eight ate', 'flour flower', 'hi high',
  'i eye', 'pair pear', 'road rode', 'steal steel', 'scene seen', 'vain vein', 'bare bear',
  'fair fare', 'hair hare', 'knight night', 'not knot', 'so sew sow', 'some sum', 'wholly holy',
  'band banned', 'guessed guest', 'passed past', 'led lead', 'missed mist', 'days daze',
  'aisle isle iwill',
];
// word -> number of its homophone group
const HOMOPHONES = new Map();
HOMOPHONE_GROUPS.forEach((group, n) => group.split(' ').forEach((word) => HOMOPHONES.set(word, n)));

const DISCOURSE = new Set(['so', 'okay', 'ok', 'like', 'right', 'well']);
const DISCOURSE_PAIRS = new Set(['you know', 'i mean']);

export const GROUP_MAX = 4;
export const NUM_GROUP_MAX = 7;
const MEMO_MAX = 50000;

const FUZZY_MEMO = new Map(); // "lesser greater" -> spelling-equal
const SOUND_KEYS = new Map(); // token -> sound-alike key

// Two DP rows, grown when needed and reused by every call.
let editRowA = new Int32Array(64);
let editRowB = new Int32Array(64);

// Levenshtein distance when it is at most max, otherwise max + 1 (banded, stops early).
function editDistance(a, b, max) {
  const la = a.length;
  const lb = b.length;
  const over = max + 1;
  if (Math.abs(la - lb) > max) return over;
  if (la === 0 || lb === 0) return Math.max(la, lb);
  if (editRowA.length < lb + 2) {
    editRowA = new Int32Array(lb + 2);
    editRowB = new Int32Array(lb + 2);
  }
  let prev = editRowA;
  let cur = editRowB;
  for (let j = 0; j <= lb + 1; j++) prev[j] = j <= max ? j : over;
  for (let i = 1; i <= la; i++) {
    const lo = Math.max(1, i - max);
    const hi = Math.min(lb, i + max);
    cur[0] = i <= max ? i : over;
    if (lo > 1) cur[lo - 1] = over;
    let rowMin = cur[0];
    const ca = a.charCodeAt(i - 1);
    for (let j = lo; j <= hi; j++) {
      let v = prev[j - 1] + (ca === b.charCodeAt(j - 1) ? 0 : 1);
      if (prev[j] + 1 < v) v = prev[j] + 1;
      if (cur[j - 1] + 1 < v) v = cur[j - 1] + 1;
      if (v > over) v = over;
      cur[j] = v;
      if (v < rowMin) rowMin = v;
    }
    if (hi < lb) cur[hi + 1] = over;
    if (rowMin > max) return over;
    const t = prev;
    prev = cur;
    cur = t;
  }
  return prev[lb] > over ? over : prev[lb];
}

function canonExact(a, b) {
  if (a === b) return true;
  const altsA = CANON_ALTS.get(a);
  if (altsA && altsA.includes(b)) return true;
  const altsB = CANON_ALTS.get(b);
  if (altsB && altsB.includes(a)) return true;
  return !!(altsA && altsB && altsA.some((t) => altsB.includes(t)));
}

function fuzzyEqual(a, b) {
  const la = a.length;
  const lb = b.length;
  const L = Math.min(la, lb);
  if (L < 5) return false;
  const allowed = L >= 8 ? 2 : 1;
  if (Math.abs(la - lb) > allowed) return false;
  if (allowed === 1 && a[0] !== b[0] && a[la - 1] !== b[lb - 1]) return false;
  const key = a < b ? a + ' ' + b : b + ' ' + a;
  const known = FUZZY_MEMO.get(key);
  if (known !== undefined) return known;
  const equal = editDistance(a, b, allowed) <= allowed;
  if (FUZZY_MEMO.size > MEMO_MAX) FUZZY_MEMO.clear();
  FUZZY_MEMO.set(key, equal);
  return equal;
}

export function wordsEqual(a, b) {
  return a === b || canonExact(a, b) || fuzzyEqual(a, b);
}

// A small Metaphone-style key. Upper-case X, 0, J, K and S are symbols written by the rewrite;
// later rewrites work on lower-case letters only.
function soundKey(tok) {
  const t0 = String(tok);
  if (t0.length < 3 || /[^a-z]/.test(t0)) return '';
  const t = t0
    .replace(/^(?:kn|gn|pn|wr|ps)/, (m) => m[1])
    .replace(/^x/, 's')
    .replace(/^wh/, 'w')
    .replace(/mb$/, 'm')
    .replace(/ph/g, 'f')
    .replace(/ck/g, 'k')
    .replace(/sch/g, 'sk')
    .replace(/tch|ch|sh|ti(?=[ao])|si(?=[ao])/g, 'X')
    .replace(/th/g, '0')
    .replace(/dg(?=[eiy])/g, 'J')
    .replace(/g(?=[eiy])/g, 'J')
    .replace(/gh(?![aeiou])/g, '')
    .replace(/c(?=[eiy])/g, 's')
    .replace(/[cqk]/g, 'K')
    .replace(/x/g, 'KS')
    .replace(/z/g, 's')
    .replace(/v/g, 'f');
  if (!t) return '';
  const head = /[aeiou]/.test(t[0]) ? 'A' : t[0].toUpperCase();
  const body = t.slice(1).replace(/[aeiouhwy]/g, '').toUpperCase();
  return (head + body).replace(/(.)\1+/g, '$1');
}

function soundKeyOf(tok) {
  let key = SOUND_KEYS.get(tok);
  if (key === undefined) {
    key = soundKey(tok);
    if (SOUND_KEYS.size > MEMO_MAX) SOUND_KEYS.clear();
    SOUND_KEYS.set(tok, key);
  }
  return key;
}

function firstVowel(t) {
  const m = /[aeiou]/.exec(t);
  return m ? m[0] : '';
}

// tier false: homophones only; true: a name (lenient sound-alike); "word": strict sound-alike.
function wordsNear(scriptTok, heardTok, tier) {
  if (!scriptTok || !heardTok || scriptTok === heardTok) return false;
  const g = HOMOPHONES.get(scriptTok);
  if (g !== undefined && g === HOMOPHONES.get(heardTok)) return true;
  if ((tier !== true && tier !== 'word') || heardTok.length < 3) return false;
  const diff = Math.abs(scriptTok.length - heardTok.length);
  const k = soundKeyOf(scriptTok);
  if (tier === 'word') {
    if (diff > 1 || k.length < 3 || firstVowel(scriptTok) !== firstVowel(heardTok)) return false;
  } else if (diff > Math.max(2, Math.floor(scriptTok.length / 2)) || k.length < 2) {
    return false;
  }
  return soundKeyOf(heardTok) === k;
}

// ---- follower tests: w is a script word record, tok a heard token, p a matcher position

export function formsOf(w) {
  return w.forms || [w.norm];
}

function scriptWordAt(p) {
  return p >= 0 && p < matcherIdx.length ? words[matcherIdx[p]] : undefined;
}

export function followerExact(w, tok) {
  if (tok === w.norm) return true;
  const forms = formsOf(w);
  if (forms.includes(tok)) return true;
  const alts = CANON_ALTS.get(tok);
  if (alts && forms.some((f) => alts.includes(f))) return true;
  return canonExact(w.norm, tok);
}

export function followerEqual(w, tok) {
  return wordsEqual(w.norm, tok) || (formsOf(w).length > 1 && followerExact(w, tok));
}

export function followerNear(w, tok) {
  const tier = w.cap ? true : w.norm.length >= 5 ? 'word' : false;
  return wordsNear(w.norm, tok, tier);
}

export function followerNearLone(w, tok) {
  return wordsNear(w.norm, tok, !!w.cap);
}

export function markerAt(buf, h) {
  if (h >= 1 && DISCOURSE_PAIRS.has(buf[h - 1] + ' ' + buf[h])) return 2;
  return DISCOURSE.has(buf[h]) ? 1 : 0;
}

function someEndsWith(list, tail, longer) {
  for (const f of list) {
    if ((!longer || f.length > tail.length) && f.endsWith(tail)) return true;
  }
  return false;
}

// Heard tokens (2 to 4, or 7 for a word written with digits) ending at h that spell w; or 0.
export function followerHeardGroup(w, buf, h, minH = 0) {
  const tok = buf[h];
  if (!tok) return 0;
  const forms = formsOf(w);
  if (!someEndsWith(forms, tok, true)) return 0;
  const limit = w.num ? NUM_GROUP_MAX : GROUP_MAX;
  const floor = Math.max(0, minH);
  let joined = tok;
  for (let k = 2; k <= limit && h - k + 1 >= floor; k++) {
    joined = buf[h - k + 1] + joined;
    if (forms.includes(joined)) return k;
    if (!someEndsWith(forms, joined, false)) return 0;
  }
  return 0;
}

// Script words (2 to 4) ending at position p that tok spells as one token; or 0.
export function followerScriptGroup(p, tok, minP = 0) {
  if (!tok) return 0;
  const last = scriptWordAt(p);
  if (!last) return 0;
  const heard = [tok, ...canonAlts(tok)];
  let joined = last.norm;
  if (!someEndsWith(heard, joined, true)) return 0;
  const floor = Math.max(0, minP);
  for (let k = 2; k <= GROUP_MAX && p - k + 1 >= floor; k++) {
    joined = scriptWordAt(p - k + 1).norm + joined;
    if (heard.includes(joined)) return k;
    if (!someEndsWith(heard, joined, false)) return 0;
  }
  return 0;
}

// The match ending at script position p and heard index h:
// [script words covered, heard tokens used, exact], or null.
export function followerStep(p, buf, h, minP = 0, minH = 0) {
  const w = scriptWordAt(p);
  const tok = buf[h];
  if (!w || !tok) return null;
  if (followerEqual(w, tok)) return [1, 1, followerExact(w, tok)];
  let k = followerHeardGroup(w, buf, h, minH);
  if (k) return [1, k, true];
  k = followerScriptGroup(p, tok, minP);
  if (k) return [k, 1, true];
  return null;
}
