// ---- Folders: paths, the kept (possibly empty) folders, collapsed folders and folder-name rules ----
import { store } from '../page/store.js';
import { library } from './state.js';
import { cleanFolder, FOLDER_CONTROL_RE, FOLDER_LIMITS } from './model.js';
import { acct, acctVisible } from './partitions.js';

const FOLDERS_KEY = 'sv_folders:';
const COLLAPSED_KEY = 'sv_folder_collapsed';
// Folders sort by locale, ignoring case and accents, digit runs compared as numbers.
const folderCollator = new Intl.Collator(undefined, { sensitivity: 'base', numeric: true });

// Folder paths collapsed in the tree (the same for every account), loaded once.
export const collapsedFolders = new Set();

export function parentOf(path) {
  const at = path.lastIndexOf('/');
  return at < 0 ? '' : path.slice(0, at);
}

export function leafOf(path) {
  return path.slice(path.lastIndexOf('/') + 1);
}

export function depthOf(path) {
  return path ? path.split('/').length : 0;
}

export function isUnder(folder, path) {
  return folder === path || folder.startsWith(path + '/');
}

export function folderLabel(path) {
  return path ? path.split('/').join(' / ') : 'No folder';
}

// “leaf” for a folder, "No folder" for the top level.
export function whereText(path) {
  return path ? '“' + leafOf(path) + '”' : 'No folder';
}

// “name” for one script, "{n} scripts" for more.
export function whatText(items) {
  return items.length === 1 ? '“' + items[0].name + '”' : items.length + ' scripts';
}

export function plural(n) {
  return n === 1 ? '' : 's';
}

// `folder` with the path `from` (or a path under it) replaced by `to`.
export function renamedPath(folder, from, to) {
  if (folder === from) return to;
  if (folder.startsWith(from + '/')) return to ? to + folder.slice(from.length) : folder.slice(from.length + 1);
  return folder;
}

function withAncestors(path, into) {
  for (let p = path; p && !into.has(p); p = parentOf(p)) into.add(p);
}

function sortFolders(list) {
  return list.sort((a, b) => folderCollator.compare(a, b));
}

// ---- kept folders, per account (or "device" while no account is shown)

export function keptKey() {
  return FOLDERS_KEY + (acctVisible() ? acct.key : 'device');
}

function cleanFolderList(value) {
  const out = new Set();
  for (const p of Array.isArray(value) ? value : []) {
    const path = cleanFolder(p);
    if (path) out.add(path);
  }
  return sortFolders([...out]);
}

export function readKept(key = keptKey()) {
  return cleanFolderList(store.get(key, []));
}

export function writeKept(list, key = keptKey()) {
  return store.set(key, cleanFolderList(list));
}

export function loadCollapsed() {
  collapsedFolders.clear();
  for (const p of cleanFolderList(store.get(COLLAPSED_KEY, []))) collapsedFolders.add(p);
}

export function saveCollapsed() {
  store.set(COLLAPSED_KEY, sortFolders([...collapsedFolders]));
}

// Every folder of a listed script and every kept folder, with their ancestors, sorted.
export function allFolders() {
  const found = new Set();
  for (const item of library) if (item.folder) withAncestors(item.folder, found);
  for (const p of readKept()) withAncestors(p, found);
  return sortFolders([...found]);
}

// ---- folder names typed into a dialog

// The cleaned path for a name typed under `parent` (a rename takes one segment), or {error}.
export function folderInput(raw, parent, rename) {
  const text = String(raw === null || raw === undefined ? '' : raw).replace(FOLDER_CONTROL_RE, '').trim();
  const { depth, segment, length } = FOLDER_LIMITS;
  if (!text) return { error: 'Type a folder name.' };
  if (rename && text.includes('/')) return { error: 'A folder name cannot contain “/”.' };
  const segments = text.split('/').map((s) => s.trim()).filter(Boolean);
  if (!segments.length) return { error: 'Type a folder name.' };
  if (segments.some((s) => s === '.' || s === '..')) return { error: 'A folder cannot be named “.” or “..”.' };
  if (segments.some((s) => s.length > segment)) return { error: `Folder names can be up to ${segment} characters.` };
  const all = (parent ? parent.split('/') : []).concat(segments);
  if (all.length > depth) return { error: `Folders can be nested at most ${depth} levels deep.` };
  const path = all.join('/');
  if (path.length > length) return { error: `That folder path is too long (${length} characters at most).` };
  return { path: cleanFolder(path) };
}
