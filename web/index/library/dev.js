// ---- Developer hook members of the library and the editor (only with the developer flag kv_dev) ----
import { plainTextOf, wordCountOf } from '../words/readable-text.js';
import { sanitizeRich, textToHtml } from '../words/sanitize-rich.js';
import { library, selectedId } from './state.js';
import { cleanFolder, newCid } from './model.js';
import {
  acct, bootLibrary, emailKey, guestAll, heldTombs, libAccount, libAuth, libraryLoadState, loadAcct,
  loadGuest, mergeFallback, persistAcct, persistGuest, rebuildLibrary, showPartition,
} from './partitions.js';
import {
  addToLibrary, libAdd, libDeleteMany, libEdit, libKeepUnsaved, libReleaseHold, libRestore, libSetMeta,
  pendingSyncCount,
} from './mutations.js';
import { libFolder, picked, renderLibrary, selecting } from './view.js';
import {
  closeUndo, deleteScripts, duplicateScript, moveScripts, openFolder, togglePin, undoLast, undoOffer,
} from './actions.js';
import { createFolder, deleteFolder, moveDialog, renameFolder } from './folder-dialog.js';
import { closeEditor, editingItem, editingLive, editorDraft, openEditor } from '../editor/editor.js';
import { testHookAdd } from '../dev/test-hook.js';

testHookAdd({
  sanitizeRich: (html) => sanitizeRich(html),
  textToHtml: (text) => textToHtml(text),
  library: {
    libAdd, addToLibrary, libEdit, libSetMeta, libDeleteMany, libRestore, libReleaseHold, libKeepUnsaved, pendingSyncCount,
    rebuildLibrary, renderLibrary, loadGuest, loadAcct, persistGuest, persistAcct, showPartition, bootLibrary, mergeFallback,
    emailKey, cleanFolder, newCid, libAccount, deleteScripts, moveScripts, togglePin, duplicateScript, undoLast, closeUndo,
    openFolder, createFolder, renameFolder, deleteFolder, moveDialog, openEditor, closeEditor, editorDraft, plainTextOf,
    wordCountOf,
    // The library's state as it is now (live objects, not copies).
    state: () => ({
      library, guestAll, acct, libAuth, libraryLoadState, selectedId, libFolder, selecting, picked: [...picked],
      held: [...heldTombs], undo: undoOffer ? { text: undoOffer.text, partition: undoOffer.partition, record: undoOffer.record } : null,
      editingItem, editingLive,
    }),
  },
});
