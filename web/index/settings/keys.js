// ---- Reader keys, their routing in the workspace, and focus mode ----
// The reader document hands every key to handleKeys; the workspace page hands over only keys that
// are not meant for something else (a field, a dialog, the editor, a focused button's Enter/Space).
import { $ } from '../page/elements.js';
import { pageHooks } from '../page/hooks.js';
import { acceptFollowerCandidate } from '../matcher/recovery.js';
import { jumpCue } from '../reader/cues.js';
import { jumpToCurrent, setFollowPausedUntil, wakeFollower } from '../reader/motion.js';
import { nudge } from '../session/transport.js';
import { inspectorOpen, setInspector } from './panel.js';

// Keys whose action toggles or leaves something: a held key must act once, not once per repeat.
const NO_REPEAT_KEYS = new Set(['Space', 'Home', 'm', 'M', 'r', 'R', 'Escape']);
const TEXT_SIZE_KEY_STEP = 2;

export function clickEl(id) {
  const el = $(id);
  if (el) el.click();
}

function stepTextSizeBy(delta) {
  const ctl = $('fsCtl');
  if (!ctl) return;
  ctl.value = String(Number(ctl.value) + delta);
  ctl.dispatchEvent(new Event('input', { bubbles: true }));
  ctl.dispatchEvent(new Event('change', { bubbles: true }));
}

function focusModeOn() {
  return document.body.classList.contains('focus-workspace');
}

function setFocusMode(on) {
  document.body.classList.toggle('focus-workspace', !!on);
  const btn = $('focusBtn');
  if (btn) {
    btn.setAttribute('aria-pressed', on ? 'true' : 'false');
    btn.textContent = on ? 'Exit focus' : 'Focus';
  }
  if (on) setInspector(false);
}

function resyncReader() {
  setFollowPausedUntil(0);
  wakeFollower();
  acceptFollowerCandidate();
  jumpToCurrent(true);
}

function escapeStep() {
  if (focusModeOn()) clickEl('focusBtn');
  else if (inspectorOpen) setInspector(false, true);
  else clickEl('backBtn');
}

// What each key does: [action, whether the key's default is suppressed].
export const READER_KEYS = {
  Space: [() => clickEl('goBtn'), true],
  ArrowUp: [() => stepTextSizeBy(TEXT_SIZE_KEY_STEP), true],
  ArrowDown: [() => stepTextSizeBy(-TEXT_SIZE_KEY_STEP), true],
  PageDown: [() => nudge(1), true],
  PageUp: [() => nudge(-1), true],
  Home: [() => clickEl('restartBtn'), true],
  m: [() => clickEl('mirrorBtn'), false],
  M: [() => clickEl('mirrorBtn'), false],
  r: [resyncReader, false],
  R: [resyncReader, false],
  '[': [() => jumpCue(-1), true],
  ']': [() => jumpCue(1), true],
  Escape: [escapeStep, false],
};

// The key's name in the table: Space by its physical code, the others by their key name.
function readerKeyName(e) {
  return e.code === 'Space' ? 'Space' : e.key;
}

function handleKeys(e) {
  const name = readerKeyName(e);
  const entry = Object.prototype.hasOwnProperty.call(READER_KEYS, name) ? READER_KEYS[name] : null;
  if (!entry) return;
  if (entry[1]) e.preventDefault();
  if (e.repeat && NO_REPEAT_KEYS.has(name)) return;
  entry[0]();
}

// Whether a key pressed in the workspace page is the reader's. `ctx`: the page's state.
function workspaceKeyForReader(e, ctx) {
  if (ctx.editorOpen || ctx.dialogOpen || !ctx.readerActive || e.defaultPrevented) return false;
  const t = e.target;
  if (t && t.closest && t.closest('input, select, textarea, [contenteditable=""], [contenteditable="true"]')) return false;
  if (t && t.isContentEditable) return false;
  const activates = e.key === 'Enter' || e.code === 'Space' || e.key === ' ';
  if (activates && t && t.closest && t.closest('button, a[href], [role="button"], [role="switch"], [role="tab"]')) return false;
  return true;
}

function onWorkspaceKey(e) {
  const editor = $('editorModal');
  const view = $('controlView');
  const ctx = {
    editorOpen: !!editor && editor.classList.contains('open'),
    dialogOpen: !!document.querySelector('dialog[open]'),
    readerActive: !!view && view.classList.contains('active'),
  };
  if (workspaceKeyForReader(e, ctx)) handleKeys(e);
}

(function wireReaderKeys() {
  const focus = $('focusBtn');
  if (focus) {
    focus.setAttribute('aria-pressed', 'false');
    focus.addEventListener('click', () => setFocusMode(!focusModeOn()));
  }
  const back = $('backBtn');
  if (back) back.addEventListener('click', () => setFocusMode(false));
  document.addEventListener('keydown', onWorkspaceKey);
  pageHooks.handleKeys = handleKeys;
})();
