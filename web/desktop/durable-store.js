// ---- Durable storage: a local-storage write counts only once it is on disk ----
// The web view writes local storage to disk seconds after a write returns; a crash in between would
// lose what the page was just told was saved. Every write to this page's local storage is therefore
// also made durable in the shell's storage journal before it returns (the shell replays the journal
// at the next start). A write the journal cannot take is undone and throws, as a full storage does,
// so the page's own refusal path runs. Windows without the journal keep plain local storage.
// While the page is being left the engine allows no waiting call: writes made then (the reader's
// window box) stay in local storage as they did before the journal.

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

  function putBack(area, name, before) {
    try {
      if (before === null) removeItem.call(area, name);
      else setItem.call(area, name, before);
    } catch (_) {
      /* the key keeps what the refused write left */
    }
  }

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

  function refuse(area, name, before, why) {
    if (leaving) return;
    putBack(area, name, before);
    toNative('error', 'storage write not made durable: ' + plainText(why));
    throw new DOMException('The write could not be saved durably: ' + plainText(why), 'QuotaExceededError');
  }

  proto.setItem = function (name, value) {
    if (this !== storage) return setItem.call(this, name, value);
    const k = String(name);
    const v = String(value);
    const before = getItem.call(this, k);
    setItem.call(this, k, v); // storage's own refusal throws here, before anything is journaled
    if (before === v) return undefined;
    const answer = journal('set', k, v);
    if (answer !== true) refuse(this, k, before, answer);
    return undefined;
  };

  proto.removeItem = function (name) {
    if (this !== storage) return removeItem.call(this, name);
    const k = String(name);
    const before = getItem.call(this, k);
    if (before === null) return undefined;
    removeItem.call(this, k);
    const answer = journal('remove', k);
    if (answer !== true) refuse(this, k, before, answer);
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
