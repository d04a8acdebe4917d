// ---- Library wiring: the view's controls, drag and drop, keyboard; loads the library at start ----
import { $ } from '../page/elements.js';
import { setSelectedId } from './state.js';
import { bootLibrary } from './partitions.js';
import { collapsedFolders, loadCollapsed, saveCollapsed } from './folders.js';
import {
  byId, folderPanelOpen, followRowWindow, librarySyncNow, picked, renderLibrary, rowWindow, selecting,
  setFolderPanelOpen, updateListFade,
} from './view.js';
import {
  closeLibraryMenus, deleteScripts, folderMenu, libraryFree, moveScripts, newScriptFolder, onUndoKey,
  openFolder, openLibMenu, pickedItems, rowMenu, selectAllShown, setSelecting, togglePick, undoLast,
} from './actions.js';
import {
  closeFolderDialog, createFolder, moveDialog, onFolderDialogClosed, runFolderAction,
} from './folder-dialog.js';
import { buildGuestOfferBar, setGuestOfferBar } from './guest-offer.js';
import { openEditor } from '../editor/editor.js';
import { exportScripts } from '../export/export.js';
import { importDropped } from '../import/sources.js';

const SCRIPTS_DRAG_TYPE = 'application/x-scrollvane-scripts';

function rowItem(node) {
  const row = node && node.closest ? node.closest('li[data-id]') : null;
  return row ? byId(Number(row.dataset.id)) : null;
}

function onListClick(e) {
  const t = e.target;
  if (t.closest('.lib-menu')) return;
  const folderRow = t.closest('[data-folder]');
  if (folderRow) {
    openFolder(folderRow.dataset.folder, true);
    return;
  }
  const item = rowItem(t);
  if (!item) return;
  if (t.closest('.lib-row-menu')) {
    rowMenu(item, t.closest('.lib-row-menu'));
  } else if (selecting || t.classList.contains('lib-pick')) {
    if (!selecting) return;
    togglePick(item, e.shiftKey);
  } else {
    setSelectedId(item.id);
    renderLibrary();
  }
}

function onListDoubleClick(e) {
  if (selecting || e.target.closest('.lib-row-menu, .lib-menu')) return;
  const item = rowItem(e.target);
  if (!item) return;
  setSelectedId(item.id);
  renderLibrary();
  $('startBtn').click();
}

// Enter or Space on a focused row acts as a click on it.
function onListKey(e) {
  if ((e.key !== 'Enter' && e.key !== ' ') || e.target.tagName !== 'LI') return;
  e.preventDefault();
  e.target.click();
}

function onTreeClick(e) {
  const t = e.target;
  if (t.closest('.lib-menu')) return;
  const twisty = t.closest('[data-twisty]');
  const menu = t.closest('[data-folder-menu]');
  const open = t.closest('.tree-label');
  if (twisty) {
    const path = twisty.dataset.twisty;
    if (!collapsedFolders.delete(path)) collapsedFolders.add(path);
    saveCollapsed();
    renderLibrary();
  } else if (menu) {
    folderMenu(menu.dataset.folderMenu, menu);
  } else if (open) {
    openFolder(open.dataset.all ? null : open.dataset.folder);
  }
}

function onCrumbClick(e) {
  const b = e.target.closest('button');
  if (b) openFolder(b.dataset.all ? null : b.dataset.folder, true);
}

// ---- drag and drop

function onDragStart(e) {
  const item = rowItem(e.target);
  if (!item || !e.dataTransfer) return;
  const ids = selecting && picked.has(item.id) ? pickedItems().map((x) => x.id) : [item.id];
  e.dataTransfer.setData(SCRIPTS_DRAG_TYPE, ids.join(','));
  e.dataTransfer.effectAllowed = 'move';
}

function dropTarget(e) {
  return e.target.closest ? e.target.closest('[data-drop]') : null;
}

function dragKind(e) {
  const types = e.dataTransfer ? [...e.dataTransfer.types] : [];
  if (types.includes(SCRIPTS_DRAG_TYPE)) return 'scripts';
  return types.includes('Files') ? 'files' : null;
}

function clearDropMarks() {
  for (const n of $('libraryView').querySelectorAll('.drop-target')) n.classList.remove('drop-target');
}

function onDragOver(e) {
  const target = dropTarget(e);
  if (!target || !dragKind(e)) return;
  e.preventDefault();
  e.dataTransfer.dropEffect = dragKind(e) === 'scripts' ? 'move' : 'copy';
  if (!target.classList.contains('drop-target')) {
    clearDropMarks();
    target.classList.add('drop-target');
  }
}

function onDragLeave(e) {
  const target = dropTarget(e);
  if (target && !target.contains(e.relatedTarget)) target.classList.remove('drop-target');
}

function onDrop(e) {
  const target = dropTarget(e);
  clearDropMarks();
  if (!target || !dragKind(e)) return;
  e.preventDefault();
  const folder = target.dataset.drop;
  if (dragKind(e) === 'files') {
    importDropped(e.dataTransfer, folder);
    return;
  }
  const ids = e.dataTransfer.getData(SCRIPTS_DRAG_TYPE).split(',').map(Number);
  const items = ids.map(byId).filter(Boolean);
  if (items.length) moveScripts(items, folder);
}

// ---- start

function wireLibrary() {
  const list = $('scriptList');
  if (!list) return;
  list.addEventListener('click', onListClick);
  list.addEventListener('dblclick', onListDoubleClick);
  list.addEventListener('keydown', onListKey);
  list.addEventListener('scroll', updateListFade, { passive: true });
  $('folderTree').addEventListener('click', onTreeClick);
  $('folderCrumbs').addEventListener('click', onCrumbClick);
  const view = $('libraryView');
  view.addEventListener('dragstart', onDragStart);
  view.addEventListener('dragover', onDragOver);
  view.addEventListener('dragleave', onDragLeave);
  view.addEventListener('drop', onDrop);
  $('folderToggle').addEventListener('click', () => {
    setFolderPanelOpen(!folderPanelOpen);
    renderLibrary();
  });
  $('newFolderBtn').addEventListener('click', () => createFolder(newScriptFolder()));
  $('newFolderMenuBtn').addEventListener('click', () => {
    const tools = $('newFolderMenuBtn').closest('details');
    if (tools) tools.open = false;
    createFolder(newScriptFolder());
  });
  $('libFilter').addEventListener('input', renderLibrary);
  $('libSort').addEventListener('change', renderLibrary);
  $('selectModeBtn').addEventListener('click', () => setSelecting(!selecting));
  $('selectDoneBtn').addEventListener('click', () => setSelecting(false));
  $('selectAllBtn').addEventListener('click', selectAllShown);
  $('moveSelBtn').addEventListener('click', () => moveDialog(pickedItems()));
  $('exportSelBtn').addEventListener('click', () => exportScripts(pickedItems()));
  $('deleteSelBtn').addEventListener('click', () => deleteScripts(pickedItems()));
  $('undoBtn').addEventListener('click', undoLast);
  $('libraryRetryBtn').addEventListener('click', librarySyncNow);
  $('newBtn').addEventListener('click', () => openEditor(null));
  const dialog = $('folderDialog');
  dialog.addEventListener('close', onFolderDialogClosed);
  $('folderDialogOk').addEventListener('click', () => runFolderAction('ok'));
  $('folderDialogAlt').addEventListener('click', () => runFolderAction('alt'));
  $('folderDialogCancel').addEventListener('click', closeFolderDialog);
  $('folderName').addEventListener('keydown', (e) => {
    if (e.key !== 'Enter') return;
    e.preventDefault();
    runFolderAction('ok');
  });
  document.addEventListener('keydown', (e) => {
    if (e.key === 'Escape' && selecting && !openLibMenu && libraryFree()) {
      setSelecting(false);
      return;
    }
    onUndoKey(e);
  });
  // Menus close when a press or the focus lands outside them.
  const outside = (e) => {
    if (openLibMenu && !openLibMenu.menu.contains(e.target) && e.target !== openLibMenu.button) closeLibraryMenus(false);
  };
  document.addEventListener('pointerdown', outside, true);
  document.addEventListener('focusin', outside);
  // A menu placed at its button closes when the button moves away under it.
  document.addEventListener('scroll', (e) => {
    if (openLibMenu && !openLibMenu.menu.contains(e.target)) closeLibraryMenus(false);
    // A long list keeps the rows in sight when the page around it scrolls.
    if (e.target !== list && rowWindow) followRowWindow(list);
  }, true);
  window.addEventListener('resize', () => closeLibraryMenus(false));
  setGuestOfferBar(buildGuestOfferBar());
}

loadCollapsed();
bootLibrary();
wireLibrary();
renderLibrary();
