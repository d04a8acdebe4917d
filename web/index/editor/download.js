// ---- Downloads: a file handed to the browser (or, in the desktop shell, to its save dialog) ----
import { showNote } from '../library/actions.js';

// How long the file's object URL stays valid for the download to read it.
const DOWNLOAD_URL_MS = 5000;

// Starts a download of the object under the name; the object URL is released after `revokeMs`.
export function downloadBlob(blob, name, revokeMs) {
  const url = URL.createObjectURL(blob);
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  link.hidden = true;
  document.body.appendChild(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), revokeMs);
}

export function downloadFile(name, blob) {
  downloadBlob(blob, name, DOWNLOAD_URL_MS);
}

// Who waits to hear that the download of a suggested name was written: name -> callback(file name).
const downloadSavedWaiters = new Map();

// The desktop shell says when it wrote a download to the chosen file, or could not.
function listenForDownloads() {
  const events = window.__SHELL__ && window.__SHELL__.event;
  if (!events || typeof events.listen !== 'function') return false;
  const onFailed = (e) => {
    if (!e || e.fromShell !== true) return; // the shell's event only
    const p = e.payload || {};
    showNote(`Could not save “${p.name || 'the file'}”: ${p.reason || 'the file could not be written'}.`, true);
  };
  const onSaved = (e) => {
    if (!e || e.fromShell !== true) return;
    const p = e.payload || {};
    const waiter = downloadSavedWaiters.get(p.suggested);
    if (!waiter) return;
    downloadSavedWaiters.delete(p.suggested);
    waiter(String(p.name || p.suggested));
  };
  Promise.resolve(events.listen('kv:download-failed', onFailed)).catch(() => {});
  Promise.resolve(events.listen('kv:download-saved', onSaved)).catch(() => {});
  return true;
}

const downloadsReported = listenForDownloads();

// Calls `then` with the chosen file's name once the download of `name` is written; false when
// nobody will say so (a browser without the desktop shell).
export function whenDownloadSaved(name, then) {
  if (!downloadsReported) return false;
  downloadSavedWaiters.set(name, then);
  return true;
}
