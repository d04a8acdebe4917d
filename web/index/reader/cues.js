// ---- Cue points: one per heading, for jumping between the sections of a script ----
import { $ } from '../page/elements.js';
import { currentIdx, words } from '../words/script-build.js';
import { popupAlive } from './window.js';
import { jumpToCurrent, setCurrent } from './motion.js';

const CUE_LABEL_MAX = 48;
const CUE_HEADING_CLASSES = ['blk-h1', 'blk-h2', 'blk-h3'];

// {index, label, para}: the first word of each heading paragraph, in script order.
export let cues = [];

// A heading's text as the picker shows it: trimmed, runs of white space as one space, at most
// CUE_LABEL_MAX characters (never half of a surrogate pair).
export function cueLabel(text) {
  const flat = String(text).trim().replace(/\s+/g, ' ');
  return Array.from(flat).slice(0, CUE_LABEL_MAX).join('');
}

function isHeadingPara(para) {
  if (!para || !para.classList) return false;
  for (const cls of CUE_HEADING_CLASSES) if (para.classList.contains(cls)) return true;
  return false;
}

// The cue list of a word model: words are read through their preview spans' paragraphs.
export function cuesOf(list) {
  const out = [];
  for (let i = 0; i < list.length; i++) {
    const up = list[i].els[1].parentNode;
    const para = up && up.classList && up.classList.contains('wr') ? up.parentNode : up; // a word's run sits in its paragraph
    if (!isHeadingPara(para)) continue;
    if (out.length && out[out.length - 1].para === para) continue;
    out.push({ index: i, label: cueLabel(para.textContent), para });
  }
  return out;
}

// The cue to jump to from word `idx`: strictly after it going forward, strictly before it going back.
export function cueTarget(list, idx, dir) {
  if (dir > 0) {
    for (const c of list) if (c.index > idx) return c;
    return null;
  }
  for (let k = list.length - 1; k >= 0; k--) if (list[k].index < idx) return list[k];
  return null;
}

function fillCuePicker() {
  const wrap = $('cueWrap');
  const sel = $('cueSel');
  if (!cues.length) {
    if (wrap) wrap.hidden = true;
    return;
  }
  if (wrap) wrap.hidden = false;
  if (!sel) return;
  const doc = sel.ownerDocument;
  sel.textContent = '';
  const first = doc.createElement('option');
  first.value = '';
  first.textContent = 'Jump to\u2026';
  sel.appendChild(first);
  cues.forEach((c, n) => {
    const opt = doc.createElement('option');
    opt.value = String(c.index);
    opt.textContent = n + 1 + '. ' + c.label;
    sel.appendChild(opt);
  });
}

export function computeCues() {
  cues = cuesOf(words);
  fillCuePicker();
}

export function jumpCue(dir) {
  if (!cues.length || !popupAlive()) return;
  const target = cueTarget(cues, currentIdx, dir);
  if (!target) return;
  setCurrent(target.index);
  jumpToCurrent(false);
}
