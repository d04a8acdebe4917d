// ---- Library actions: menus, notes, delete, move, pin, duplicate, folders shown, picks, undo ----
import { $, note } from '../page/elements.js';
import { pageHooks } from '../page/hooks.js';
import { cleanScriptName, library, selectedId, setSelectedId } from './state.js';
import { keyKeeper, rebuildLibrary } from './partitions.js';
import { addToLibrary, libDeleteMany, libReleaseHold, libRestore, libSetMeta } from './mutations.js';
import { keptKey, readKept, whatText, whereText, writeKept } from './folders.js';
import {
  el, lastShown, libFolder, libraryShown, pickAnchor, picked, renderLibrary, setFolderPanelOpen,
  setLibFolder, setPickAnchor, setSelecting_,
} from './view.js';
import { createFolder, deleteFolder, moveDialog, renameFolder } from './folder-dialog.js';
import { openEditor } from '../editor/editor.js';
import { exportScript } from '../export/export.js';

const UNDO_MS = 10000;
export const SAVE_REFUSED = 'This browser could not save the change.';

// The open undo offer {record, partition, timer, text}, or null.
export let undoOffer = null;
// The open row or folder menu {menu, button}, or null.
export let openLibMenu = null;

export function showNote(text, bad = false) {
  note.textContent = text;
  note.classList.toggle('bad', !!bad);
}

export function refusedNote(action) {
  showNote(`Could not ${action}: this browser could not save the change.`, true);
}

// ---- menus

export function closeLibraryMenus(refocusButton) {
  if (!openLibMenu) return;
  const { menu, button } = openLibMenu;
  openLibMenu = null;
  menu.remove();
  button.setAttribute('aria-expanded', 'false');
  if (refocusButton && button.isConnected) button.focus();
}

// A menu of [label, action] entries under its button.
function openMenu(button, entries) {
  const again = openLibMenu && openLibMenu.button === button;
  closeLibraryMenus(false);
  if (again) return;
  const menu = el('div', { className: 'tools-menu lib-menu', role: 'menu' });
  for (const [label, run] of entries) {
    const item = el('button', { type: 'button', className: 'ghost', role: 'menuitem', text: label });
    item.addEventListener('click', (e) => {
      e.stopPropagation();
      closeLibraryMenus(false);
      run();
    });
    menu.appendChild(item);
  }
  menu.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      closeLibraryMenus(true);
    }
  });
  // Rows keep their painting to themselves, so the menu lives outside them, placed at its button.
  document.body.appendChild(menu);
  placeMenu(menu, button);
  button.setAttribute('aria-expanded', 'true');
  openLibMenu = { menu, button };
  menu.firstChild.focus();
}

// Below the button, its right edge at the button's; above it when there is no room below.
function placeMenu(menu, button) {
  const r = button.getBoundingClientRect();
  const w = menu.offsetWidth;
  const h = menu.offsetHeight;
  const below = r.bottom + 4 + h <= window.innerHeight - 8;
  menu.style.top = (below ? r.bottom + 4 : Math.max(8, r.top - 4 - h)) + 'px';
  menu.style.left = Math.max(8, Math.min(window.innerWidth - w - 8, r.right - w)) + 'px';
}

export function menuOwnerButton(node) {
  return openLibMenu && node && openLibMenu.menu.contains(node) ? openLibMenu.button : null;
}

export function rowMenu(item, button) {
  openMenu(button, [
    ['Edit script', () => openEditor(item)],
    ['Export script', () => exportScript(item)],
    [item.pinned ? 'Unpin' : 'Pin to top', () => togglePin(item)],
    ['Duplicate', () => duplicateScript(item)],
    ['Move to…', () => moveDialog([item])],
    ['Delete', () => deleteScripts([item])],
  ]);
}

export function folderMenu(path, button) {
  openMenu(button, [
    ['New folder inside', () => createFolder(path)],
    ['Rename', () => renameFolder(path)],
    ['Delete folder', () => deleteFolder(path)],
  ]);
}

// ---- folders shown, picks

// The folder new and uploaded scripts land in.
export function newScriptFolder() {
  return libFolder || '';
}

export function openFolder(path, focus = false) {
  if (path !== libFolder) {
    picked.clear();
    setPickAnchor(null);
  }
  setLibFolder(path);
  setFolderPanelOpen(false);
  renderLibrary();
  if (focus) {
    const first = $('scriptList').querySelector('li');
    if (first) first.focus();
  }
}

export function setSelecting(on) {
  setSelecting_(on);
  picked.clear();
  setPickAnchor(null);
  renderLibrary();
}

// Toggles a pick; with Shift, every shown script between the anchor and this one takes its new state.
export function togglePick(item, shift) {
  const on = !picked.has(item.id);
  const from = shift && pickAnchor !== null ? lastShown.findIndex((x) => x.id === pickAnchor) : -1;
  const to = lastShown.indexOf(item);
  if (from >= 0 && to >= 0) {
    for (let i = Math.min(from, to); i <= Math.max(from, to); i++) {
      if (on) picked.add(lastShown[i].id);
      else picked.delete(lastShown[i].id);
    }
  } else if (on) {
    picked.add(item.id);
  } else {
    picked.delete(item.id);
  }
  setPickAnchor(item.id);
  renderLibrary();
}

export function pickedItems() {
  return library.filter((item) => picked.has(item.id));
}

export function selectAllShown() {
  const all = lastShown.length > 0 && lastShown.every((item) => picked.has(item.id));
  for (const item of lastShown) {
    if (all) picked.delete(item.id);
    else picked.add(item.id);
  }
  renderLibrary();
}

// ---- changes

export function newUndoRecord(fields) {
  return Object.assign({ entries: [], moves: [], folders: null, view: undefined, partition: keptKey(), recreated: 0 }, fields);
}

// Deleted scripts leave the selection and the picks; selection mode ends with the last script.
export function forgetDeleted(entries) {
  for (const e of entries) {
    picked.delete(e.item.id);
    if (selectedId === e.item.id) setSelectedId(null);
  }
  if (!library.length) setSelecting_(false);
}

export function deleteScripts(items, text) {
  const record = libDeleteMany(items, true);
  if (!record) {
    refusedNote('delete ' + (items.length === 1 ? whatText(items) : 'these scripts'));
    return null;
  }
  forgetDeleted(record.entries);
  const full = newUndoRecord({ entries: record.entries });
  offerUndo(full, text || `Deleted ${whatText(items)}.`);
  renderLibrary();
  return full;
}

// Moves scripts into `target`. Returns the number moved, 0 when none had to move, -1 when refused.
// Unless `undo` is false, the Undo bar offers the move back.
export function moveScripts(items, target, { undo = true, text, quiet = false } = {}) {
  const moving = items.filter((item) => (item.folder || '') !== target);
  if (!moving.length) return 0;
  const keptBefore = readKept();
  const putKeptBack = keyKeeper(keptKey());
  const kept = keptBefore.concat(moving.map((item) => item.folder).filter(Boolean), target ? [target] : []);
  const moves = moving.map((item) => [item, item.folder || '']);
  const refused = () => {
    if (!quiet) refusedNote('move ' + (moving.length === 1 ? whatText(moving) : 'these scripts'));
    return -1;
  };
  if (!writeKept(kept)) return refused();
  if (libSetMeta(moving, () => ({ folder: target })) < 0) {
    putKeptBack();
    return refused();
  }
  if (undo) offerUndo(newUndoRecord({ moves, folders: keptBefore }), text || `Moved ${whatText(moving)} to ${whereText(target)}.`);
  renderLibrary();
  return moving.length;
}

export function togglePin(item) {
  const pin = !item.pinned;
  if (libSetMeta([item], () => ({ pinned: pin })) < 0) refusedNote((pin ? 'pin “' : 'unpin “') + item.name + '”');
  renderLibrary();
}

export function duplicateScript(item) {
  if (pageHooks.guestBlocked('edit')) return;
  const entry = { name: cleanScriptName(item.name + ' (copy)'), folder: item.folder || '' };
  if (item.rich !== undefined && item.rich !== null) entry.rich = item.rich;
  else entry.text = item.text;
  try {
    if (addToLibrary(entry, true)) showNote(`Duplicated “${item.name}”.`);
  } catch (e) {
    showNote(`Could not duplicate “${item.name}”: ${e.message}`, true);
  }
}

// ---- undo

export function offerUndo(record, text) {
  closeUndo();
  record.partition = keptKey();
  const timer = setTimeout(closeUndo, UNDO_MS);
  undoOffer = { record, partition: record.partition, timer, text };
  $('undoText').textContent = text;
  $('undoBar').hidden = false;
}

// Ends the offer; deletes held for it go to the outbox.
export function closeUndo() {
  if (!undoOffer) return;
  const { record, timer } = undoOffer;
  undoOffer = null;
  clearTimeout(timer);
  if (record.entries.length) libReleaseHold(record);
  $('undoBar').hidden = true;
}

function restoredText(record) {
  let text = `Restored ${whatText(record.entries.map((e) => e.item))}.`;
  if (record.recreated === 1) text += ' One had already been deleted on the server; it comes back as a new copy and syncs again.';
  else if (record.recreated > 1) text += ` ${record.recreated} had already been deleted on the server; they come back as new copies and sync again.`;
  return text;
}

export function undoLast() {
  const offer = undoOffer;
  if (!offer) return;
  const { record } = offer;
  if (offer.partition !== keptKey()) {
    closeUndo();
    return;
  }
  clearTimeout(offer.timer);
  undoOffer = null;
  $('undoBar').hidden = true;
  let failed = false;
  if (record.entries.length && libRestore(record) < 0) {
    failed = true;
    libReleaseHold(record);
  }
  if (!failed && record.moves.length) {
    const back = new Map(record.moves);
    failed = libSetMeta(record.moves.map(([item]) => item), (item) => ({ folder: back.get(item) })) < 0;
  }
  if (!failed && record.folders) failed = !writeKept(record.folders);
  if (!failed && record.view !== undefined) setLibFolder(record.view);
  rebuildLibrary();
  renderLibrary();
  if (failed) {
    refusedNote('undo');
    return;
  }
  showNote(record.entries.length ? restoredText(record) : 'Undone.');
  const first = record.entries.map((e) => e.item).concat(record.moves.map(([item]) => item))
    .map((item) => $('scriptList').querySelector(`[data-key="s:${item.id}"]`)).find(Boolean);
  (first || $('newBtn')).focus();
}

export function isTextTarget(node) {
  if (!node || node.nodeType !== 1) return false;
  if (node.isContentEditable || node.tagName === 'TEXTAREA' || node.tagName === 'SELECT') return true;
  if (node.tagName !== 'INPUT') return false;
  return !['button', 'checkbox', 'radio', 'range', 'color', 'file', 'submit', 'reset'].includes(node.type);
}

// The library is shown and nothing covers it: no dialog, no editor.
export function libraryFree() {
  return libraryShown() && !document.querySelector('dialog[open]') && !$('editorModal').classList.contains('open');
}

export function onUndoKey(e) {
  if (!undoOffer || e.shiftKey || e.altKey || !(e.ctrlKey || e.metaKey) || e.key.toLowerCase() !== 'z') return;
  if (!libraryFree()) return;
  if (isTextTarget(document.activeElement)) return;
  e.preventDefault();
  undoLast();
}
