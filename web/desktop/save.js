// ---- Saving recordings through the system's save dialog ----
// KV_STREAM_SAVE streams a take to the file the user chose, chunk by chunk, in order; KV_NATIVE_SAVE
// saves a finished take in one piece. Bodies cross as the Blob itself over the byte channel, never
// copied into script memory.
import { invoke, log, plainText } from './core.js';

function saveFailureText(e) {
  if (typeof e === 'string') return e;
  return (e && e.message) || plainText(e);
}

const streamSave = (() => {
  // The write queue: each chunk after the previous one succeeded; the first failure sticks.
  let queue = Promise.resolve();
  return Object.freeze({
    begin(filename) {
      queue = Promise.resolve();
      return Promise.resolve(invoke('save_stream_begin', { filename: String(filename) }));
    },
    chunk(blob) {
      queue = queue.then(() => invoke('save_stream_chunk', blob));
      return queue;
    },
    async end() {
      let failure = null;
      try {
        await queue;
      } catch (e) {
        failure = e;
      }
      let path = null;
      try {
        path = await invoke('save_stream_end', {});
      } catch (e) {
        if (failure === null) failure = e;
      }
      if (failure !== null) throw failure;
      log('stream saved to', path);
      return path;
    },
    async abort() {
      try {
        await queue;
      } catch (_) {
        /* the partial file is deleted anyway */
      }
      await invoke('save_stream_abort', {});
    },
  });
})();

// False when the save failed; the failure's text is then `KV_NATIVE_SAVE.lastFailure`, for the page
// to show (a page download instead would be dropped by the web view).
async function nativeSave(blob, filename) {
  nativeSave.lastFailure = '';
  try {
    const path = await invoke('save_recording', blob, { headers: { 'x-filename': String(filename) } });
    log('saved to', path);
    return true;
  } catch (e) {
    nativeSave.lastFailure = saveFailureText(e);
    log('save failed', nativeSave.lastFailure);
    return false;
  }
}

// What this part of the page does when the page starts.
export function startSave() {
  nativeSave.lastFailure = '';

  Object.defineProperty(window, 'KV_STREAM_SAVE', { value: streamSave, enumerable: false });

  Object.defineProperty(window, 'KV_NATIVE_SAVE', { value: nativeSave, enumerable: false });
}
