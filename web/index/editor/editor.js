// ---- Script editor: one modal for new scripts, library edits and edits of the script being read ----
// A save that storage refuses keeps the editor open with the draft, and offers a download or a copy
// kept for this session only; it never closes as though saved.
import { $ } from '../page/elements.js';
import { pageHooks } from '../page/hooks.js';
import { store } from '../page/store.js';
import { wordCountOf } from '../words/readable-text.js';
import { sanitizeRich, textToHtml } from '../words/sanitize-rich.js';
import {
  activeScript, buildScript, currentIdx, readerIsOpen, reanchorIndex, words,
} from '../words/script-build.js';
import { followerFinished } from '../matcher/follower-evidence.js';
import { jumpToCurrent, restoreReaderPosition } from '../reader/motion.js';
import { activeMs, samples, setActiveMs, setStartedAt, startedAt } from '../session/state.js';
import { cleanScriptName, setSelectedId } from '../library/state.js';
import { homeOf } from '../library/partitions.js';
import { addToLibrary, libEdit, libKeepUnsaved } from '../library/mutations.js';
import { el, renderLibrary } from '../library/view.js';
import { closeLibraryMenus, menuOwnerButton, newScriptFolder, showNote } from '../library/actions.js';
import { downloadFile } from './download.js';

const edModal = $('editorModal');
const edArea = $('edArea');
const edName = $('edName');
// The library item being edited (null for a new script) and whether it is the script being read.
export let editingItem = null;
export let editingLive = false;
let editorReturnFocus = null;
// Page elements made inert while the editor is open.
let editorInerted = [];
// The status box above the Save row {box, text, download, keep}.
let editorStatus = null;

const DRAFT_KEPT_TEXT = ' Your draft is still here — download a copy, free some space and press Save again, or keep it for this session only.';

export function editorDraft() {
  return { name: cleanScriptName(edName.value), rich: sanitizeRich(edArea.innerHTML) };
}

function buildEditorStatus() {
  const text = el('p', { className: 'ed-status-text' });
  const download = el('button', { type: 'button', text: 'Download a copy' });
  const keep = el('button', { type: 'button', className: 'ghost', text: 'Keep for this session only' });
  const actions = el('div', { className: 'ed-status-actions' }, download, keep);
  const box = el('div', { className: 'ed-status notice-bar', role: 'alert', hidden: '' }, text, actions);
  edModal.querySelector('.ed-actions').insertAdjacentElement('beforebegin', box);
  download.addEventListener('click', downloadDraft);
  keep.addEventListener('click', keepDraftForSession);
  return { box, text, actions, download, keep };
}

function showEditorStatus(text, { download = false, keep = false } = {}) {
  editorStatus.text.textContent = text;
  editorStatus.actions.hidden = !download && !keep;
  editorStatus.download.hidden = !download;
  editorStatus.keep.hidden = !keep;
  editorStatus.box.hidden = false;
}

function hideEditorStatus() {
  editorStatus.box.hidden = true;
}

// ---- open and close

export function openEditor(item, live = false) {
  if (pageHooks.guestBlocked('edit')) return;
  const active = document.activeElement;
  editorReturnFocus = menuOwnerButton(active) || active;
  closeLibraryMenus(false);
  editingItem = item || null;
  editingLive = !!(item && live);
  $('edTitle').textContent = editingLive ? 'Edit live script' : item ? 'Edit script' : 'New script';
  edName.value = item ? item.name : '';
  if (!item) edArea.innerHTML = '<p><br></p>';
  else if (item.rich !== undefined && item.rich !== null) edArea.innerHTML = sanitizeRich(item.rich);
  else edArea.innerHTML = textToHtml(item.text || '');
  hideEditorStatus();
  edModal.classList.add('open');
  editorInerted = [];
  for (const child of document.body.children) {
    if (child === edModal || child.tagName === 'SCRIPT' || child.tagName === 'STYLE' || child.hasAttribute('inert')) continue;
    child.setAttribute('inert', '');
    editorInerted.push(child);
  }
  edArea.dispatchEvent(new Event('input', { bubbles: true }));
  edArea.focus();
}

function canTakeFocus(node) {
  return !!node && node.isConnected && typeof node.focus === 'function' && !node.disabled &&
    node.getClientRects().length > 0 && !node.closest('[inert]');
}

export function closeEditor() {
  if (!edModal.classList.contains('open')) return;
  const menuButton = editingItem && !editingLive
    ? $('scriptList').querySelector(`[data-key="s:${editingItem.id}:menu"]`) : null;
  hideEditorStatus();
  edModal.classList.remove('open');
  editingItem = null;
  editingLive = false;
  for (const node of editorInerted) node.removeAttribute('inert');
  editorInerted = [];
  const filter = $('libFilter');
  const control = $('controlView');
  const fallback = control && control.classList.contains('active') ? $('goBtn') : $('newBtn');
  const target = [editorReturnFocus, menuButton, filter.value.trim() ? filter : null, fallback].find(canTakeFocus);
  editorReturnFocus = null;
  if (target) target.focus();
}

// ---- the reader follows a live edit

function speakableAfter(list, idx) {
  let n = 0;
  for (let i = idx + 1; i < list.length; i++) if (!list[i].paren) n++;
  return n;
}

// Rebuilds the reader after an edit of the script being read; the reader stays on the same word, found
// by content, and the session clock keeps running.
function rebuildAfterLiveEdit(item) {
  if (!editingLive || !readerIsOpen() || activeScript !== item) return;
  const oldWords = words;
  const oldIdx = currentIdx;
  const finished = followerFinished();
  const clock = { startedAt, activeMs, samples: samples.slice() };
  buildScript(item);
  setStartedAt(clock.startedAt);
  setActiveMs(clock.activeMs);
  samples.push(...clock.samples);
  let idx = reanchorIndex(oldWords, oldIdx, words);
  let stillFinished = finished;
  if (finished && speakableAfter(words, idx) > speakableAfter(oldWords, oldIdx)) {
    stillFinished = false;
    idx++;
    while (idx < words.length - 1 && words[idx].paren) idx++;
  }
  restoreReaderPosition(idx, stillFinished);
  jumpToCurrent(true);
}

// ---- save, download, keep

function refusedSaveText() {
  const why = store.ok
    ? 'Not saved: this browser refused to store the script (its storage is full or blocked).'
    : 'Not saved: this browser is not letting Scrollvane store anything.';
  return why + DRAFT_KEPT_TEXT;
}

// The edited script is in no partition any more: its account was signed out (or it never was in the
// library). Saving it anywhere else would file it under the wrong owner; the draft stays here.
function closedHomeText(item) {
  const why = item.cid
    ? 'Not saved: the account this script belongs to is no longer signed in here.'
    : 'Not saved: this script is not in your library.';
  return why + ' Your draft is still here — download a copy before you close the editor.';
}

function showSaveRefused() {
  showEditorStatus(refusedSaveText(), { download: true, keep: true });
  editorStatus.download.focus();
}

function saveEditor() {
  const draft = editorDraft();
  const item = editingItem;
  if (item) {
    if (!homeOf(item)) {
      showEditorStatus(closedHomeText(item), { download: true });
      editorStatus.download.focus();
      return;
    }
    if (!libEdit(item, { name: draft.name, rich: draft.rich })) {
      showSaveRefused();
      return;
    }
    rebuildAfterLiveEdit(item);
  } else {
    let added = null;
    try {
      added = addToLibrary({ name: draft.name, rich: draft.rich, folder: newScriptFolder() }, true);
    } catch (_) {
      showSaveRefused();
      return;
    }
    if (!added) {
      showEditorStatus('Add some script text before saving.');
      edArea.focus();
      return;
    }
  }
  renderLibrary();
  closeEditor();
}

export function escapeHtmlText(text) {
  return text.replace(/&/g, '&amp;').replace(/</g, '&lt;');
}

function draftFileName(name) {
  return (name.replace(/[^A-Za-z0-9_\- ]/g, '').trim() || 'script') + '.html';
}

function downloadDraft() {
  const draft = editorDraft();
  const head = '<!DOCTYPE html><meta charset="utf-8"><title>' + escapeHtmlText(draft.name) + '</title>';
  downloadFile(draftFileName(draft.name), new Blob([head + '\n' + draft.rich], { type: 'text/html' }));
}

function keepDraftForSession() {
  const draft = editorDraft();
  const item = editingItem;
  if (item) {
    if (!libKeepUnsaved(item, { name: draft.name, rich: draft.rich })) return;
    rebuildAfterLiveEdit(item);
  } else if (wordCountOf({ rich: draft.rich })) {
    const kept = libKeepUnsaved({ name: draft.name, rich: draft.rich, folder: newScriptFolder() });
    setSelectedId(kept.id);
  }
  renderLibrary();
  closeEditor();
  showNote('Kept for this session only — this browser is not saving scripts. Download a copy before closing.', true);
}

// ---- keys and toolbar

function editorFocusables() {
  const all = edModal.querySelectorAll('button, input, select, textarea, [contenteditable="true"], [tabindex]:not([tabindex="-1"])');
  return [...all].filter((n) => !n.disabled && n.getClientRects().length > 0);
}

function onEditorKey(e) {
  if (e.key === 'Escape') {
    e.preventDefault();
    e.stopPropagation();
    closeEditor();
    return;
  }
  if (e.key !== 'Tab') return;
  const list = editorFocusables();
  if (!list.length) return;
  const at = list.indexOf(document.activeElement);
  const next = e.shiftKey ? (at <= 0 ? list.length - 1 : at - 1) : (at === list.length - 1 ? 0 : at + 1);
  e.preventDefault();
  list[next].focus();
}

function onToolbarClick(e) {
  const b = e.target.closest('button');
  if (!b) return;
  if (b.dataset.cmd) document.execCommand(b.dataset.cmd, false, null);
  else if (b.dataset.block) document.execCommand('formatBlock', false, b.dataset.block);
  edArea.focus();
}

function wireEditor() {
  editorStatus = buildEditorStatus();
  edModal.addEventListener('keydown', onEditorKey);
  edModal.addEventListener('mousedown', (e) => {
    if (e.target === edModal) closeEditor();
  });
  const toolbar = $('edToolbar');
  // The toolbar keeps the text selection.
  toolbar.addEventListener('mousedown', (e) => {
    if (e.target.closest('button')) e.preventDefault();
  });
  toolbar.addEventListener('click', onToolbarClick);
  $('edCancel').addEventListener('click', closeEditor);
  $('edSave').addEventListener('click', saveEditor);
  $('editLiveBtn').addEventListener('click', () => {
    if (activeScript) openEditor(activeScript, true);
  });
}

wireEditor();
