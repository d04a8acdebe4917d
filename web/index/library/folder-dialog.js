// ---- The folder dialog and the folder operations: new, rename, move to, delete ----
import { $ } from '../page/elements.js';
import { library } from './state.js';
import { FOLDER_LIMITS } from './model.js';
import { keyKeeper } from './partitions.js';
import { libDeleteMany, libSetMeta } from './mutations.js';
import {
  allFolders, collapsedFolders, depthOf, folderInput, folderLabel, isUnder, keptKey, leafOf, parentOf,
  plural, readKept, renamedPath, saveCollapsed, whatText, whereText, writeKept,
} from './folders.js';
import { el, libFolder, picked, renderLibrary, selecting, setLibFolder } from './view.js';
import {
  closeLibraryMenus, forgetDeleted, menuOwnerButton, moveScripts, newUndoRecord, offerUndo, openFolder,
  refusedNote, SAVE_REFUSED, showNote,
} from './actions.js';

// The dialog's open form {ok, alt, returnTo}, or null.
let folderForm = null;

// Opens the dialog. `spec`: {title, text, name: {label, value} | null, pick: {label, options: [[value,
// label]], value} | null, ok: {label, run}, alt: {label, run} | null}. `run(values)` returns an error
// text (the dialog stays open) or nothing (it closes); values are {name, pick}.
function openFolderDialog(spec) {
  const dialog = $('folderDialog');
  closeLibraryMenus(false);
  const active = document.activeElement;
  folderForm = { spec, returnTo: menuOwnerButton(active) || active };
  $('folderDialogTitle').textContent = spec.title;
  $('folderDialogText').textContent = spec.text || '';
  $('folderDialogText').hidden = !spec.text;
  $('folderDialogError').textContent = '';
  $('folderNameWrap').hidden = !spec.name;
  $('folderNameWrap').querySelector('span').textContent = (spec.name && spec.name.label) || 'Folder name';
  $('folderName').value = spec.name ? spec.name.value || '' : '';
  $('folderPickWrap').hidden = !spec.pick;
  $('folderPickWrap').querySelector('span').textContent = (spec.pick && spec.pick.label) || 'Folder';
  const pick = $('folderPick');
  pick.textContent = '';
  if (spec.pick) {
    for (const [value, label] of spec.pick.options) pick.appendChild(el('option', { value, text: label }));
    pick.value = spec.pick.value;
  }
  $('folderDialogOk').textContent = spec.ok.label || 'OK';
  $('folderDialogAlt').hidden = !spec.alt;
  $('folderDialogAlt').textContent = spec.alt ? spec.alt.label : '';
  if (!dialog.open) dialog.showModal();
  (spec.name ? $('folderName') : spec.pick ? pick : $('folderDialogOk')).focus();
}

export function closeFolderDialog() {
  const dialog = $('folderDialog');
  if (dialog.open) dialog.close();
}

export function onFolderDialogClosed() {
  const form = folderForm;
  folderForm = null;
  const back = form && form.returnTo;
  if (back && back.isConnected && back.getClientRects().length) back.focus();
}

export function runFolderAction(which) {
  if (!folderForm) return;
  const action = folderForm.spec[which];
  if (!action) return;
  const error = action.run({ name: $('folderName').value, pick: $('folderPick').value });
  if (error) {
    $('folderDialogError').textContent = error;
    return;
  }
  closeFolderDialog();
}

// ---- new folder

export function createFolder(parent) {
  const { depth } = FOLDER_LIMITS;
  if (depthOf(parent) >= depth) {
    showNote(`Folders can be nested at most ${depth} levels deep.`, true);
    return;
  }
  openFolderDialog({
    title: parent ? `New folder in “${leafOf(parent)}”` : 'New folder',
    name: { label: 'Folder name', value: '' },
    ok: {
      label: 'Create folder',
      run: ({ name }) => {
        const input = folderInput(name, parent, false);
        if (input.error) return input.error;
        if (!writeKept(readKept().concat([input.path]))) return 'This browser could not save the folder.';
        let changed = false;
        for (let p = parentOf(input.path); p; p = parentOf(p)) changed = collapsedFolders.delete(p) || changed;
        if (changed) saveCollapsed();
        openFolder(input.path);
        showNote(`Created folder “${leafOf(input.path)}”.`);
        return '';
      },
    },
  });
}

// ---- rename

// The error that renaming `from` to `to` would cause for a path under it, or "".
function renameLimitError(from, to) {
  const { depth, length } = FOLDER_LIMITS;
  const paths = library.map((item) => item.folder || '').concat(readKept()).filter((p) => isUnder(p, from));
  for (const p of paths) {
    const next = renamedPath(p, from, to);
    if (depthOf(next) > depth) return `Its subfolders would be nested more than ${depth} levels deep.`;
    if (next.length > length) return `A subfolder path would be longer than ${length} characters. Choose a shorter name.`;
  }
  return '';
}

export function renameFolder(path) {
  openFolderDialog({
    title: 'Rename folder',
    name: { label: 'Folder name', value: leafOf(path) },
    ok: {
      label: 'Rename',
      run: ({ name }) => {
        const input = folderInput(name, parentOf(path), true);
        if (input.error) return input.error;
        const to = input.path;
        if (to === path) return '';
        const limit = renameLimitError(path, to);
        if (limit) return limit;
        const putKeptBack = keyKeeper(keptKey());
        if (!writeKept(readKept().map((p) => renamedPath(p, path, to)))) return SAVE_REFUSED;
        const under = library.filter((item) => isUnder(item.folder || '', path));
        if (libSetMeta(under, (item) => ({ folder: renamedPath(item.folder, path, to) })) < 0) {
          putKeptBack();
          return SAVE_REFUSED;
        }
        const collapsed = [...collapsedFolders];
        collapsedFolders.clear();
        for (const p of collapsed) collapsedFolders.add(isUnder(p, path) ? renamedPath(p, path, to) : p);
        saveCollapsed();
        if (libFolder && isUnder(libFolder, path)) setLibFolder(renamedPath(libFolder, path, to));
        renderLibrary();
        showNote(`Renamed “${leafOf(path)}” to “${leafOf(to)}”.`);
        return '';
      },
    },
  });
}

// ---- delete

// The view after `path` is gone: its parent, or "All scripts" for a top-level folder.
function viewWithout(path) {
  if (libFolder === null || !isUnder(libFolder, path)) return libFolder;
  return parentOf(path) || null;
}

function deleteEmptyFolder(path) {
  const keptBefore = readKept();
  if (!writeKept(keptBefore.filter((p) => !isUnder(p, path)))) {
    refusedNote('delete the folder');
    return;
  }
  const view = libFolder;
  setLibFolder(viewWithout(path));
  offerUndo(newUndoRecord({ folders: keptBefore, view }), `Deleted folder “${leafOf(path)}”.`);
  renderLibrary();
}

// Every script and kept subfolder moves up one level.
function deleteFolderMoving(path, items) {
  const parent = parentOf(path);
  const keptBefore = readKept();
  const putKeptBack = keyKeeper(keptKey());
  const kept = keptBefore.filter((p) => p !== path).map((p) => renamedPath(p, path, parent));
  if (!writeKept(kept)) return SAVE_REFUSED;
  const moves = items.map((item) => [item, item.folder]);
  if (libSetMeta(items, (item) => ({ folder: renamedPath(item.folder, path, parent) })) < 0) {
    putKeptBack();
    return SAVE_REFUSED;
  }
  const view = libFolder;
  // A subfolder shown moves up with its scripts.
  setLibFolder(libFolder && libFolder !== path && isUnder(libFolder, path) ? renamedPath(libFolder, path, parent) : viewWithout(path));
  const n = items.length;
  offerUndo(newUndoRecord({ moves, folders: keptBefore, view }),
    `Deleted folder “${leafOf(path)}”; moved ${n} script${plural(n)} to ${whereText(parent)}.`);
  renderLibrary();
  return '';
}

function deleteFolderWithScripts(path, items) {
  const keptBefore = readKept();
  const putKeptBack = keyKeeper(keptKey());
  if (!writeKept(keptBefore.filter((p) => !isUnder(p, path)))) return SAVE_REFUSED;
  const record = libDeleteMany(items, true);
  if (!record) {
    putKeptBack();
    return SAVE_REFUSED;
  }
  forgetDeleted(record.entries);
  const view = libFolder;
  setLibFolder(viewWithout(path));
  const n = items.length;
  offerUndo(newUndoRecord({ entries: record.entries, folders: keptBefore, view }),
    `Deleted folder “${leafOf(path)}” and ${n} script${plural(n)}.`);
  renderLibrary();
  return '';
}

export function deleteFolder(path) {
  const items = library.filter((item) => isUnder(item.folder || '', path));
  if (!items.length) {
    deleteEmptyFolder(path);
    return;
  }
  const leaf = leafOf(path);
  const n = items.length;
  const deeper = items.some((item) => item.folder !== path);
  const them = n === 1 ? 'it' : 'them';
  const where = whereText(parentOf(path));
  openFolderDialog({
    title: `Delete folder “${leaf}”?`,
    text: `“${leaf}” holds ${n} script${plural(n)}` + (deeper ? ' (including its subfolders)' : '') +
      `. Move ${them} to ${where}, or delete ${them} with the folder?`,
    ok: { label: `Move script${plural(n)} to ${where}`, run: () => deleteFolderMoving(path, items) },
    alt: { label: 'Delete folder and ' + (n === 1 ? 'its script' : `its ${n} scripts`), run: () => deleteFolderWithScripts(path, items) },
  });
}

// ---- move to

export function moveDialog(items) {
  if (!items.length) return;
  const folders = allFolders();
  const shared = items.every((item) => (item.folder || '') === (items[0].folder || '')) ? items[0].folder || '' : '';
  openFolderDialog({
    title: `Move ${whatText(items)}`,
    pick: { label: 'Move to', options: [['', 'No folder']].concat(folders.map((f) => [f, folderLabel(f)])), value: shared },
    name: { label: 'Or a new folder inside it (optional)', value: '' },
    ok: {
      label: 'Move',
      run: ({ name, pick }) => {
        let target = pick;
        if (name.trim()) {
          const input = folderInput(name, pick, false);
          if (input.error) return input.error;
          target = input.path;
        }
        const moved = moveScripts(items, target, { quiet: true });
        if (moved === 0) return items.length === 1 ? 'It is already in that folder.' : 'They are already in that folder.';
        if (moved < 0) return SAVE_REFUSED;
        if (selecting) {
          picked.clear();
          renderLibrary();
        }
        return '';
      },
    },
  });
}
