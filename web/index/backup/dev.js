// ---- Developer hook members of import, export and backup (only with the developer flag kv_dev) ----
import { allFolders } from '../library/folders.js';
import { closeUndo, openFolder, undoLast } from '../library/actions.js';
import { beginLibraryImport, cancelLibraryImport, libraryImport } from '../import/ownership.js';
import { decodeImportText } from '../import/text.js';
import { rtfToText } from '../import/rtf.js';
import { htmlFileToRich, parseDocument } from '../import/document.js';
import { loadFiles } from '../import/pipeline.js';
import { addDemoScript, folderUpload, importDropped } from '../import/sources.js';
import { crc32, zipStore } from '../export/zip.js';
import { archiveFiles, exportScript, exportScripts, safeFileSegment } from '../export/export.js';
import {
  backupContentKey, importLibraryBackup, libraryBackup, restoreBackupFile, saveBackup,
} from './backup.js';
import { testHookAdd } from '../dev/test-hook.js';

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
