// Words: building a script into the reader document, the preview and the word model.
// Every written token becomes a word span in both documents; every token with a canonical form
// also becomes a word record in `words`. Words inside parentheses are stage directions: dimmed
// and left out of `matcherIdx`, the list of spoken words the matcher walks.
import { $ } from '../page/elements.js';
import { settings } from '../page/settings.js';
import { canonForms, CURRENCY, numberReadings } from './normalise.js';
import { inertHtmlBody, NON_READABLE_TAGS, READ_BLOCK_TAGS, tagOf } from './readable-text.js';
import { heardBuf, recentMatched } from '../matcher/matcher.js';
import { resetFollowerRecovery } from '../matcher/follower-evidence.js';
import { popupAlive, scriptEl, scrollEl } from '../reader/window.js';
import { computeCues } from '../reader/cues.js';
import { setFollowReadPos, setPvAppliedTop, updateProgress } from '../reader/motion.js';
import { setFinalCount, setInterimEmitted, setLastTentative } from '../voice/state.js';
import { running, samples, setActiveMs, setStartedAt } from '../session/state.js';
import { staleRuns } from '../../reader/stale-runs.js';

const PAREN_OPEN_MAX = 30;
const REANCHOR_SPAN = 4;
const REANCHOR_MIN = 7;
const HEADING_CLASS = {
  H1: 'blk-h1', H2: 'blk-h2', H3: 'blk-h3', H4: 'blk-h3', H5: 'blk-h3', H6: 'blk-h3', BLOCKQUOTE: 'blk-quote',
};
const MAGNITUDE_WORDS = new Set(['thousand', 'million', 'billion', 'trillion']);
const SENTENCE_END_RE = /[.!?:;…]["'”’)\]]*$/;
const MIXED_CASE_RE = /^\p{L}*\p{Ll}\p{Lu}[\p{L}\p{N}]*$/u;
const EDGE_NON_WORD_RE = /^[^\p{L}\p{N}]+|[^\p{L}\p{N}]+$/gu;
const FIRST_WORD_CHAR_RE = /[\p{L}\p{N}]/u;
const UPPER_RE = /\p{Lu}/u;
const DIGIT_RE = /\p{Nd}/u;
const LIST_LABEL_RE = /^\([\p{L}\p{N}][.)]?[,:;]?$/u;
const CURRENCY_AMOUNT_RE = /^([$£€¥])(\d{1,3}(?:,\d{3})+|\d+)(?:\.(\d+))?$/;

const PLAIN_FMT = Object.freeze({ b: false, i: false, u: false });
// Words per highlight run: within its paragraph, every run of this many word spans shares one
// wrapper (`span.wr`), which carries the read or unread look of all of them at once.
const HL_RUN_WORDS = 64;

// The word model: the open script, its word records and the current word's index.
export let activeScript = null;
export let words = [];
export let currentIdx = 0;
export function setCurrentIdx(value) {
  currentIdx = value;
}
// A word model given whole, without a build (the page-script tests of what reads the model).
export function loadWordModel(script, list, idx) {
  activeScript = script;
  words = list;
  currentIdx = idx;
}

// Indices into `words` of the spoken words (stage directions left out), ascending; a new array
// per build, so its identity tells builds apart.
export let matcherIdx = [];
// Index last painted by setWordClasses/renderHighlight; -1 = nothing painted for this build.
let shownHighlightIdx = -1;
// The highlight runs of this build in reading order: {first, last, els} (word index range and the
// two wrappers); the run being filled while building; the run shown live (-1: none).
let hlRuns = [];
let openRun = null;
let liveRunIdx = -1;

export function readerIsOpen() {
  return typeof popupAlive === 'function' ? !!popupAlive() : !!scriptEl;
}

// ---- word records

// The paragraph of a word span (its parent, or its run's parent).
function spanPara(el) {
  const up = el.parentNode;
  return up && up.classList && up.classList.contains('wr') ? up.parentNode : up;
}

function isSentenceStart(prev, para) {
  return !prev || spanPara(prev.els[0]) !== para || SENTENCE_END_RE.test(prev.raw);
}

function startsUpper(raw) {
  const m = FIRST_WORD_CHAR_RE.exec(raw);
  return !!m && UPPER_RE.test(m[0]);
}

function isMixedCase(raw) {
  return MIXED_CASE_RE.test(raw.replace(EDGE_NON_WORD_RE, ''));
}

// The word record of one token, without `els` and `forms`.
function matcherWord(raw, forms, prev, para) {
  const rec = { norm: forms[0], raw, cap: false, num: DIGIT_RE.test(raw), paren: false };
  if (forms.length > 1) rec.alts = forms.slice(1);
  rec.cap = isMixedCase(raw) || (!isSentenceStart(prev, para) && startsUpper(raw));
  return rec;
}

export function spkPosAtOrAfter(i) {
  let lo = 0;
  let hi = matcherIdx.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (matcherIdx[mid] < i) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

// ---- documents

function formatClasses(fmt) {
  return (fmt.b ? ' fb' : '') + (fmt.i ? ' fi' : '') + (fmt.u ? ' fu' : '');
}

function makeWordSpan(doc, raw, fmt) {
  const span = doc.createElement('span');
  span.className = 'w' + formatClasses(fmt);
  span.textContent = raw + ' ';
  return span;
}

function makeRunWrapper(para) {
  const run = para.ownerDocument.createElement('span');
  run.className = 'wr';
  para.appendChild(run);
  return run;
}

// The run that takes the next word span of this paragraph pair: the open one, or a new one when
// the paragraph changed or the open one is full.
function runFor(readerPara, previewPara) {
  if (!openRun || openRun.para !== readerPara || openRun.count >= HL_RUN_WORDS) {
    const els = [makeRunWrapper(readerPara), makeRunWrapper(previewPara)];
    openRun = { para: readerPara, count: 0, rec: { first: -1, last: -1, els, state: -1 } };
  }
  return openRun;
}

// Two spans for one token; a record when it has a canonical form. Returns both spans.
function addWordSpan(raw, readerPara, previewPara, fmt) {
  const forms = canonForms(raw);
  const run = runFor(readerPara, previewPara);
  const rs = makeWordSpan(readerPara.ownerDocument, raw, fmt);
  const ps = makeWordSpan(previewPara.ownerDocument, raw, fmt);
  run.rec.els[0].appendChild(rs);
  run.rec.els[1].appendChild(ps);
  if (forms.length) {
    const i = words.length;
    rs.setAttribute('data-i', String(i));
    ps.setAttribute('data-i', String(i));
    const rec = matcherWord(raw, forms, i ? words[i - 1] : null, readerPara);
    rec.els = [rs, ps];
    words.push(rec);
    if (run.rec.first === -1) {
      run.rec.first = i;
      hlRuns.push(run.rec);
    }
    run.rec.last = i;
    run.count++;
  }
  return [rs, ps];
}

function fillPieces(span, pieces) {
  const doc = span.ownerDocument;
  span.textContent = '';
  for (const piece of pieces) {
    const inner = doc.createElement('span');
    const cls = formatClasses(piece.fmt).trim();
    if (cls) inner.className = cls;
    inner.textContent = piece.text;
    span.appendChild(inner);
  }
  span.appendChild(doc.createTextNode(' '));
  span.className = 'w';
}

function makeParaPair(cls) {
  const rp = scriptEl.ownerDocument.createElement('p');
  const pp = $('previewText').ownerDocument.createElement('p');
  if (cls) {
    rp.className = cls;
    pp.className = cls;
  }
  return [rp, pp];
}

function appendParaPair(rp, pp) {
  scriptEl.appendChild(rp);
  $('previewText').appendChild(pp);
}

// Plain text: blank lines separate paragraphs; a single line break does not.
function buildPlain(text) {
  for (const part of String(text).split(/\r?\n\s*\r?\n/)) {
    const [rp, pp] = makeParaPair('');
    let any = false;
    for (const tok of part.split(/\s+/)) {
      if (!tok) continue;
      addWordSpan(tok, rp, pp, PLAIN_FMT);
      any = true;
    }
    if (any) appendParaPair(rp, pp);
  }
}

// ---- rich text walk

function extendFmt(fmt, tag) {
  if ((tag === 'STRONG' || tag === 'B') && !fmt.b) return { b: true, i: fmt.i, u: fmt.u };
  if ((tag === 'EM' || tag === 'I') && !fmt.i) return { b: fmt.b, i: true, u: fmt.u };
  if (tag === 'U' && !fmt.u) return { b: fmt.b, i: fmt.i, u: true };
  return fmt;
}

function runsToTokens(runs) {
  const tokens = [];
  let cur = null;
  for (const run of runs) {
    if (run.br) {
      cur = null;
      continue;
    }
    for (const part of run.text.split(/(\s+)/)) {
      if (!part) continue;
      if (/^\s/.test(part)) {
        cur = null;
      } else {
        if (!cur) tokens.push((cur = []));
        cur.push({ text: part, fmt: run.fmt });
      }
    }
  }
  return tokens;
}

function flushRuns(st) {
  const tokens = runsToTokens(st.runs);
  st.runs = [];
  if (!tokens.length) return;
  const { cls, li } = st.ctx;
  const [rp, pp] = makeParaPair(li ? (cls ? cls + ' blk-li' : 'blk-li') : cls);
  if (li && !li.bulleted) {
    li.bulleted = true;
    for (const p of [rp, pp]) {
      const b = p.ownerDocument.createElement('span');
      b.className = 'bullet';
      b.textContent = '\u2022 ';
      p.appendChild(b);
    }
  }
  for (const pieces of tokens) {
    const raw = pieces.map((p) => p.text).join('');
    const [rs, ps] = addWordSpan(raw, rp, pp, pieces[0].fmt);
    if (pieces.length > 1) {
      fillPieces(rs, pieces);
      fillPieces(ps, pieces);
    }
  }
  appendParaPair(rp, pp);
}

function walkRich(node, st, fmt) {
  for (let c = node.firstChild; c; c = c.nextSibling) {
    if (c.nodeType === 3) {
      st.runs.push({ text: c.data, fmt });
      continue;
    }
    if (c.nodeType !== 1) continue;
    const tag = tagOf(c);
    if (NON_READABLE_TAGS.has(tag)) continue;
    if (tag === 'BR') {
      st.runs.push({ br: true });
    } else if (!READ_BLOCK_TAGS.has(tag)) {
      walkRich(c, st, extendFmt(fmt, tag));
    } else {
      flushRuns(st);
      const outer = st.ctx;
      st.ctx = { cls: HEADING_CLASS[tag] || outer.cls, li: tag === 'LI' ? { bulleted: false } : outer.li };
      walkRich(c, st, fmt);
      flushRuns(st);
      st.ctx = outer;
    }
  }
}

function buildRich(html) {
  const body = inertHtmlBody(html);
  if (!body) return;
  const st = { runs: [], ctx: { cls: '', li: null } };
  walkRich(body, st, PLAIN_FMT);
  flushRuns(st);
}

// ---- highlight
// Only the words of the live run (the one holding the highlighted word) carry `spoken` and
// `current` themselves; every other run shows all its words read (class `hl-read`) or unread (no
// class), and only the live run's words fade. A move paints the old and the new live run and the
// runs near them at once; the runs further between are left as they were and painted a few at a
// time while the page is idle, or at once when a scroll brings them into view. So a jump of any
// length costs the same, and no colour transitions start in bulk.


function paintWord(w, idx, i) {
  for (const el of w.els) {
    el.classList.toggle('spoken', i < idx);
    el.classList.toggle('current', i === idx);
  }
}

function clearWord(w) {
  for (const el of w.els) {
    el.classList.toggle('spoken', false);
    el.classList.toggle('current', false);
  }
}

// The run holding word i (runs cover the word indices in order without gaps).
function runIndexOf(i) {
  let lo = 0;
  let hi = hlRuns.length - 1;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (hlRuns[mid].first <= i) lo = mid;
    else hi = mid - 1;
  }
  return lo;
}

// Gives run r the look it has with `live` as the live run: read before it, live, unread after it.
function setRunState(r, live) {
  const run = hlRuns[r];
  const state = r < live ? 1 : r === live ? 2 : 0;
  if (run.state === state) return;
  run.state = state;
  for (const el of run.els) {
    el.classList.toggle('hl-read', state === 1);
    el.classList.toggle('hl-live', state === 2);
  }
}

function paintRunWords(r, idx) {
  const run = hlRuns[r];
  for (let i = run.first; i <= run.last; i++) paintWord(words[i], idx, i);
}

// Live run of a highlight index; the number of runs when the script is finished.
function liveRunFor(idx) {
  return idx >= words.length ? hlRuns.length : runIndexOf(idx);
}

function setWordClasses(idx) {
  const live = liveRunFor(idx);
  for (let r = 0; r < hlRuns.length; r++) {
    hlRuns[r].state = -1;
    setRunState(r, live);
    const run = hlRuns[r];
    for (let i = run.first; i <= run.last; i++) {
      if (r === live) paintWord(words[i], idx, i);
      else clearWord(words[i]);
    }
  }
  staleHighlight.clear();
  liveRunIdx = live;
  shownHighlightIdx = idx;
}

// The runs whose look may not match the live run yet; without idle callbacks in the page's window
// or the reader's, all of them at once after this task.
const staleHighlight = staleRuns({
  count: () => hlRuns.length,
  liveRun: () => liveRunIdx,
  setRunState,
  idleWindow: () => (typeof window !== 'undefined' ? window : scriptEl && scriptEl.ownerDocument && scriptEl.ownerDocument.defaultView),
});

// A scroll of the reader or the preview: the stale runs that it brings into view are painted before
// the frame draws them. `doc` is 0 for the reader, 1 for the preview.
export function paintHighlightInView(scroller, doc) {
  if (!staleHighlight.any() || !scroller || !hlRuns.length) return;
  const box = scroller.getBoundingClientRect();
  const y = box.top + box.height / 2;
  let lo = 0;
  let hi = hlRuns.length - 1;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (hlRuns[mid].els[doc].getBoundingClientRect().top <= y) lo = mid;
    else hi = mid - 1;
  }
  staleHighlight.paintNear(lo);
}

export function renderHighlight(idx) {
  const n = words.length;
  if (!n) return;
  const to = Math.max(0, Math.min(n, idx));
  if (to === shownHighlightIdx) return;
  const live = liveRunFor(to);
  if (shownHighlightIdx === -1 || liveRunIdx === -1) {
    setWordClasses(to);
    return;
  }
  if (live === liveRunIdx) {
    const from = shownHighlightIdx;
    const hi = Math.min(Math.max(to, from), n - 1);
    for (let i = Math.min(to, from); i <= hi; i++) paintWord(words[i], to, i);
  } else {
    const old = liveRunIdx;
    if (old < hlRuns.length) {
      const run = hlRuns[old];
      for (let i = run.first; i <= run.last; i++) clearWord(words[i]);
    }
    // Every run from the old live run to the new one changes its look.
    staleHighlight.moved(old, live);
    liveRunIdx = live;
    staleHighlight.paintNear(old);
    staleHighlight.paintNear(live);
    if (live < hlRuns.length) paintRunWords(live, to);
    staleHighlight.drainLater();
  }
  liveRunIdx = live;
  shownHighlightIdx = to;
}

// ---- stage directions

// Brackets of a token that are not spelling: form(s), f(x) and box(es keep none.
function parenCounts(raw) {
  const s = raw.replace(/[\p{L}\p{N}]\([^()\s]*\)/gu, '').replace(/[\p{L}\p{N}]\(/gu, '');
  let open = 0;
  let close = 0;
  for (let i = 0; i < s.length; i++) {
    if (s[i] === '(') open++;
    else if (s[i] === ')') close++;
  }
  return [open, close];
}

function paraOf(w) {
  return spanPara(w.els[0]);
}

// Marks the stage directions of `words` (their `paren` flag); linear in the number of words.
function markStageDirections(list) {
  const n = list.length;
  const opens = new Int32Array(n);
  const depth = new Float64Array(n + 1);
  for (let k = 0; k < n; k++) {
    const [o, c] = parenCounts(list[k].raw);
    opens[k] = o;
    depth[k + 1] = depth[k] + o - c;
    list[k].paren = false;
  }
  // first m > k whose depth is not above the depth at k (-1: none)
  const next = new Int32Array(n + 1);
  const stack = [];
  for (let k = n; k >= 0; k--) {
    while (stack.length && depth[stack[stack.length - 1]] > depth[k]) stack.pop();
    next[k] = stack.length ? stack[stack.length - 1] : -1;
    stack.push(k);
  }
  // first later word that opens a paragraph with "(" (n: none), and the last word of each paragraph
  const stopAt = new Int32Array(n);
  const paraEnd = new Int32Array(n);
  let stop = n;
  for (let k = n - 1; k >= 0; k--) {
    stopAt[k] = stop;
    const newPara = k > 0 && paraOf(list[k]) !== paraOf(list[k - 1]);
    if (newPara && opens[k] > 0) stop = k;
    paraEnd[k] = k === n - 1 || paraOf(list[k + 1]) !== paraOf(list[k]) ? k : paraEnd[k + 1];
  }
  let i = 0;
  while (i < n) {
    if (!opens[i]) {
      i++;
      continue;
    }
    const m = next[i];
    let end;
    if (m !== -1 && m - 1 < stopAt[i]) {
      end = m - 1;
    } else if (LIST_LABEL_RE.test(list[i].raw)) {
      i++;
      continue;
    } else {
      end = Math.min(paraEnd[i], i + PAREN_OPEN_MAX - 1);
    }
    for (let k = i; k <= end; k++) list[k].paren = true;
    i = end + 1;
  }
}

function pushNew(list, items) {
  for (const t of items) if (!list.includes(t)) list.push(t);
}

function deriveMatcherForms() {
  for (const w of words) w.forms = w.alts ? [w.norm, ...w.alts] : [w.norm];
  const names = new Set();
  for (const w of words) if (w.cap) names.add(w.norm);
  for (const w of words) if (!w.cap && names.has(w.norm) && startsUpper(w.raw)) w.cap = true;
  for (let i = 0; i + 1 < words.length; i++) {
    const next = words[i + 1];
    if (!MAGNITUDE_WORDS.has(next.norm)) continue;
    const s = words[i].raw.replace(/^[^$£€¥\d]+/, '').replace(/\D+$/, '');
    const m = CURRENCY_AMOUNT_RE.exec(s);
    if (!m) continue;
    const readings = numberReadings(m[2], m[3]);
    if (!readings) continue;
    pushNew(words[i].forms, readings);
    pushNew(next.forms, [next.norm + CURRENCY[m[1]].units]);
  }
}

function computeParenSpans() {
  markStageDirections(words);
  deriveMatcherForms();
  const idx = [];
  for (let i = 0; i < words.length; i++) {
    const w = words[i];
    for (const el of w.els) el.classList.toggle('paren', w.paren);
    if (!w.paren) idx.push(i);
  }
  matcherIdx = idx;
  if (typeof resetFollowerRecovery === 'function') resetFollowerRecovery();
}

// ---- build

function resetReadingState() {
  words = [];
  currentIdx = 0;
  shownHighlightIdx = -1;
  hlRuns = [];
  openRun = null;
  liveRunIdx = -1;
  staleHighlight.clear();
  heardBuf.length = 0;
  recentMatched.length = 0;
  setFinalCount(0);
  setInterimEmitted(0);
  setLastTentative(null);
  samples.length = 0;
  setActiveMs(0);
  setStartedAt(running ? Date.now() : 0);
}

export function buildScript(item) {
  if (!readerIsOpen() || !item) return;
  const preview = $('previewText');
  scriptEl.textContent = '';
  preview.textContent = '';
  resetReadingState();
  activeScript = item;
  const nameEl = $('scriptName');
  if (nameEl) nameEl.textContent = item.name == null ? '' : String(item.name);
  if (item.rich != null) buildRich(item.rich);
  else buildPlain(item.text == null ? '' : item.text);
  openRun = null;
  if (words.length) setWordClasses(0);
  computeParenSpans();
  if (typeof computeCues === 'function') computeCues();
  setFollowReadPos(settings.lead);
  if (scrollEl) scrollEl.scrollTop = 0;
  const pv = $('preview');
  if (pv) {
    pv.scrollTop = 0;
    setPvAppliedTop(pv.scrollTop);
  }
  if (typeof updateProgress === 'function') updateProgress();
}

// ---- re-anchoring after an edit

function clampIndex(i, n) {
  return Math.max(0, Math.min(n - 1, i));
}

// Where the reader was (oldIdx in oldWords), found by content in newWords.
export function reanchorIndex(oldWords, oldIdx, newWords) {
  const n = newWords.length;
  if (!n) return 0;
  const fallback = clampIndex(oldIdx, n);
  const o = oldWords.length;
  if (!o) return fallback;
  const at = clampIndex(oldIdx, o);
  let best = -1;
  let bestScore = -1;
  for (let j = 0; j < n; j++) {
    let score = 0;
    for (let d = -REANCHOR_SPAN; d <= REANCHOR_SPAN; d++) {
      const a = at + d;
      const b = j + d;
      if (a < 0 || b < 0 || a >= o || b >= n) continue;
      if (oldWords[a].norm === newWords[b].norm) score += d === 0 ? 3 : d === 1 || d === -1 ? 2 : 1;
    }
    if (score > bestScore || (score === bestScore && Math.abs(j - at) < Math.abs(best - at))) {
      best = j;
      bestScore = score;
    }
  }
  return bestScore >= REANCHOR_MIN ? best : fallback;
}
