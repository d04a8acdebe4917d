// ---- Library backup: the visible library as one JSON file, and a restore that only adds ----
import { $ } from '../page/elements.js';
import { pageHooks } from '../page/hooks.js';
import { store } from '../page/store.js';
import { wordCountOf } from '../words/readable-text.js';
import { sanitizeRich, textToHtml } from '../words/sanitize-rich.js';
import { cleanScriptName, library } from '../library/state.js';
import { cleanFolder, isPlainObject, newCid, prepItem } from '../library/model.js';
import { acct, acctVisible, guestAll, persistHome, rebuildLibrary } from '../library/partitions.js';
import { renderLibrary } from '../library/view.js';
import { showNote } from '../library/actions.js';
import { downloadBlob, whenDownloadSaved } from '../editor/download.js';
import {
  beginLibraryImport, finishLibraryImport, ownsLibraryImport, readLibraryImport,
} from '../import/ownership.js';
import { utf8Length } from '../import/text.js';

const LIBRARY_BACKUP_LIMITS = Object.freeze({ scripts: 2000, bytes: 20971520, scriptBytes: 2097152 });
const BACKUP_FORMAT = 'scrollvane-library';
const BACKUP_FILE_NAME = 'scrollvane-library.json';
const BACKUP_TOO_LARGE = 'Library backups must be no larger than 20 MB.';
const BACKUP_INVALID = 'A script in this backup is invalid.';

function textOrAbsent(value) {
  return value === undefined || value === null || typeof value === 'string';
}

function backupScriptBytes(entry) {
  return utf8Length(typeof entry.rich === 'string' ? entry.rich : '') + utf8Length(typeof entry.text === 'string' ? entry.text : '');
}

// The first rule the backup breaks throws its message.
function validateBackup(backup) {
  if (!isPlainObject(backup) || backup.format !== BACKUP_FORMAT || backup.version !== 1 || !Array.isArray(backup.scripts) ||
      backup.scripts.length > LIBRARY_BACKUP_LIMITS.scripts) {
    throw new Error('Choose a Scrollvane library backup with up to 2,000 scripts.');
  }
  const scripts = backup.scripts;
  if (scripts.some((e) => !isPlainObject(e) || typeof e.name !== 'string' || !textOrAbsent(e.rich) || !textOrAbsent(e.text))) {
    throw new Error(BACKUP_INVALID);
  }
  const badFolder = (f) => f !== undefined && f !== null && !(typeof f === 'string' && f.length <= 1000);
  const badPin = (p) => p !== undefined && p !== null && typeof p !== 'boolean';
  if (scripts.some((e) => badFolder(e.folder) || badPin(e.pinned))) throw new Error(BACKUP_INVALID);
  if (scripts.some((e) => backupScriptBytes(e) > LIBRARY_BACKUP_LIMITS.scriptBytes)) throw new Error('A script is larger than 2 MB.');
  if (utf8Length(JSON.stringify(backup, null, 2)) > LIBRARY_BACKUP_LIMITS.bytes) throw new Error(BACKUP_TOO_LARGE);
}

export function libraryBackup() {
  const scripts = library.map((item) => {
    const entry = { name: item.name, text: typeof item.text === 'string' ? item.text : null, rich: typeof item.rich === 'string' ? item.rich : null };
    if (item.rich !== undefined && item.rich !== null) entry.text = null;
    if (item.folder) entry.folder = item.folder;
    if (item.pinned) entry.pinned = true;
    return entry;
  });
  const backup = { format: BACKUP_FORMAT, version: 1, scripts };
  validateBackup(backup);
  return backup;
}

// Who a script is: its name, its sanitised content and its folder.
export function backupContentKey(entry) {
  const rich = entry.rich !== undefined && entry.rich !== null ? entry.rich : textToHtml(entry.text);
  return JSON.stringify([cleanScriptName(entry.name), sanitizeRich(rich), cleanFolder(entry.folder || '')]);
}

function normalisedBackupEntry(e) {
  const rich = typeof e.rich === 'string' ? sanitizeRich(e.rich) : null;
  const entry = {
    name: cleanScriptName(e.name),
    rich,
    text: rich !== null ? null : typeof e.text === 'string' ? e.text : '',
    folder: cleanFolder(e.folder),
    pinned: e.pinned === true,
  };
  if (backupScriptBytes(entry) > LIBRARY_BACKUP_LIMITS.scriptBytes) {
    throw new Error('A script is larger than 2 MB after restoring its formatting.');
  }
  return entry;
}

// Adds the backup's scripts that the library does not hold yet; returns how many. Nothing changes
// when it throws.
export function importLibraryBackup(raw) {
  validateBackup(raw);
  const entries = raw.scripts.map(normalisedBackupEntry);
  validateBackup({ format: raw.format, version: raw.version, scripts: entries });
  const known = new Set(library.map(backupContentKey));
  const kept = [];
  for (const entry of entries) {
    const count = wordCountOf(entry);
    const key = backupContentKey(entry);
    if (!count || known.has(key)) continue;
    known.add(key);
    kept.push(Object.assign(entry, { count }));
  }
  if (!kept.length) return 0;
  if (!store.ok) throw new Error('Browser storage is unavailable. Keep your backup.');
  const toAcct = acctVisible();
  const home = toAcct ? acct.scripts : guestAll;
  const now = Date.now();
  const added = kept.map((entry) => {
    const fields = { cid: newCid(), name: entry.name, count: entry.count, folder: entry.folder, pinned: entry.pinned, localUpdated: now };
    if (entry.rich !== null) fields.rich = entry.rich;
    else fields.text = entry.text;
    const item = prepItem(fields);
    if (toAcct) {
      item.dirty = true;
      item.edits = 1;
    }
    return item;
  });
  home.push(...added);
  if (!persistHome(toAcct ? 'acct' : 'guest')) {
    home.splice(home.length - added.length, added.length);
    throw new Error('There is not enough browser storage to restore this backup. Your original scripts are unchanged.');
  }
  rebuildLibrary();
  pageHooks.libSync.kick();
  renderLibrary();
  return added.length;
}

export function saveBackup() {
  let text;
  try {
    text = JSON.stringify(libraryBackup(), null, 2);
  } catch (e) {
    showNote(((e && e.message) || 'Could not prepare this backup.') +
      ' No backup was downloaded. Open individual scripts in the editor to download copies. Your library is unchanged.', true);
    return;
  }
  // In the desktop window the save dialog is still open here: the note waits for the written file.
  const reported = whenDownloadSaved(BACKUP_FILE_NAME, (file) => showNote(`Backup saved as “${file}”.`));
  downloadBlob(new Blob([text], { type: 'application/json' }), BACKUP_FILE_NAME, 1000);
  if (!reported) showNote('Backup download started.');
}

export async function restoreBackupFile(file) {
  if (!file) return;
  const operation = beginLibraryImport();
  if (!operation) return;
  try {
    if (file.size > LIBRARY_BACKUP_LIMITS.bytes) throw new Error(BACKUP_TOO_LARGE);
    const text = await readLibraryImport(file, 'text', operation);
    if (!ownsLibraryImport(operation)) return;
    const added = importLibraryBackup(JSON.parse(text));
    showNote(`${added} scripts restored. Existing scripts were kept.`);
  } catch (e) {
    if (ownsLibraryImport(operation)) showNote((e && e.message) || 'Could not restore this backup.', true);
  } finally {
    finishLibraryImport(operation);
  }
}

function wireBackup() {
  const input = $('libraryBackupFile');
  const closeTools = (button) => {
    const tools = button.closest('details');
    if (tools) tools.open = false;
  };
  $('backupLibraryBtn').addEventListener('click', (e) => {
    closeTools(e.currentTarget);
    saveBackup();
  });
  $('restoreLibraryBtn').addEventListener('click', (e) => {
    closeTools(e.currentTarget);
    input.click();
  });
  input.addEventListener('change', () => {
    const file = input.files && input.files[0];
    input.value = '';
    restoreBackupFile(file);
  });
}

wireBackup();
