// ---- Durable storage: a local-storage write counts only once it is on disk ----
// The web view writes local storage to disk seconds after a write returns; a crash in between would
// lose what the page was just told was saved. Every write to this page's local storage is therefore
// also made durable in the shell's storage journal (the shell replays the journal at the next
// start). The writes of one frame go together: the first write queues a flush before the frame is
// drawn, and the flush hands them all to the shell in one call, one append and one sync, before
// anything the page did in that frame (a "Saved", a closed editor) is shown. A page that is not
// drawn (minimised) flushes on a short timer instead.
// The library's partitions do not live in local storage at all: its quota would cap the library.
// They are kept in the shell's page store beside the journal, read and written through the same
// local-storage calls; a partition an earlier version left in local storage moves there at start.
// A flush the shell refuses (a full disk) is said at once, and every later write is refused as a
// full storage is, so the page's own "Not saved" path runs. Windows without the journal keep plain
// local storage.
import { D, plainText, shellBridge, toNative } from './core.js';

// A large value usually changes in one place (one script of a library partition): only the change
// crosses to the shell, as the lengths of the unchanged start and end and the text between them.
const DURABLE_PATCH_MIN = 4096;
// The flush of a page that gets no frames (minimised, hidden).
const DURABLE_FLUSH_MS = 50;

// Keys kept in the page store: the guest partition and the account partitions of the library.
function pageStoreKey(k) {
  return k === 'kv_library' || k.startsWith('sv_lib:');
}

// The lengths of the common start and end of two texts, never cutting a surrogate pair. Equal runs
// are skipped in long strides first.
function commonEnds(a, b) {
  const n = Math.min(a.length, b.length);
  let head = 0;
  for (let step = 4096; step >= 1; step >>= 4) {
    while (head + step <= n && a.substr(head, step) === b.substr(head, step)) head += step;
  }
  if (head > 0) {
    const c = a.charCodeAt(head - 1);
    if (c >= 0xd800 && c <= 0xdbff) head--;
  }
  const room = n - head;
  let tail = 0;
  for (let step = 4096; step >= 1; step >>= 4) {
    while (tail + step <= room && a.substr(a.length - tail - step, step) === b.substr(b.length - tail - step, step)) tail += step;
  }
  if (tail > 0) {
    const c = a.charCodeAt(a.length - tail);
    if (c >= 0xdc00 && c <= 0xdfff) tail--;
  }
  return { head, tail };
}

function installDurableStorage(journal) {
  let storage;
  try {
    storage = window.localStorage;
  } catch (_) {
    return;
  }
  if (!storage || typeof Storage === 'undefined') return;
  const proto = Storage.prototype;
  const getItem = proto.getItem;
  const setItem = proto.setItem;
  const removeItem = proto.removeItem;
  const key = proto.key;
  const clear = proto.clear;

  // Why writes are refused (the journal failed), or null.
  let broken = null;
  // Per key, the value the shell holds as this page last wrote it (null: removed): the base of a
  // change. Every write of this page goes through here, so it and the shell's copy change together.
  const journaled = new Map();
  // Writes not yet handed to the shell, by key: the value, or null for a removal.
  const pending = new Map();
  // The page store: the keys it holds, and the values read so far (null: none).
  const stored = new Map();
  let storeKeys = new Set();

  function refusal(why) {
    return new DOMException('The write could not be saved durably: ' + plainText(why), 'QuotaExceededError');
  }

  let leaving = false;
  function fail(why) {
    broken = plainText(why);
    toNative('error', 'storage writes not made durable: ' + broken);
    if (!leaving && typeof D.notice === 'function') {
      try {
        D.notice('Your latest changes could not be saved on this computer: ' + broken + '. Save a backup of your library before closing.');
      } catch (_) {
        /* the note is in the log */
      }
    }
  }

  // The shell's record of one pending write.
  function recordOf(k, v) {
    const area = pageStoreKey(k) ? 'store' : 'journal';
    if (v === null) return { area, op: 'remove', key: k };
    const base = journaled.get(k);
    if (typeof base === 'string' && v.length >= DURABLE_PATCH_MIN) {
      const { head, tail } = commonEnds(base, v);
      return { area, op: 'patch', key: k, value: v.slice(head, v.length - tail), cut: { base: base.length, head, tail } };
    }
    return { area, op: 'set', key: k, value: v };
  }

  let flushTimer = null;
  let flushFrame = null;
  function flush() {
    clearTimeout(flushTimer);
    cancelAnimationFrame(flushFrame);
    flushTimer = null;
    flushFrame = null;
    if (!pending.size || broken) return broken === null;
    const writes = [...pending];
    pending.clear();
    let answer = journal.write(writes.map(([k, v]) => recordOf(k, v)));
    // A change of a value the shell no longer holds as this page thinks: the whole values instead.
    if (answer !== true && writes.some(([k]) => journaled.has(k))) {
      for (const [k] of writes) journaled.delete(k);
      answer = journal.write(writes.map(([k, v]) => recordOf(k, v)));
    }
    if (answer !== true) {
      fail(answer);
      return false;
    }
    for (const [k, v] of writes) journaled.set(k, v);
    return true;
  }

  function queue(k, v) {
    pending.set(k, v);
    if (flushTimer === null) {
      flushFrame = requestAnimationFrame(flush);
      flushTimer = setTimeout(flush, DURABLE_FLUSH_MS);
    }
  }

  // Leaving the page allows no waiting call: what is pending goes before that.
  window.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'hidden') flush();
  });
  // The shell closes the window only after this.
  window.addEventListener('shell-storage-flush', () => flush());
  window.addEventListener('pagehide', () => {
    leaving = true;
    flush();
  });

  function storeGet(k) {
    if (stored.has(k)) return stored.get(k);
    if (!storeKeys.has(k)) return null;
    const v = journal.read(k);
    stored.set(k, v);
    journaled.set(k, v);
    return v;
  }

  proto.getItem = function (name) {
    if (this !== storage) return getItem.call(this, name);
    const k = String(name);
    return pageStoreKey(k) ? storeGet(k) : getItem.call(this, k);
  };

  proto.setItem = function (name, value) {
    if (this !== storage) return setItem.call(this, name, value);
    const k = String(name);
    const v = String(value);
    if (broken !== null) throw refusal(broken);
    if (pageStoreKey(k)) {
      if (storeGet(k) === v) return undefined;
      stored.set(k, v);
      storeKeys.add(k);
      queue(k, v);
      return undefined;
    }
    // Local storage refuses what is past its quota at once; nothing of it reaches the journal.
    setItem.call(this, k, v);
    if ((pending.has(k) ? pending.get(k) : journaled.get(k)) !== v) queue(k, v);
    return undefined;
  };

  proto.removeItem = function (name) {
    if (this !== storage) return removeItem.call(this, name);
    const k = String(name);
    if (broken !== null) throw refusal(broken);
    if (pageStoreKey(k)) {
      if (storeGet(k) === null) return undefined;
      stored.set(k, null);
      storeKeys.delete(k);
      queue(k, null);
      return undefined;
    }
    if (getItem.call(this, k) === null && !pending.has(k)) return undefined;
    removeItem.call(this, k);
    queue(k, null);
    return undefined;
  };

  proto.clear = function () {
    if (this !== storage) return clear.call(this);
    const names = [...storeKeys];
    for (let i = 0; i < this.length; i++) names.push(key.call(this, i));
    for (const name of names) proto.removeItem.call(this, name);
    return undefined;
  };

  // The page store's keys; a shell that cannot say refuses every write (nothing would be durable).
  try {
    storeKeys = new Set(journal.keys());
  } catch (e) {
    broken = plainText(e && e.message ? e.message : e);
    toNative('error', 'storage writes not made durable: ' + broken);
    return;
  }

  // A library an earlier version kept in local storage moves to the page store: written there
  // first, then taken out of local storage (and out of the journal, whose replay would bring it
  // back). A copy the store already has is the newer one.
  const moving = [];
  for (let i = 0; i < storage.length; i++) {
    const k = key.call(storage, i);
    if (k !== null && pageStoreKey(k)) moving.push(k);
  }
  for (const k of moving) {
    if (!storeKeys.has(k)) proto.setItem.call(storage, k, getItem.call(storage, k));
  }
  if (moving.length && flush()) {
    for (const k of moving) removeItem.call(storage, k);
    journal.write(moving.map((k) => ({ area: 'journal', op: 'remove', key: k })));
  }

  // For tests and measurements: hands what is pending to the shell now; false when it was refused.
  D.flushStorage = flush;
}

// What this part of the page does when the page starts.
export function startDurableStore() {
  if (shellBridge.journal && typeof shellBridge.journal.write === 'function') installDurableStorage(shellBridge.journal);
}
