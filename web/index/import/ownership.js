// ---- Imports: one at a time, owned by the library partition shown when it began ----
// A partition switch, the end of a session or the page going away cancels the running import; every
// await of an import checks that it still owns the library before anything is added.
import { pageHooks } from '../page/hooks.js';
import { acct, acctVisible } from '../library/partitions.js';
import { showNote } from '../library/actions.js';

const IMPORT_READ_MS = 15000;
const IMPORT_CANCELLED = 'Import cancelled.';

// The running import {controller, account}, or null.
export let libraryImport = null;

export function importCancelled() {
  const error = new Error(IMPORT_CANCELLED);
  error.name = 'AbortError';
  return error;
}

function shownAccountKey() {
  return acctVisible() ? acct.key : null;
}

export function beginLibraryImport() {
  if (libraryImport) {
    showNote('An import is already running. Wait for it to finish before choosing another file.');
    return null;
  }
  libraryImport = { controller: new AbortController(), account: shownAccountKey() };
  return libraryImport;
}

export function ownsLibraryImport(operation) {
  return !!operation && libraryImport === operation && !operation.controller.signal.aborted &&
    shownAccountKey() === operation.account;
}

export function finishLibraryImport(operation) {
  if (libraryImport === operation) libraryImport = null;
}

export function cancelLibraryImport() {
  const operation = libraryImport;
  if (!operation) return;
  libraryImport = null;
  operation.controller.abort();
}

// Reads a file as "text" or "arrayBuffer" for the import. The browser's read cannot be stopped, only
// its wait bounded; a result that arrives after the import lost the library is dropped.
export function readLibraryImport(file, method, operation) {
  if (!ownsLibraryImport(operation)) return Promise.reject(importCancelled());
  const signal = operation.controller.signal;
  return new Promise((resolve, reject) => {
    let done = false;
    let timer = null;
    const onAbort = () => finish(reject, importCancelled());
    function finish(settle, value) {
      if (done) return;
      done = true;
      clearTimeout(timer);
      signal.removeEventListener('abort', onAbort);
      settle(value);
    }
    timer = setTimeout(() => finish(reject, new Error('Reading the file took too long. Try the import again.')), IMPORT_READ_MS);
    signal.addEventListener('abort', onAbort);
    Promise.resolve()
      .then(() => (method === 'text' ? file.text() : file.arrayBuffer()))
      .then((value) => (ownsLibraryImport(operation) ? finish(resolve, value) : finish(reject, importCancelled())),
        (e) => finish(reject, e));
  });
}

pageHooks.cancelLibraryImport = cancelLibraryImport;
window.addEventListener('pagehide', cancelLibraryImport);
