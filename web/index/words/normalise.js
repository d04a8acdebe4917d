// Words: one canonical token per written or heard word.
// Written "2026", heard "twenty twenty six" and heard "2026" all meet as lower-case a-z/0-9 runs:
// accents folded, punctuation and joiners dropped, symbols spoken, contractions expanded and
// numbers spelled out as spoken. A token may have several spoken readings; the first is the
// primary (`norm`), the others are kept in CANON_ALTS under the primary so that equality can
// find them from the primary alone.

export const ALIAS = new Map([
  ['dr', 'doctor'], ['mr', 'mister'], ['mrs', 'missus'], ['jr', 'junior'], ['sr', 'senior'],
  ['vs', 'versus'], ['etc', 'etcetera'], ['st', 'saint'], ['dont', 'donot'], ['doesnt', 'doesnot'],
  ['didnt', 'didnot'], ['arent', 'arenot'], ['werent', 'werenot'], ['hasnt', 'hasnot'],
  ['hadnt', 'hadnot'], ['wouldnt', 'wouldnot'], ['couldnt', 'couldnot'], ['shouldnt', 'shouldnot'],
  ['mustnt', 'mustnot'], ['youre', 'youare'], ['theyre', 'theyare'], ['thats', 'thatis'],
  ['whats', 'whatis'], ['isnt', 'isnot'], ['wasnt', 'wasnot'], ['havent', 'havenot'],
]);

const ONES = ['zero', 'one', 'two', 'three', 'four', 'five', 'six', 'seven', 'eight', 'nine', 'ten',
  'eleven', 'twelve', 'thirteen', 'fourteen', 'fifteen', 'sixteen', 'seventeen', 'eighteen', 'nineteen'];
const TENS = ['', '', 'twenty', 'thirty', 'forty', 'fifty', 'sixty', 'seventy', 'eighty', 'ninety'];
const NUM_SCALES = [[1e9, 'billion'], [1e6, 'million'], [1e3, 'thousand']];
const ORD_IRREGULAR = [['one', 'first'], ['two', 'second'], ['three', 'third'], ['five', 'fifth'],
  ['eight', 'eighth'], ['nine', 'ninth'], ['twelve', 'twelfth']];

export const CURRENCY = {
  '$': { unit: 'dollar', units: 'dollars', minor: 'cent', minors: 'cents' },
  '£': { unit: 'pound', units: 'pounds', minor: 'penny', minors: 'pence' },
  '€': { unit: 'euro', units: 'euros', minor: 'cent', minors: 'cents' },
  '¥': { unit: 'yen', units: 'yen', minor: null, minors: null },
};
const MAGNITUDE = new Map([
  ['k', 'thousand'], ['thousand', 'thousand'], ['m', 'million'], ['mn', 'million'],
  ['million', 'million'], ['b', 'billion'], ['bn', 'billion'], ['billion', 'billion'],
  ['trillion', 'trillion'],
]);
const FOLD = new Map([['ß', 'ss'], ['æ', 'ae'], ['œ', 'oe'], ['ø', 'o'], ['ł', 'l'], ['đ', 'd'],
  ['ð', 'd'], ['þ', 'th'], ['ı', 'i']]);
const PRONOUN_S = new Set(['it', 'that', 'what', 'there', 'here', 'he', 'she', 'who', 'where', 'how',
  'when', 'why']);

// primary -> its other spoken readings; grows for the life of the page.
export const CANON_ALTS = new Map();

const NO_FORMS = Object.freeze([]);
const FOLD_RE = /[ßæœøłđðþı]/g;
const QUOTE_RE = /[\u2018\u2019\u02bc`\u00b4]/g;
const LEAD_RE = /^[^a-z0-9$£€¥&+@']+/;
const TRAIL_RE = /[^a-z0-9%°&+']+$/;
// A written number: 1-3 digits and comma groups of three, or a plain digit run; optional fraction.
const NUM_SRC = '(\\d{1,3}(?:,\\d{3})+|\\d+)(?:\\.(\\d+))?';
const CURRENCY_RE = new RegExp('^([$£€¥])' + NUM_SRC + '(k|thousand|mn|m|million|bn|b|billion|trillion)?$');
const PERCENT_RE = new RegExp('^' + NUM_SRC + '%$');
const DEGREES_RE = new RegExp('^' + NUM_SRC + '°[cf]?$');
const ORDINAL_RE = /^(\d{1,12})(?:st|nd|rd|th)$/;
const DECADE_RE = /^'?(\d{2,4})s$/;
const CLOCK_RE = /^(\d{1,2}):(\d{2})(am|pm)?$/;
const PLAIN_RE = new RegExp('^' + NUM_SRC + '$');
// Numbers inside a longer token, grouping commas included (10,000-strong is ten thousand strong).
const DIGIT_RUN_RE = new RegExp(NUM_SRC, 'g');

export function numWord(n) {
  if (n < 20) return ONES[n];
  if (n < 100) return TENS[Math.floor(n / 10)] + (n % 10 ? ONES[n % 10] : '');
  return String(n);
}

export function numWords(n) {
  if (n < 100) return numWord(n);
  if (n < 1000) {
    const rest = n % 100;
    return ONES[Math.floor(n / 100)] + 'hundred' + (rest ? numWords(rest) : '');
  }
  for (const [scale, name] of NUM_SCALES) {
    if (n >= scale) {
      const rest = n % scale;
      return numWords(Math.floor(n / scale)) + name + (rest ? numWords(rest) : '');
    }
  }
  return String(n);
}

export function ordWords(n) {
  const c = numWords(n);
  for (const [end, ord] of ORD_IRREGULAR) {
    if (c.endsWith(end)) return c.slice(0, c.length - end.length) + ord;
  }
  return c.endsWith('y') ? c.slice(0, -1) + 'ieth' : c + 'th';
}

export function yearWords(n) {
  const lo = n % 100;
  if (n >= 2000 && n <= 2009) return 'twothousand' + (lo ? ONES[lo] : '');
  const hi = numWord(Math.floor(n / 100));
  if (lo === 0) return hi + 'hundred';
  if (lo < 10) return hi + 'oh' + ONES[lo];
  return hi + numWord(lo);
}

export function digitWords(s) {
  let out = '';
  for (const ch of String(s)) out += ONES[ch.charCodeAt(0) - 48];
  return out;
}

function pushUnique(list, item) {
  if (!list.includes(item)) list.push(item);
  return list;
}

// Spoken readings of a written number, primary first; null when it has none
// (no integer digits, or more than 12 of them).
export function numberReadings(intDigits, fracDigits) {
  const int = String(intDigits == null ? '' : intDigits).replace(/,/g, '');
  if (!/^\d{1,12}$/.test(int)) return null;
  const frac = fracDigits == null ? '' : String(fracDigits);
  if (frac) {
    const p = numberReadings(int)[0];
    const out = [p + 'point' + digitWords(frac)];
    if (frac === '5') out.push(p + 'andahalf');
    return out;
  }
  if (int.length > 1 && int[0] === '0') return [digitWords(int)];
  const v = Number(int);
  const out = [];
  if ((v >= 1100 && v < 2000 && v % 100 !== 0) || (v >= 2000 && v < 2100)) out.push(yearWords(v));
  pushUnique(out, numWords(v));
  if (v > 2000 && v < 2010) pushUnique(out, 'twentyoh' + ONES[v % 10]);
  if (v >= 2010 && v < 2100) pushUnique(out, 'twothousandand' + numWord(v % 100));
  if (v >= 1100 && v < 10000 && v % 100 === 0 && v % 1000 !== 0) pushUnique(out, numWord(v / 100) + 'hundred');
  if (v > 100 && v < 1000 && v % 100 !== 0) {
    pushUnique(out, ONES[Math.floor(v / 100)] + 'hundredand' + numWord(v % 100));
  }
  if (v === 100 || v === 1000) pushUnique(out, 'a' + numWords(v).slice(3));
  return out;
}

// A year said with its hundreds: "nineteen hundred (and) fifty three" for 1953.
function withYearHundreds(readings, intDigits, fracDigits) {
  const v = Number(intDigits);
  if (!readings || fracDigits || !/^\d{4}$/.test(intDigits) || v < 1100 || v >= 2000 || v % 100 === 0) return readings;
  const hundreds = numWord(Math.floor(v / 100)) + 'hundred';
  return readings.concat([hundreds + numWord(v % 100), hundreds + 'and' + numWord(v % 100)]);
}

function suffixed(readings, suffix) {
  return readings.map((r) => r + suffix);
}

function currencyForms(sym, int, frac, mag) {
  const readings = numberReadings(int);
  if (!readings) return null;
  const cur = CURRENCY[sym];
  const p = readings[0];
  if (mag) {
    const part = p + (frac ? 'point' + digitWords(frac) : '');
    const word = MAGNITUDE.get(mag);
    return [part + word + cur.units, part + word];
  }
  const value = Number(int.replace(/,/g, ''));
  const unit = value === 1 ? cur.unit : cur.units;
  let cents = 0;
  if (frac && frac.length <= 2 && Number(frac) !== 0) cents = Number(frac.length === 1 ? frac + '0' : frac);
  // The amount is also said without its unit ("forty nine" for "$49").
  if (!cents || !cur.minor) return suffixed(readings, unit).concat(readings);
  const c = numWord(cents);
  const m = cents === 1 ? cur.minor : cur.minors;
  if (value === 0) return [c + m, 'zero' + c];
  return [p + unit + c + m, p + c, p + unit + c, p + unit + 'and' + c + m];
}

function decadeForm(r) {
  return r.endsWith('y') ? r.slice(0, -1) + 'ies' : r + 's';
}

function clockForms(hour, min, ap) {
  const h = numWord(Number(hour));
  const m = Number(min);
  const suffix = ap || '';
  if (m === 0) return [h + suffix, h + 'oclock' + suffix];
  return [h + (m < 10 ? 'oh' + ONES[m] : numWord(m)) + suffix];
}

// Whole-token numeric shapes; null when the token is not one (or its number has no reading).
export function numericForms(t) {
  if (!/\d/.test(t)) return null;
  let m = CURRENCY_RE.exec(t);
  if (m) return currencyForms(m[1], m[2], m[3] || '', m[4] || '');
  m = PERCENT_RE.exec(t);
  if (m) { const r = numberReadings(m[1], m[2]); return r && suffixed(r, 'percent'); }
  m = DEGREES_RE.exec(t);
  if (m) { const r = numberReadings(m[1], m[2]); return r && suffixed(r, 'degrees'); }
  m = ORDINAL_RE.exec(t);
  if (m) return [ordWords(Number(m[1]))];
  m = DECADE_RE.exec(t);
  if (m) { const r = numberReadings(m[1]); return r && r.map(decadeForm); }
  m = CLOCK_RE.exec(t);
  if (m) return clockForms(m[1], m[2], m[3]);
  m = PLAIN_RE.exec(t);
  if (m) return withYearHundreds(numberReadings(m[1], m[2]), m[1], m[2]);
  return null;
}

function foldText(w) {
  return String(w == null ? '' : w)
    .normalize('NFKD')
    .replace(/[\u0300-\u036f]/g, '')
    .toLowerCase()
    .replace(FOLD_RE, (ch) => FOLD.get(ch))
    .replace(QUOTE_RE, "'");
}

function trimToken(t) {
  return t.replace(LEAD_RE, '').replace(TRAIL_RE, '').replace(/^'+(?!\d)/, '').replace(/'+$/, '');
}

// The first contraction rule that applies: [expanded, alternative or ''], or null.
function expandContraction(t) {
  if (t === "can't") return ['cannot', ''];
  if (t === "won't") return ['willnot', ''];
  if (t === "shan't") return ['shallnot', ''];
  let m = /^([a-z]+)n't$/.exec(t);
  if (m) return [m[1] + 'not', ''];
  m = /^([a-z]+)'(re|ve|ll|m|d)$/.exec(t);
  if (m) {
    if (m[2] === 'd') return [m[1] + 'would', m[1] + 'had'];
    return [m[1] + { re: 'are', ve: 'have', ll: 'will', m: 'am' }[m[2]], ''];
  }
  if (t === "let's") return ['letus', ''];
  m = /^([a-z]+)'s$/.exec(t);
  if (m && PRONOUN_S.has(m[1])) return [m[1] + 'is', m[1] + 'has'];
  return null;
}

function readDigitRun(run, int, frac) {
  const r = numberReadings(int, frac);
  return r ? r[0] : run;
}

function spellSymbols(t) {
  return t.replace(/&/g, 'and').replace(/\+/g, 'plus').replace(/@/g, 'at')
    .replace(/%/g, 'percent').replace(/°/g, 'degrees').replace(/[^a-z0-9]+/g, '');
}

function registerAlts(forms) {
  if (forms.length > 1) CANON_ALTS.set(forms[0], forms.slice(1));
  return forms;
}

// Forms list of one token: the primary, then its alternatives; empty when it is no word.
export function canonForms(w) {
  if (typeof w === 'string' && /^[a-z]+$/.test(w)) return [ALIAS.get(w) || w];
  const t0 = trimToken(foldText(w));
  if (!t0) return [];
  const numeric = numericForms(t0);
  if (numeric) return registerAlts(numeric.filter((f, i) => numeric.indexOf(f) === i));
  let t = t0;
  let alt = '';
  if (t.includes("'")) {
    const c = expandContraction(t);
    if (c) [t, alt] = c;
  }
  if (/\d/.test(t)) t = t.replace(DIGIT_RUN_RE, readDigitRun);
  t = spellSymbols(t);
  t = ALIAS.get(t) || t;
  if (!t) return [];
  return registerAlts(alt && alt !== t ? [t, alt] : [t]);
}

export function norm(w) {
  const forms = canonForms(w);
  return forms.length ? forms[0] : '';
}

export function canonAlts(t) {
  return CANON_ALTS.get(t) || NO_FORMS;
}
