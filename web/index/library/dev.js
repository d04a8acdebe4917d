// ---- Developer hook members of the library and the editor (only with the developer flag kv_dev) ----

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
