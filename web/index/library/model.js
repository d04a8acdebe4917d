// ---- Library model: the script item, its stored form, folder paths and client ids ----
import { cleanScriptName, cutWhole, takeNextId } from './state.js';

// The stored fields of an item, in the order they are written.
export const ITEM_FIELDS = ['cid', 'serverId', 'name', 'rich', 'text', 'count', 'updated', 'localUpdated', 'rev', 'dirty', 'sent',
  'edits', 'syncError', 'folder', 'pinned', 'metaOnly', 'sentHashes'];
export const FOLDER_LIMITS = Object.freeze({ depth: 5, segment: 60, length: 200 });
// Control characters never belong in a folder path.
// eslint-disable-next-line no-control-regex
export const FOLDER_CONTROL_RE = /[\u0000-\u001f\u007f]/g;

export function isPlainObject(v) {
  return v !== null && typeof v === 'object' && !Array.isArray(v);
}

// A folder path as the library and the web service keep it: at most 5 segments of at most 60
// characters, 200 characters in all; no empty, "." or ".." segments. Anything else gives "".
export function cleanFolder(value) {
  if (typeof value !== 'string') return '';
  const text = cutWhole(value, 1000).replace(FOLDER_CONTROL_RE, '');
  const segments = [];
  for (const raw of text.split('/')) {
    const segment = cutWhole(raw.trim(), FOLDER_LIMITS.segment).trim();
    if (segment && segment !== '.' && segment !== '..') segments.push(segment);
    if (segments.length === FOLDER_LIMITS.depth) break;
  }
  while (segments.length && segments.join('/').length > FOLDER_LIMITS.length) segments.pop();
  return segments.join('/');
}

// Base-36 digits of a random number, padded so that the id always has its full length.
function random36() {
  return Math.floor(Math.random() * 2 ** 52).toString(36).padStart(11, '0');
}

// A client id: "c" and 24 characters from [0-9a-z], within the service's id rule.
export function newCid() {
  const source = typeof crypto !== 'undefined' && crypto && typeof crypto.randomUUID === 'function' ? crypto : null;
  if (source) return 'c' + source.randomUUID().replace(/-/g, '').slice(0, 24);
  return 'c' + (Date.now().toString(36) + random36() + random36()).slice(0, 24);
}

// An item ready for memory: name and folder cleaned, pin a boolean, a fresh id (a stored id is never
// reused). A new object; the argument is left as it was.
export function prepItem(raw) {
  const item = {};
  for (const field of ITEM_FIELDS) if (raw[field] !== undefined) item[field] = raw[field];
  item.name = cleanScriptName(item.name);
  item.folder = cleanFolder(item.folder);
  item.pinned = !!item.pinned;
  item.id = takeNextId();
  return item;
}

// The stored form: every field that is neither undefined, null nor false, in ITEM_FIELDS order, then id.
export function storedItem(item) {
  const out = {};
  for (const field of ITEM_FIELDS) {
    const v = item[field];
    if (v !== undefined && v !== null && v !== false) out[field] = v;
  }
  out.id = item.id;
  return out;
}

// Every ITEM_FIELDS value of an item, to put back after a refused write.
export function itemSnapshot(item) {
  const saved = {};
  for (const field of ITEM_FIELDS) saved[field] = item[field];
  return saved;
}

export function restoreItem(item, saved) {
  for (const field of ITEM_FIELDS) {
    if (saved[field] === undefined) delete item[field];
    else item[field] = saved[field];
  }
}

// Same metadata: the remote side's folder and pin, where it carries them, equal the local ones.
function sameMeta(local, remote) {
  const folderSame = remote.folder === undefined || remote.folder === (local.folder || '');
  const pinSame = remote.pinned === undefined || remote.pinned === !!local.pinned;
  return folderSame && pinSame;
}

export function sameContent(local, remote) {
  const orNull = (v) => (v === undefined ? null : v);
  return local.name === remote.name && orNull(local.rich) === orNull(remote.rich) &&
    orNull(local.text) === orNull(remote.text) && sameMeta(local, remote);
}
