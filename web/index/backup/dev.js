// ---- Developer hook members of import, export and backup (only with the developer flag kv_dev) ----

testHookAdd({
  libraryBackup, importLibraryBackup, closeUndo, undoLast, zipStore, crc32, openFolder,
  libraryFolders: () => allFolders(),
  transfer: {
    loadFiles, folderUpload, importDropped, rtfToText, decodeImportText, parseDocument, htmlFileToRich, beginLibraryImport,
    cancelLibraryImport, exportScripts, exportScript, archiveFiles, safeFileSegment, saveBackup, restoreBackupFile,
    backupContentKey, addDemoScript,
    running: () => !!libraryImport,
  },
});
