// ---- Durable storage: a local-storage write counts only once it is on disk ----
// The web view writes local storage to disk seconds after a write returns; a crash in between would
// lose what the page was just told was saved. Every write to this page's local storage is therefore
// also made durable in the shell's storage journal before it returns (the shell replays the journal
// at the next start). A write the journal cannot take is undone and throws, as a full storage does,
// so the page's own refusal path runs. Windows without the journal keep plain local storage.
// While the page is being left the engine allows no waiting call: writes made then (the reader's
// window box) stay in local storage as they did before the journal.

// A large value usually changes in one place (one script of a library partition): only the change
// crosses to the journal, as the lengths of the unchanged start and end and the text between them.
const DURABLE_PATCH_MIN = 4096;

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

  let leaving = false;
  window.addEventListener('beforeunload', () => {
    leaving = true;
    setTimeout(() => {
      leaving = false; // the page stayed
    }, 0);
  });
  window.addEventListener('pagehide', () => {
    leaving = true;
  });

  // Per key, the value the journal holds as this page last wrote it: the base of a change. Every
  // write of this page goes through here, so it and the journal's copy change together.
  const journaled = new Map();

  // `base` is what the journal holds for the key as this page wrote it (undefined: unknown).
  function makeDurable(k, v, base) {
    let answer = null;
    if (base !== undefined && v.length >= DURABLE_PATCH_MIN) {
      const { head, tail } = commonEnds(base, v);
      answer = journal('patch', k, v.slice(head, v.length - tail), { base: base.length, head, tail });
    }
    if (answer !== true) answer = journal('set', k, v);
    if (answer === true) journaled.set(k, v);
    else journaled.delete(k);
    return answer;
  }

  function refusal(why) {
    toNative('error', 'storage write not made durable: ' + plainText(why));
    return new DOMException('The write could not be saved durably: ' + plainText(why), 'QuotaExceededError');
  }

  // The journal first, then local storage: the engine answers the journal's call on the thread that
  // also takes local storage's writes, so a large write just made would hold the call up. A write
  // local storage then refuses is taken back out of the journal (its old value journaled again).
  proto.setItem = function (name, value) {
    if (this !== storage) return setItem.call(this, name, value);
    const k = String(name);
    const v = String(value);
    // The journal's copy is compared, not local storage's: the page's own strings compare fastest.
    const base = journaled.get(k);
    if (base === v) return setItem.call(this, k, v);
    const before = getItem.call(this, k);
    // Journaled even when local storage holds the value already: it may hold one the journal never
    // took (written while the page was left, or put back from the engine's own copy), and the
    // journal's older value would come back over it after a crash. Marking it journaled without
    // that would also make the next change a patch of a value the journal does not hold.
    const answer = makeDurable(k, v, base);
    if (answer !== true && !leaving) throw refusal(answer);
    if (before === v) return undefined;
    try {
      setItem.call(this, k, v);
    } catch (e) {
      if (answer === true) {
        const undone = before === null ? journal('remove', k) : makeDurable(k, before, v);
        if (before === null && undone === true) journaled.delete(k);
        if (undone !== true) toNative('error', 'a refused storage write stays in the journal: ' + plainText(undone));
      }
      throw e;
    }
    return undefined;
  };

  proto.removeItem = function (name) {
    if (this !== storage) return removeItem.call(this, name);
    const k = String(name);
    if (getItem.call(this, k) === null) return undefined;
    journaled.delete(k);
    const answer = journal('remove', k);
    if (answer !== true && !leaving) throw refusal(answer);
    removeItem.call(this, k);
    return undefined;
  };

  proto.clear = function () {
    if (this !== storage) return clear.call(this);
    const names = [];
    for (let i = 0; i < this.length; i++) names.push(key.call(this, i));
    for (const name of names) proto.removeItem.call(this, name);
    return undefined;
  };
}

if (typeof shellBridge.journal === 'function') installDurableStorage(shellBridge.journal);
