// ---- Library partitions: the guest partition, one partition per account, and which one is open ----
// At most one account partition is open, and it is shown only once the account check has confirmed
// who is signed in, so one account's scripts and pending changes never surface under another.
import { pageHooks } from '../page/hooks.js';
import { store } from '../page/store.js';
import { library, selectedId, setLibrary, setSelectedId, takeNextId } from './state.js';
import { isPlainObject, ITEM_FIELDS, newCid, prepItem, sameContent, storedItem } from './model.js';
import { renderLibrary } from './view.js';

const LIB_GUEST = 'kv_library';
const LIB_ACCT = 'sv_lib:';
const LIB_ACTIVE = 'sv_lib_active';
export const GUEST_OFFER_OFF = 'sv_guest_offer_off:';
const ACCOUNT_KEY_RE = /^[A-Za-z0-9_-]{8,128}$/;
// Fixed for good: a change would strand every partition kept under an e-mail key.
const EMAIL_KEY_PREFIX = 'qzvx-byrh-kumf-jipsoq-gadw-tenyb:';
const OFFLINE_FALLBACK_MS = 6000;

// Every guest item (hidden server copies of older versions included).
export let guestAll = [];
// The open account partition {key, cursor, mode, scripts, tombstones}, or null.
export let acct = null;
// "guest", "pending", "account" or "offline".
export let libAuth = 'guest';
// "loading", "ready" or "error".
export let libraryLoadState = 'ready';
export function setLibraryLoadState(value) {
  libraryLoadState = value;
}
// Tombstones held back from the outbox while their delete can still be undone (memory only).
export const heldTombs = new Set();

export function guestItems() {
  return guestAll.filter((item) => !item.serverId);
}

function inAcct(item) {
  return !!acct && acct.scripts.includes(item);
}

export function acctVisible() {
  return !!acct && (libAuth === 'account' || libAuth === 'offline');
}

// Where an item lives: "acct", "guest", or null when it left both partitions.
export function homeOf(item) {
  if (!item) return null;
  if (inAcct(item)) return 'acct';
  return guestAll.includes(item) ? 'guest' : null;
}

export function rebuildLibrary() {
  const guest = guestItems();
  setLibrary(acctVisible() ? acct.scripts.concat(guest) : guest);
  if (selectedId !== null && !library.some((item) => item.id === selectedId)) setSelectedId(null);
}

// ---- loading and writing

export function loadGuest() {
  const raw = store.get(LIB_GUEST, []);
  let changed = false;
  guestAll = [];
  for (const stored of Array.isArray(raw) ? raw : []) {
    if (!isPlainObject(stored)) continue;
    const item = prepItem(stored);
    if (item.name !== stored.name) changed = true;
    if (!item.serverId && !item.cid) {
      item.cid = newCid();
      changed = true;
    }
    guestAll.push(item);
  }
  if (changed) persistGuest();
}

function cleanTombstone(t) {
  return { serverId: String(t.serverId), base: t.base === undefined ? null : t.base, name: t.name === undefined ? '' : t.name };
}

export function loadAcct(key) {
  const part = { key, cursor: 0, mode: null, scripts: [], tombstones: [] };
  const raw = store.get(LIB_ACCT + key, null);
  if (!isPlainObject(raw) || !Array.isArray(raw.scripts)) return part;
  if (typeof raw.cursor === 'number' && Number.isFinite(raw.cursor)) part.cursor = raw.cursor;
  if (raw.mode !== undefined) part.mode = raw.mode;
  part.scripts = raw.scripts.filter(isPlainObject).map(prepItem);
  if (Array.isArray(raw.tombstones)) {
    part.tombstones = raw.tombstones.filter((t) => isPlainObject(t) && t.serverId).map(cleanTombstone);
  }
  return part;
}

function clearUnsaved(items) {
  for (const item of items) if ('_unsaved' in item) delete item._unsaved;
}

// The JSON text of each item's stored form, kept while every stored field holds the same plain value:
// a change to one script writes its partition without turning every other script into text again.
const storedTexts = new WeakMap();

function storedItemText(item) {
  const hit = storedTexts.get(item);
  if (hit && hit.id === item.id && ITEM_FIELDS.every((field, k) => hit.values[k] === item[field])) return hit.text;
  const values = ITEM_FIELDS.map((field) => item[field]);
  const text = JSON.stringify(storedItem(item));
  // A list or an object can change in place (the sent hashes): such an item is never taken from here.
  if (values.every((v) => v === null || typeof v !== 'object')) storedTexts.set(item, { id: item.id, values, text });
  else storedTexts.delete(item);
  return text;
}

// The same text as JSON.stringify(items.map(storedItem)) between `before` and `after`, made in one
// piece: text added around a joined one would leave a large value in parts, to be copied whole again
// by the first comparison.
function storedItemsText(items, before = '', after = '') {
  const texts = items.map(storedItemText);
  if (!texts.length) return before + '[]' + after;
  texts[0] = before + '[' + texts[0];
  texts[texts.length - 1] += ']' + after;
  return texts.join(',');
}

export function persistGuest() {
  if (!store.setText(LIB_GUEST, storedItemsText(guestAll))) return false;
  clearUnsaved(guestAll);
  return true;
}

export function persistAcct(part = acct) {
  if (!part) return true;
  // {v, cursor, mode, scripts, tombstones}, the scripts' text made as the guest partition's is.
  const head = JSON.stringify({ v: 1, cursor: part.cursor, mode: part.mode });
  const text = storedItemsText(part.scripts, head.slice(0, -1) + ',"scripts":', ',"tombstones":' + JSON.stringify(part.tombstones) + '}');
  if (!store.setText(LIB_ACCT + part.key, text)) return false;
  clearUnsaved(part.scripts);
  return true;
}

export function persistHome(where) {
  return where === 'acct' ? persistAcct() : persistGuest();
}

function storedKeyExists(key) {
  try {
    return store.ok && localStorage.getItem(key) !== null;
  } catch (_) {
    return false;
  }
}

function removeStoredKey(key) {
  try {
    if (store.ok) localStorage.removeItem(key);
  } catch (_) {
    /* a key that cannot be removed waits for the next sign-in */
  }
}

// The raw stored text of a key, and a function that puts exactly that back (or removes the key
// when it was not there).
export function keyKeeper(key) {
  let raw = null;
  try {
    raw = store.ok ? localStorage.getItem(key) : null;
  } catch (_) {
    raw = null;
  }
  return () => {
    if (raw === null) {
      removeStoredKey(key);
      return;
    }
    try {
      localStorage.setItem(key, raw);
    } catch (_) {
      /* the key keeps what the refused write left, which is its old value */
    }
  };
}

// ---- account keys

function validAccountKey(value) {
  return typeof value === 'string' && ACCOUNT_KEY_RE.test(value) ? value : '';
}

// The local key of an account without a service key: from its e-mail address. Resolves to "" for
// no address.
export async function emailKey(email) {
  const address = String(email === null || email === undefined ? '' : email).trim().toLowerCase();
  if (!address) return '';
  try {
    const bytes = new TextEncoder().encode(EMAIL_KEY_PREFIX + address);
    const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes));
    return 'e' + Array.from(digest.subarray(0, 16), (b) => b.toString(16).padStart(2, '0')).join('');
  } catch (_) {
    return 'e' + address.replace(/[^a-z0-9]/g, '_').slice(0, 60);
  }
}

// ---- merging an e-mail-key partition into the account-key partition

function copyPartition(part) {
  return {
    key: part.key,
    cursor: part.cursor,
    mode: part.mode,
    scripts: part.scripts.map((item) => Object.assign({}, item)),
    tombstones: part.tombstones.slice(),
  };
}

function sameScript(a, b) {
  return (!!a.serverId && a.serverId === b.serverId) || (!!a.cid && a.cid === b.cid);
}

function mergeItemInto(dest, src) {
  if (src.serverId && !src.dirty) return;
  const twin = dest.scripts.find((d) => sameScript(d, src));
  if (!twin) {
    const item = Object.assign({}, src, { id: takeNextId() });
    if (!item.serverId) item.dirty = true;
    item.edits = Math.max(1, item.edits || 0);
    dest.scripts.push(item);
    return;
  }
  if (!src.dirty || sameContent(twin, src)) return;
  if (!twin.dirty) {
    for (const field of ['name', 'rich', 'text', 'count', 'folder', 'pinned', 'rev', 'updated']) {
      if (src[field] === undefined) delete twin[field];
      else twin[field] = src[field];
    }
    twin.dirty = true;
    delete twin.metaOnly;
    twin.edits = (twin.edits || 0) + Math.max(1, src.edits || 0);
    return;
  }
  dest.scripts.push(Object.assign({}, src, {
    id: takeNextId(), serverId: null, cid: newCid(), rev: null, sent: false, dirty: true, edits: 1,
  }));
}

function mergeTombInto(dest, tomb) {
  if (dest.tombstones.some((t) => t.serverId === tomb.serverId)) return;
  const at = dest.scripts.findIndex((d) => d.serverId === tomb.serverId || d.cid === tomb.serverId);
  if (at >= 0 && dest.scripts[at].dirty) return;
  if (at >= 0) dest.scripts.splice(at, 1);
  dest.tombstones.push(tomb);
}

// Moves this user's e-mail-key partition into the account-key partition. True when it merged; a
// refused write leaves both partitions as they were.
export function mergeFallback(accountKey, fallbackKey) {
  if (!fallbackKey || fallbackKey === accountKey) return false;
  const sourceOpen = !!acct && acct.key === fallbackKey;
  if (!sourceOpen && !storedKeyExists(LIB_ACCT + fallbackKey)) return false;
  if (sourceOpen) pageHooks.libSync.stop();
  const source = sourceOpen ? copyPartition(acct) : loadAcct(fallbackKey);
  const destOpen = !!acct && acct.key === accountKey;
  // The shown partition is changed only once the merged one is stored.
  const originals = destOpen ? acct.scripts : [];
  const dest = destOpen ? copyPartition(acct) : loadAcct(accountKey);
  for (const item of source.scripts) mergeItemInto(dest, item);
  for (const tomb of source.tombstones) mergeTombInto(dest, tomb);
  if (!persistAcct(dest)) return false;
  removeStoredKey(LIB_ACCT + fallbackKey);
  if (destOpen) {
    // Keep the objects the list, the selection and a running pass already hold.
    const byId = new Map(originals.map((item) => [item.id, item]));
    acct.scripts = dest.scripts.map((copy) => {
      const original = byId.get(copy.id);
      if (!original) return copy;
      for (const k of Object.keys(original)) if (!(k in copy)) delete original[k];
      return Object.assign(original, copy);
    });
    acct.tombstones = dest.tombstones;
  } else if (sourceOpen) {
    acct = dest;
  }
  return true;
}

// ---- which partition is shown

// The one place that changes the open partition. `key`: an account key, or "" for none.
export function showPartition(key, state) {
  pageHooks.cancelLibraryImport();
  pageHooks.libSync.stop();
  if (!key) acct = null;
  else if (!acct || acct.key !== key) acct = loadAcct(key);
  libAuth = key ? state : 'guest';
  libraryLoadState = key ? 'loading' : 'ready';
  store.set(LIB_ACTIVE, key || '');
  rebuildLibrary();
  renderLibrary();
  if (libAuth === 'account') pageHooks.libSync.start();
}

// Account switching, called by the account check and the sign-out.
export const libAccount = (() => {
  let offlineTimer = null;
  // Each call makes an earlier signedIn that still waits for its key stale.
  let generation = 0;

  function cancelOffline() {
    if (offlineTimer !== null) clearTimeout(offlineTimer);
    offlineTimer = null;
  }

  async function signedIn(user) {
    cancelOffline();
    const mine = ++generation;
    const serviceKey = validAccountKey(user && user.accountKey);
    const fallbackKey = await emailKey(user && user.email);
    if (mine !== generation) return;
    const key = serviceKey || fallbackKey;
    if (!key) return;
    const merged = serviceKey ? mergeFallback(serviceKey, fallbackKey) : false;
    const shown = !!acct && acct.key === key && libAuth === 'account';
    if (merged && shown) {
      rebuildLibrary();
      renderLibrary();
      pageHooks.libSync.kick();
    } else if (shown) {
      pageHooks.libSync.pullSoon();
    } else {
      showPartition(key, 'account');
    }
  }

  function signedOut() {
    cancelOffline();
    generation++;
    libraryLoadState = 'ready';
    if (libAuth !== 'guest' || acct) showPartition('', 'guest');
    else renderLibrary();
  }

  function unreachable() {
    libraryLoadState = 'error';
    renderLibrary();
    cancelOffline();
    if (libAuth === 'pending' && acct) {
      pageHooks.libSync.stop();
      libAuth = 'offline';
      rebuildLibrary();
      renderLibrary();
    }
  }

  function signOutData() {
    cancelOffline();
    generation++;
    showPartition('', 'guest');
    return Promise.resolve();
  }

  function armOfflineFallback() {
    if (libAuth !== 'pending') return;
    cancelOffline();
    offlineTimer = setTimeout(() => {
      offlineTimer = null;
      unreachable();
    }, OFFLINE_FALLBACK_MS);
  }

  return { signedIn, signedOut, unreachable, signOutData, armOfflineFallback };
})();

// Sign-out runs the library's leave-the-account step before the page's other hooks (the session's
// teardown joins the page earlier, so the step goes to the front).
if (!Array.isArray(window.SV_SIGNOUT_HOOKS)) window.SV_SIGNOUT_HOOKS = [];
window.SV_SIGNOUT_HOOKS.unshift(libAccount.signOutData);
window.scrollvaneSignOutData = libAccount.signOutData;

// At start: the guest partition, and the account last confirmed here (unless the device was
// signed out) waiting for the account check.
export function bootLibrary() {
  loadGuest();
  let signedOutHere = false;
  try {
    signedOutHere = localStorage.getItem('sv_signed_out') === '1';
  } catch (_) {
    signedOutHere = false;
  }
  const key = signedOutHere ? '' : store.get(LIB_ACTIVE, '');
  if (typeof key === 'string' && key) {
    acct = loadAcct(key);
    libAuth = 'pending';
    libraryLoadState = 'loading';
  }
  rebuildLibrary();
}
