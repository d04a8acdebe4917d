// ---- The follower's page services: clock, reader state, layout, highlight, chip, diagnostics ----
// The matcher and recovery reach the page only through this record.
import { $ } from '../page/elements.js';
import { readerIsOpen, renderHighlight } from '../words/script-build.js';
import { acceptFollowerCandidate } from './recovery.js';
import {
  jumpToCurrent, lastVisibleIdx, setCurrent, setFollowPausedUntil, updateProgress, wakeFollower,
} from '../reader/motion.js';
import { diagEvent } from '../diagnostics/session-log.js';

export const followerHost = {
  now: () => performance.now(),
  readerOpen: () => readerIsOpen(),
  lastVisibleIdx: () => lastVisibleIdx(),
  showHighlight(idx) {
    renderHighlight(idx);
    updateProgress();
    wakeFollower();
  },
  showChip(text) {
    const chip = $('resyncChip');
    if (!chip) return;
    chipLabel(chip).textContent = text;
    chip.hidden = false;
  },
  hideChip() {
    const chip = $('resyncChip');
    if (chip) chip.hidden = true;
  },
  diag(kind, detail) {
    if (typeof diagEvent === 'function') diagEvent(kind, detail);
  },
  setCurrent: (idx) => setCurrent(idx),
  jumpToCurrent: (instant) => jumpToCurrent(instant),
};

// The chip's first child carries the text; the button follows it.
function chipLabel(chip) {
  let label = chip.firstElementChild;
  if (!label || label.id === 'resyncBtn') {
    label = document.createElement('span');
    chip.insertBefore(label, chip.firstChild);
  }
  return label;
}

function wireResyncChip() {
  const btn = $('resyncBtn');
  if (!btn) return;
  btn.addEventListener('click', () => {
    setFollowPausedUntil(0);
    wakeFollower();
    acceptFollowerCandidate();
  });
}

wireResyncChip();
