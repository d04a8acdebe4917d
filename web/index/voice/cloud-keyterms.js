// ---- Keyterms for the cloud engine: the script's names, acronyms and rare words ----
// Each relay connection opens its provider stream with a list of terms to boost: proper-noun
// phrases, acronyms, mixed-case words and rare long words, led by the passage just ahead of the
// reader, capped by count and by an estimated token budget. Deterministic for a script and position.
import { plainTextOf } from '../words/readable-text.js';
import { activeScript, currentIdx, words } from '../words/script-build.js';

const KEYTERM_MAX = 50;
const KEYTERM_TOKEN_BUDGET = 400;
const KT_RARE_MIN = 9;
const KT_RARE_TERMS = 12;
const KT_AHEAD_WORDS = 200;
const KT_NEAR_BEHIND = 80;
const KT_NEAR_AHEAD = 1200;
const KT_PHRASE_MAX = 4;

// Common words that begin sentences but are not names.
const VOCAB_STOP = new Set(
  ('the this that these those there their they them then than and but for nor yet so if when where what who why how ' +
    'which while because since although though now here also according until with without about above after again ' +
    'against all almost along already always among another any are around been before being both came come could did ' +
    'does done down during each even every first from further great had has have having his her hers out over said ' +
    'same should some such take through today tomorrow yesterday under upon very were would your youre theyre finally ' +
    'frankly later next once only other essentially mr mrs dr saint good evening morning tonight thanks thank welcome ' +
    'hello please let lets its it we you our i a').split(' '),
);

// Long words too common to be worth a slot.
const KT_COMMON_LONG = new Set(
  ('attention available beautiful christmas classroom collection community condition conversation description ' +
    'development different difficult direction discussion education effective encourage everybody excellent experience ' +
    'expression favourite generation government important individual information interview materials meanwhile ' +
    'membership necessary neighbour operation operations opportunity organization organisation ourselves paragraph ' +
    'particular performance political potential president professional questions recognize recognise recommend ' +
    'reference relationship responsible restaurant resources september situation sometimes somewhere statement structure ' +
    'subscribe successful technology telephone understand university wonderful yourselves afternoon afternoons ' +
    'anniversary breakfast celebrate challenge character chocolate conference confident connection difference dangerous ' +
    'downstairs electrical emergency equipment everywhere expensive fantastic financial forgotten furniture gentlemen ' +
    'happiness hamburger highlights household impossible incredible insurance knowledge landscape microphone milestone ' +
    'newspaper overnight passenger permission permissions photograph practical principal sandwiches seventeen spaghetti ' +
    'strawberry temperature thousands throughout traditional transport treatment twentieth vegetables wednesday ' +
    'yesterday mountains sentences invisible').split(' '),
);

const KT_INFLECTED_RE = /(?:ing|ings|ed|ly)$/;
const KT_ACRONYM_RE = /^(?=[\p{N}]*\p{Lu})[\p{Lu}\p{N}]{2,6}$/u;
const KT_MIXED_RE = /^\p{L}*\p{Ll}\p{Lu}[\p{L}\p{N}]*$/u;
const KT_CAPITAL_RE = /^\p{Lu}[\p{Ll}\p{M}'\u2019.-]*[\p{L}\p{M}]$/u;
const KT_HYPHEN_CAPS_RE = /^\p{Lu}[\p{L}\p{M}'\u2019]*-\p{Lu}[\p{L}\p{M}'\u2019-]*$/u;
const KT_INITIAL_RE = /^\p{Lu}\p{M}?\.?$/u;
const KT_LEAD_RE = /^[^\p{L}\p{N}]+/u;
const KT_TRAIL_RE = /[^\p{L}\p{N}'\u2019]+$/u;
const KT_SENTENCE_END_RE = /[.!?:;]["'\u201d\u2019)\]]*$/;
const KT_PHRASE_END_RE = /[.!?:;,]["'\u201d\u2019)\]]*$/;
const KT_EDGE_NON_LETTER_RE = /^[^\p{L}]+|[^\p{L}]+$/gu;
const KT_LOWER_RE = /^\p{Ll}+$/u;
const KT_UPPER_RE = /\p{Lu}/u;
const KT_PLAIN_END_RE = /[A-Za-z0-9]$/;

// Estimated provider tokens of a term: about one per three characters of each word.
export function keytermTokens(term) {
  let total = 0;
  for (const w of term.split(/\s+/)) if (w) total += Math.max(1, Math.ceil(w.length / 3));
  return total;
}

export function budgetKeyterms(list) {
  const out = [];
  let tokens = 0;
  for (const term of list || []) {
    if (out.length >= KEYTERM_MAX) break;
    if (typeof term !== 'string' || !term) continue;
    const cost = keytermTokens(term);
    if (tokens + cost > KEYTERM_TOKEN_BUDGET) continue;
    out.push(term);
    tokens += cost;
  }
  return out;
}

// 'acronym', 'mixed', 'capital' or '' (no shape). Every shape holds an upper-case letter.
function keytermShape(token) {
  if (!token || !KT_UPPER_RE.test(token)) return '';
  if (KT_ACRONYM_RE.test(token)) return 'acronym';
  if (KT_MIXED_RE.test(token)) return 'mixed';
  if (KT_CAPITAL_RE.test(token) || KT_HYPHEN_CAPS_RE.test(token)) return 'capital';
  return '';
}

function isWordCode(c) {
  return (c >= 97 && c <= 122) || (c >= 65 && c <= 90) || (c >= 48 && c <= 57);
}

// The raw word without leading characters that are neither letters nor numbers, nor trailing ones
// that are neither letters, numbers nor apostrophes. Plain ASCII ends skip the Unicode tests.
function keytermToken(raw) {
  const first = raw.charCodeAt(0);
  const last = raw.charCodeAt(raw.length - 1);
  if (isWordCode(first) && (isWordCode(last) || last === 39)) return raw;
  return raw.replace(KT_LEAD_RE, '').replace(KT_TRAIL_RE, '');
}

function isSpaceCode(c) {
  return (
    c === 32 || (c >= 9 && c <= 13) || c === 160 || c === 0x1680 || (c >= 0x2000 && c <= 0x200a) ||
    c === 0x2028 || c === 0x2029 || c === 0x202f || c === 0x205f || c === 0x3000 || c === 0xfeff
  );
}

// The text split at white space, each run of line breaks standing as a word "." of its own (a
// paragraph boundary ends a phrase even without punctuation). One pass, no regular expression.
function keytermRawWords(text) {
  const out = [];
  let start = -1;
  let inBreak = false;
  for (let i = 0; i <= text.length; i++) {
    const c = i < text.length ? text.charCodeAt(i) : 32;
    if (!isSpaceCode(c)) {
      if (start < 0) start = i;
      inBreak = false;
      continue;
    }
    if (start >= 0) {
      out.push(text.slice(start, i));
      start = -1;
    }
    const lineBreak = c === 10 || c === 13;
    if (lineBreak && !inBreak) out.push('.');
    inBreak = lineBreak;
  }
  return out;
}

function keytermWordsOf(text) {
  const raw = keytermRawWords(String(text || ''));
  return raw.map((r) => {
    const token = keytermToken(r);
    const shape = keytermShape(token);
    const plainEnd = KT_PLAIN_END_RE.test(r);
    return {
      token,
      shape,
      term: !!shape && !VOCAB_STOP.has(token.toLowerCase()),
      initial: !shape && token.length <= 3 && KT_INITIAL_RE.test(token),
      endsSentence: !plainEnd && KT_SENTENCE_END_RE.test(r),
      endsPhrase: !plainEnd && KT_PHRASE_END_RE.test(r),
    };
  });
}

export function buildVocabFromText(text) {
  const ws = keytermWordsOf(text);
  const starts = ws.map((_, i) => i === 0 || ws[i - 1].endsSentence);
  const names = new Set();
  ws.forEach((w, i) => {
    if (w.shape === 'capital' && !starts[i]) names.add(w.token.toLowerCase());
  });
  const qualifies = (i) => {
    const w = ws[i];
    if (!w.term) return false;
    if (w.shape !== 'capital' || !starts[i] || names.has(w.token.toLowerCase())) return true;
    return i + 1 < ws.length && ws[i + 1].term;
  };
  const joins = (i) => {
    const w = ws[i];
    if (w.term) return true;
    return w.initial && !w.endsPhrase && i + 1 < ws.length && !!ws[i + 1].shape;
  };
  const seen = new Set();
  const out = [];
  let i = 0;
  while (i < ws.length) {
    if (!qualifies(i)) {
      i += 1;
      continue;
    }
    const phrase = [ws[i].token];
    let j = i + 1;
    while (phrase.length < KT_PHRASE_MAX && j < ws.length && !ws[j - 1].endsPhrase && joins(j)) {
      phrase.push(ws[j].token);
      j += 1;
    }
    const term = phrase.join(' ');
    const key = term.toLowerCase();
    if (!seen.has(key)) {
      seen.add(key);
      out.push(term);
    }
    i = j;
  }
  return budgetKeyterms(out);
}

export function rareTermsFromText(text) {
  const pieces = String(text || '')
    .replace(/\([^()]*\)/g, ' ')
    .split(/\s+/);
  const out = [];
  const taken = new Set();
  for (const piece of pieces) {
    if (out.length >= KT_RARE_TERMS) break;
    if (piece.length < KT_RARE_MIN) continue;
    const w = piece.replace(KT_EDGE_NON_LETTER_RE, '');
    if (w.length < KT_RARE_MIN || !KT_LOWER_RE.test(w) || KT_INFLECTED_RE.test(w)) continue;
    if (taken.has(w) || KT_COMMON_LONG.has(w) || VOCAB_STOP.has(w)) continue;
    taken.add(w);
    out.push(w);
  }
  return out;
}

export function mergeKeyterms(...lists) {
  const seen = new Set();
  const out = [];
  for (const list of lists) {
    for (const term of list || []) {
      if (typeof term !== 'string') continue;
      const key = term.toLowerCase();
      if (seen.has(key)) continue;
      seen.add(key);
      out.push(term);
    }
  }
  return budgetKeyterms(out);
}

function vocabOfText(text) {
  return mergeKeyterms(buildVocabFromText(text), rareTermsFromText(text));
}

export function buildVocab() {
  if (!activeScript) return [];
  return vocabOfText(plainTextOf(activeScript));
}

function wordBlockOf(w) {
  const el = w && w.els && (w.els[1] || w.els[0]);
  const up = el ? el.parentNode : null;
  return up && up.classList && up.classList.contains('wr') ? up.parentNode : up; // a word's run sits in its paragraph
}

// The spoken text of word indices [from, to): stage directions skipped, a line break between blocks.
function wordRangeText(from, to) {
  const end = Math.min(words.length, to);
  let text = '';
  let block;
  let any = false;
  for (let i = Math.max(0, from); i < end; i++) {
    const w = words[i];
    if (!w || w.paren) continue;
    const b = wordBlockOf(w);
    if (any) text += b !== block ? '\n' : ' ';
    text += w.raw;
    block = b;
    any = true;
  }
  return text;
}

export function buildContextVocab() {
  if (!activeScript || !words.length) return buildVocab();
  const at = currentIdx;
  const ahead = wordRangeText(at, at + KT_AHEAD_WORDS);
  const nearby = wordRangeText(at - KT_NEAR_BEHIND, at + KT_NEAR_AHEAD);
  const whole = plainTextOf(activeScript);
  return mergeKeyterms(
    buildVocabFromText(ahead),
    buildVocabFromText(nearby),
    rareTermsFromText(ahead),
    rareTermsFromText(nearby),
    buildVocabFromText(whole),
    rareTermsFromText(whole),
  );
}
