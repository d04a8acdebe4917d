// ---- Take store: the page's own library of recordings in IndexedDB ----
// "takes" holds one record per take; "chunks" its data, {takeId, seq, blob}, committed as it arrives
// together with the take's byte count, so a record and its chunks agree whatever moment the page dies.
import { MIB } from '../page/store.js';
import { activeScript } from '../words/script-build.js';
import { recFailure } from './state.js';
import { webmWholeEnd } from './webm-cut.js';

const VIDEO_DB = 'scrollvane-recordings';
const TAKE_NAME_MAX = 150;
export const IMPORT_MAX_BYTES = 128 * MIB;
let videoDbOpen = null;

function openVideoDb() {
  if (videoDbOpen) return videoDbOpen;
  videoDbOpen = new Promise((resolve, reject) => {
    let request;
    try {
      request = indexedDB.open(VIDEO_DB, 1);
    } catch (e) {
      reject(e);
      return;
    }
    request.onupgradeneeded = () => {
      const db = request.result;
      if (!db.objectStoreNames.contains('takes')) db.createObjectStore('takes', { keyPath: 'id' });
      if (!db.objectStoreNames.contains('chunks')) {
        const chunks = db.createObjectStore('chunks', { keyPath: ['takeId', 'seq'] });
        chunks.createIndex('take', 'takeId');
      }
    };
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error || new Error('Storage operation interrupted'));
  });
  videoDbOpen.catch(() => {
    videoDbOpen = null;
  });
  return videoDbOpen;
}

// Runs `run(tx)` in one transaction; resolves with the result of the request it returned, once the
// transaction completed.
async function videoTx(stores, mode, run) {
  const db = await openVideoDb();
  return new Promise((resolve, reject) => {
    const tx = db.transaction(stores, mode);
    let request = null;
    tx.oncomplete = () => resolve(request && 'result' in request ? request.result : undefined);
    tx.onerror = () => reject(tx.error || new Error('Storage operation interrupted'));
    tx.onabort = () => reject(tx.error || new Error('Storage operation interrupted'));
    try {
      request = run(tx) || null;
    } catch (e) {
      try {
        tx.abort();
      } catch (_) {
        /* already finished */
      }
      reject(e);
    }
  });
}

export function putTake(take) {
  return videoTx(['takes'], 'readwrite', (tx) => tx.objectStore('takes').put(take));
}

export function newTakeId() {
  return crypto.randomUUID();
}

export function secondsSince(ms) {
  return Math.max(0, (Date.now() - ms) / 1000);
}

// Takes of this page's sinks: recovery at load leaves them alone.
const ownTakeIds = new Set();

// The take-library sink of one part: the record is stored before the sink is handed out.
export async function makeLibrarySink(filename) {
  let take = {
    id: newTakeId(),
    name: filename,
    filename,
    created: Date.now(),
    script: activeScript && activeScript.name ? String(activeScript.name) : '',
    status: 'recording',
    bytes: 0,
    duration: 0,
    mime: '',
    parts: 1,
  };
  ownTakeIds.add(take.id);
  await putTake(take);
  let queue = Promise.resolve();
  let seq = 0;
  let failed = false;
  const settled = () => queue.catch(() => undefined);
  return {
    library: true,
    take: () => take,
    write(blob) {
      queue = queue.then(async () => {
        const next = { ...take, bytes: take.bytes + blob.size, duration: secondsSince(take.created) };
        if (blob.type) next.mime = blob.type;
        try {
          await videoTx(['takes', 'chunks'], 'readwrite', (tx) => {
            tx.objectStore('chunks').put({ takeId: take.id, seq, blob });
            tx.objectStore('takes').put(next);
          });
        } catch (e) {
          failed = true;
          throw e;
        }
        seq += 1;
        take = next;
      });
      return queue;
    },
    async abort() {
      await settled();
      if (take.bytes > 0) await putTake({ ...take, status: 'interrupted' });
      else await videoTx(['takes'], 'readwrite', (tx) => tx.objectStore('takes').delete(take.id));
    },
    async close() {
      await settled();
      const status = failed || recFailure ? 'interrupted' : take.bytes > 0 ? 'saved' : 'empty';
      take = { ...take, status, duration: secondsSince(take.created) };
      await putTake(take);
      if (failed) throw new Error('Device storage could not accept the full take');
      return take.filename;
    },
  };
}

// A finished video in one piece: a record and a single chunk, in one transaction.
export async function saveVideoBlob(blob, name) {
  const take = {
    id: newTakeId(),
    name,
    filename: name,
    created: Date.now(),
    status: 'saved',
    bytes: blob.size,
    duration: 0,
    mime: blob.type || '',
    script: '',
  };
  await videoTx(['takes', 'chunks'], 'readwrite', (tx) => {
    tx.objectStore('takes').put(take);
    tx.objectStore('chunks').put({ takeId: take.id, seq: 0, blob });
  });
  return take;
}

export function takeChunks(id) {
  return videoTx(['chunks'], 'readonly', (tx) => tx.objectStore('chunks').index('take').getAll(id));
}

export async function takeBlob(take) {
  if (take.handle) {
    const opts = { mode: 'read' };
    let state = typeof take.handle.queryPermission === 'function' ? await take.handle.queryPermission(opts) : 'granted';
    if (state !== 'granted' && typeof take.handle.requestPermission === 'function') {
      state = await take.handle.requestPermission(opts);
    }
    if (state !== 'granted') throw new Error('Allow access to the saved video to open it.');
    return take.handle.getFile();
  }
  const chunks = (await takeChunks(take.id)) || [];
  if (!chunks.length) {
    if (take.path) throw new Error('This video was saved to ' + take.path + '. Import it to preview here.');
    throw new Error('No video data was saved.');
  }
  chunks.sort((a, b) => a.seq - b.seq);
  return new Blob(chunks.map((c) => c.blob), { type: take.mime || 'video/webm' });
}

export function allTakes() {
  return videoTx(['takes'], 'readonly', (tx) => tx.objectStore('takes').getAll());
}

export async function renameTake(id, name) {
  const trimmed = String(name || '').trim();
  if (!trimmed) return false;
  await videoTx(['takes'], 'readwrite', (tx) => {
    const store = tx.objectStore('takes');
    const got = store.get(id);
    got.onsuccess = () => {
      if (got.result) store.put({ ...got.result, name: trimmed.slice(0, TAKE_NAME_MAX) });
    };
  });
  return true;
}

// The record and every chunk of the take, in one transaction.
export function deleteTake(id) {
  return videoTx(['takes', 'chunks'], 'readwrite', (tx) => {
    tx.objectStore('takes').delete(id);
    const cursor = tx.objectStore('chunks').index('take').openKeyCursor(IDBKeyRange.only(id));
    cursor.onsuccess = () => {
      const c = cursor.result;
      if (!c) return;
      tx.objectStore('chunks').delete(c.primaryKey);
      c.continue();
    };
  });
}

// ---- Recovery of takes cut short ----
// A take still "recording" at load was cut off with its page (a crash, a kill). Its chunks end where
// the page died, often inside a frame: it is cut at the end of its last whole frame and marked
// interrupted (`recovered`), so that it plays to its end without an error; one with no whole frame
// at all holds nothing and is deleted. Data that is not WebM is kept as it is.

// `blob` with `patches` ({at, bytes}, offsets in the take) written over it; it starts at `start`.
function patchedBlob(blob, start, patches) {
  const parts = [];
  let pos = 0;
  for (const p of [...patches].sort((a, b) => a.at - b.at)) {
    const from = Math.max(0, p.at - start);
    const to = Math.min(blob.size, p.at + p.bytes.length - start);
    if (from > pos) parts.push(blob.slice(pos, from));
    parts.push(p.bytes.subarray(from - (p.at - start), to - (p.at - start)));
    pos = to;
  }
  parts.push(blob.slice(pos));
  return new Blob(parts, { type: blob.type });
}

// The chunks (in order) cut at `end` with `patches` written over them: {put: chunks that change,
// drop: sequence numbers of chunks that go}.
function cutChunks(chunks, end, patches) {
  const put = [];
  const drop = [];
  let start = 0;
  for (const chunk of chunks) {
    const stop = start + chunk.blob.size;
    const hits = patches.filter((p) => p.at < stop && p.at + p.bytes.length > start);
    if (start >= end) drop.push(chunk.seq);
    else if (stop > end || hits.length) {
      let blob = stop > end ? chunk.blob.slice(0, end - start, chunk.blob.type) : chunk.blob;
      if (hits.length) blob = patchedBlob(blob, start, hits);
      put.push({ ...chunk, blob });
    }
    start = stop;
  }
  return { put, drop };
}

async function recoverCutTake(take) {
  const chunks = ((await takeChunks(take.id)) || []).sort((a, b) => a.seq - b.seq);
  const cut = chunks.length ? await webmWholeEnd(chunks.map((c) => c.blob)) : { end: 0, patches: [] };
  if (cut && !cut.end) {
    await deleteTake(take.id);
    return;
  }
  const bytes = chunks.reduce((n, c) => n + c.blob.size, 0);
  const end = cut ? cut.end : bytes;
  const { put, drop } = cut ? cutChunks(chunks, end, cut.patches) : { put: [], drop: [] };
  await videoTx(['takes', 'chunks'], 'readwrite', (tx) => {
    const store = tx.objectStore('chunks');
    for (const seq of drop) store.delete([take.id, seq]);
    for (const chunk of put) store.put(chunk);
    tx.objectStore('takes').put({ ...take, bytes: end, status: 'interrupted', recovered: true });
  });
}

export async function recoverInterruptedTakes() {
  const takes = await allTakes();
  for (const take of takes) {
    if (take.status !== 'recording' || ownTakeIds.has(take.id)) continue;
    try {
      await recoverCutTake(take);
    } catch (e) {
      console.warn('recovering a take failed', take.id, e);
    }
  }
}
