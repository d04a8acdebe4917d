// ---- Library view: the list, the folder tree, breadcrumbs, counts and the selection bar ----
import { $ } from '../page/elements.js';
import { pageHooks } from '../page/hooks.js';
import { library, selectedId } from './state.js';
import { acct, acctVisible, libAuth, libraryLoadState } from './partitions.js';
import { pendingSyncCount } from './mutations.js';
import { allFolders, collapsedFolders, folderLabel, keptKey, leafOf, parentOf, plural } from './folders.js';
import { closeLibraryMenus, closeUndo, undoOffer } from './actions.js';
import { renderGuestOffer } from './guest-offer.js';

const WORDS_PER_MINUTE = 140;
const nameCollator = new Intl.Collator();

// The folder shown: null "All scripts", "" "No folder", else a folder path.
export let libFolder = null;
export function setLibFolder(value) {
  libFolder = value;
}
export let selecting = false;
export function setSelecting_(value) {
  selecting = value;
}
export const picked = new Set();
export let pickAnchor = null;
export function setPickAnchor(value) {
  pickAnchor = value;
}
// The scripts of the last rendering, in order.
export let lastShown = [];
// The narrow layout's folder panel.
export let folderPanelOpen = false;
export function setFolderPanelOpen(value) {
  folderPanelOpen = value;
}

// How recently a script changed: its last local change or the service's last version, whichever is
// later; the id stands in for a script the service never dated.
function recency(item) {
  const updated = typeof item.updated === 'number' ? item.updated : item.id;
  return Math.max(typeof item.localUpdated === 'number' ? item.localUpdated : 0, updated);
}

// Pinned scripts first, then by the sort choice ("recent", "name" or "length").
export function compareScripts(order) {
  const byOrder = {
    name: (a, b) => nameCollator.compare(a.name, b.name),
    length: (a, b) => (a.count || 0) - (b.count || 0),
    recent: (a, b) => recency(b) - recency(a) || b.id - a.id,
  }[order] || ((a, b) => recency(b) - recency(a) || b.id - a.id);
  return (a, b) => (b.pinned ? 1 : 0) - (a.pinned ? 1 : 0) || byOrder(a, b);
}

// Each script's name and folder in lower case, made once per name and folder rather than once per
// keystroke.
const searchForms = new WeakMap();

function matchesQuery(item, query) {
  const folder = item.folder || '';
  let forms = searchForms.get(item);
  if (!forms || forms.name !== item.name || forms.folder !== folder) {
    forms = { name: item.name, folder, nameLower: item.name.toLowerCase(), folderLower: folder.toLowerCase() };
    searchForms.set(item, forms);
  }
  return forms.nameLower.includes(query) || forms.folderLower.includes(query);
}

function minutesOf(count) {
  return Math.max(1, Math.ceil((count || 0) / WORDS_PER_MINUTE));
}

// The row's state text; `inAccount`: the open account partition's items as a set.
function scriptState(item, inAccount) {
  if (item._unsaved) return ' · not saved on this device';
  if (inAccount && inAccount.has(item)) {
    if (item.syncError) return ' · not synced: ' + item.syncError;
    if (item.dirty) return ' · not synced yet';
    return '';
  }
  return acctVisible() ? ' · on this device only' : '';
}

export function libraryShown() {
  const view = $('libraryView');
  const control = $('controlView');
  return !!view && !view.hidden && !(control && control.classList.contains('active'));
}

export function byId(id) {
  return library.find((item) => item.id === id) || null;
}

// Changes an element's text only when it differs, so an unchanged view costs no layout.
function setText(node, text) {
  if (node.textContent !== text) node.textContent = text;
}

export function el(tag, props, ...children) {
  const node = document.createElement(tag);
  if (props) {
    for (const [k, v] of Object.entries(props)) {
      if (k === 'text') node.textContent = v;
      else if (k === 'className') node.className = v;
      else if (k === 'dataset') Object.assign(node.dataset, v);
      else node.setAttribute(k, v);
    }
  }
  for (const c of children) if (c) node.appendChild(c);
  return node;
}

// ---- rows

// Script rows of earlier renderings by item id, {sig, node}: a row whose content is unchanged is kept,
// so a long library is not rebuilt for every change.
const rowCache = new Map();

// What a script row shows; the row is rebuilt only when this changes.
function rowContent(item, spansFolders, foldersExist, inAccount) {
  let lead = item.pinned ? 'Pinned · ' : '';
  if (spansFolders && foldersExist && item.folder) lead += folderLabel(item.folder) + ' · ';
  return {
    lead,
    minutes: minutesOf(item.count),
    count: item.count || 0,
    state: scriptState(item, inAccount),
    sel: item.id === selectedId,
    picked: picked.has(item.id),
  };
}

function contentSig(item, c) {
  return [item.name, c.lead, c.minutes, c.count, c.state, c.sel, c.picked, selecting].join('\u0001');
}

function scriptRow(item, c) {
  const name = item.name;
  const meta = el('span', { className: 'lib-row-meta' });
  if (c.lead) meta.appendChild(document.createTextNode(c.lead));
  meta.appendChild(el('span', { title: `About ${c.minutes} min at ${WORDS_PER_MINUTE} words per minute`,
    text: `${c.count} words · about ${c.minutes} min` }));
  if (c.state) meta.appendChild(el('span', { className: 'lib-row-state', text: c.state }));
  const li = el('li', {
    className: 'lib-row' + (c.sel ? ' sel' : '') + (c.picked ? ' picked' : ''),
    tabindex: '0', draggable: 'true', 'aria-selected': String(c.sel),
    dataset: { id: String(item.id), key: 's:' + item.id },
  });
  if (selecting) {
    const box = el('input', { type: 'checkbox', className: 'lib-pick', 'aria-label': 'Select ' + name, dataset: { key: 's:' + item.id + ':pick' } });
    box.checked = c.picked;
    li.appendChild(box);
  }
  li.appendChild(el('div', { className: 'lib-row-main' }, el('span', { className: 'lib-row-name', text: name }), meta));
  li.appendChild(el('button', {
    type: 'button', className: 'lib-row-menu', 'aria-haspopup': 'menu', 'aria-label': 'Actions for ' + name,
    text: '···', dataset: { key: 's:' + item.id + ':menu' },
  }));
  return li;
}

// The row of a script, from the cache when it shows the same.
function cachedScriptRow(item, spansFolders, foldersExist, inAccount) {
  const c = rowContent(item, spansFolders, foldersExist, inAccount);
  const sig = contentSig(item, c);
  const hit = rowCache.get(item.id);
  if (hit && hit.sig === sig) return hit.node;
  const node = scriptRow(item, c);
  rowCache.set(item.id, { sig, node });
  return node;
}

// Rows newly put into the list at once; the rest follow together in the next task, so that a long
// list never holds up a keystroke and is whole one task later (rows out of sight are not laid out).
// Rows already in place cost next to nothing and are not counted.
const ROW_BATCH = 100;
let rowFillTimer = null;
// A list of more rows than ROW_WINDOW_MIN holds only the rows in and near its visible part (at least
// ROW_WINDOW_EXTRA beyond each edge), and its padding stands for the rows above and below: however
// long the library, a keystroke in the filter or a pin lays out the same few rows. Scrolling brings
// the rows it reaches before they show.
const ROW_WINDOW_MIN = 300;
const ROW_WINDOW_EXTRA = 40;
// The windowed list: {count, rowAt, from, to} (rows from..to-1 are in the document), or null.
export let rowWindow = null;
// Height of a row plus the gap after it, as last measured.
let rowPitch = 70;

// Removes the list's rows that are not in `wanted`, each run of neighbours in one cut.
function dropRows(list, wanted) {
  let run = null;
  for (let node = list.firstChild; node;) {
    const next = node.nextSibling;
    if (!wanted.has(node)) {
      if (!run) {
        run = document.createRange();
        run.setStartBefore(node);
      }
      run.setEndAfter(node);
    } else if (run) {
      run.deleteContents();
      run = null;
    }
    node = next;
  }
  if (run) run.deleteContents();
}

// Makes the list hold exactly `nodes`, in order, moving only what is out of place: a narrower filter
// only removes rows, and a change to one script touches one row. Puts at most `batch` new rows in;
// returns how many of `nodes` are in place.
function syncRows(list, nodes, batch) {
  dropRows(list, new Set(nodes));
  let cursor = list.firstChild;
  let fresh = 0;
  let i = 0;
  for (; i < nodes.length; i++) {
    const node = nodes[i];
    if (node === cursor) {
      cursor = cursor.nextSibling;
      continue;
    }
    if (node.parentNode !== list && ++fresh > batch) break;
    list.insertBefore(node, cursor);
  }
  return i;
}

// The list shows `count` rows; rowAt(i) gives the i-th (made when first asked for).
function placeRows(list, count, rowAt) {
  clearTimeout(rowFillTimer);
  rowFillTimer = null;
  if (count > ROW_WINDOW_MIN) {
    rowWindow = { count, rowAt, from: 0, to: 0 };
    placeRowWindow(list);
    return;
  }
  rowWindow = null;
  list.style.paddingTop = '';
  list.style.paddingBottom = '';
  const nodes = [];
  for (let i = 0; i < count; i++) nodes.push(rowAt(i));
  const i = syncRows(list, nodes, ROW_BATCH);
  // Rows still to come are appended in order by the next task (rows already further down move).
  if (i < nodes.length) rowFillTimer = setTimeout(() => appendRows(list, nodes, i), 0);
}

// The part of the list in sight, [top, bottom] from the start of its rows: the list scrolls, or the
// page around it does.
function listSight(list) {
  const box = list.getBoundingClientRect();
  const above = Math.max(0, -box.top);
  const shown = Math.max(0, Math.min(list.clientHeight, window.innerHeight - Math.max(0, box.top)));
  return [list.scrollTop + above, list.scrollTop + above + shown];
}

// Puts the rows around the visible part of a windowed list in, and pads for the others.
function placeRowWindow(list) {
  const w = rowWindow;
  const [top, bottom] = listSight(list);
  w.from = Math.min(Math.max(0, Math.floor(top / rowPitch) - ROW_WINDOW_EXTRA), Math.max(0, w.count - ROW_WINDOW_EXTRA));
  w.to = Math.min(w.count, Math.max(w.from, Math.ceil(bottom / rowPitch)) + ROW_WINDOW_EXTRA);
  const nodes = [];
  for (let i = w.from; i < w.to; i++) nodes.push(w.rowAt(i));
  syncRows(list, nodes, Infinity);
  const first = list.firstElementChild;
  const height = first ? first.getBoundingClientRect().height : 0;
  if (height > 0) rowPitch = height + (parseFloat(getComputedStyle(list).rowGap) || 0);
  list.style.paddingTop = w.from * rowPitch + 'px';
  list.style.paddingBottom = (w.count - w.to) * rowPitch + 'px';
}

// A windowed list scrolled near an edge of the rows it holds gets the rows further on.
export function followRowWindow(list) {
  const w = rowWindow;
  if (!w) return;
  const [top, bottom] = listSight(list);
  const margin = (ROW_WINDOW_EXTRA / 2) * rowPitch;
  if ((w.from > 0 && top - w.from * rowPitch < margin) || (w.to < w.count && w.to * rowPitch - bottom < margin)) placeRowWindow(list);
}

function appendRows(list, nodes, from) {
  rowFillTimer = null;
  const rest = document.createDocumentFragment();
  for (let i = from; i < nodes.length; i++) rest.appendChild(nodes[i]);
  list.appendChild(rest);
  updateListFade();
}

function subfolderRow(path, count) {
  return el('li', { className: 'lib-folder-row', tabindex: '0', dataset: { folder: path, key: 'f:' + path, drop: path } },
    el('div', { className: 'lib-row-main' },
      el('span', { className: 'lib-row-name', text: '▸ ' + leafOf(path) }),
      el('span', { className: 'lib-row-meta', text: `${count} script${plural(count)}` })));
}

// ---- folder tree and breadcrumbs

function treeKey(path) {
  return path === null ? 't:*' : 't:' + path;
}

function treeRow(path, label, count, hasKids) {
  const li = el('li', { role: 'treeitem', 'aria-selected': String(libFolder === path) });
  if (hasKids) li.setAttribute('aria-expanded', String(!collapsedFolders.has(path)));
  const row = el('div', { className: 'tree-row' + (libFolder === path ? ' sel' : '') });
  if (hasKids) {
    const open = !collapsedFolders.has(path);
    row.appendChild(el('button', {
      type: 'button', className: 'tree-twisty', 'aria-label': (open ? 'Collapse ' : 'Expand ') + label,
      text: open ? '▾' : '▸', dataset: { twisty: path, key: treeKey(path) + ':twisty' },
    }));
  }
  const open = el('button', { type: 'button', className: 'tree-label', dataset: { key: treeKey(path) } },
    el('span', { className: 'tree-name', text: label }), el('span', { className: 'tree-count', text: String(count) }));
  if (path === null) open.dataset.all = '1';
  else open.dataset.folder = path;
  if (path !== null) open.dataset.drop = path;
  row.appendChild(open);
  if (path) {
    row.appendChild(el('button', {
      type: 'button', className: 'tree-menu', 'aria-haspopup': 'menu', 'aria-label': 'Actions for folder ' + label,
      text: '···', dataset: { folderMenu: path, key: treeKey(path) + ':menu' },
    }));
  }
  li.appendChild(row);
  return li;
}

// What the tree showed last; it is built again only when that changes.
let treeShown = '';

function renderTree(folders, counts, unfiled) {
  const tree = $('folderTree');
  const panel = $('folderPanel');
  panel.hidden = !folders.length;
  panel.classList.toggle('open', folderPanelOpen);
  const toggle = $('folderToggle');
  setText(toggle, 'Folders: ' + (libFolder === null ? 'All scripts' : folderLabel(libFolder)) + (folderPanelOpen ? ' ▴' : ' ▾'));
  toggle.setAttribute('aria-expanded', String(folderPanelOpen));
  const shown = JSON.stringify([folders, folders.map((f) => counts.get(f) || 0), unfiled, library.length, libFolder,
    [...collapsedFolders]]);
  if (shown === treeShown && tree.isConnected) return;
  treeShown = shown;
  tree.textContent = '';
  if (!folders.length) return;
  tree.appendChild(treeRow(null, 'All scripts', library.length, false));
  if (unfiled) tree.appendChild(treeRow('', 'No folder', unfiled, false));
  const children = new Map();
  for (const f of folders) {
    const p = parentOf(f);
    if (!children.has(p)) children.set(p, []);
    children.get(p).push(f);
  }
  const add = (into, parent) => {
    for (const f of children.get(parent) || []) {
      const kids = children.has(f);
      const li = treeRow(f, leafOf(f), counts.get(f) || 0, kids);
      if (kids && !collapsedFolders.has(f)) {
        const group = el('ul', { role: 'group' });
        add(group, f);
        li.appendChild(group);
      }
      into.appendChild(li);
    }
  };
  add(tree, '');
}

let crumbsShown;

function renderCrumbs() {
  const crumbs = $('folderCrumbs');
  crumbs.hidden = libFolder === null;
  if (crumbsShown === libFolder) return;
  crumbsShown = libFolder;
  crumbs.textContent = '';
  if (libFolder === null) return;
  crumbs.appendChild(el('button', { type: 'button', text: 'All scripts', dataset: { all: '1', key: 'c:*' } }));
  const segments = libFolder ? libFolder.split('/') : ['No folder'];
  segments.forEach((segment, i) => {
    crumbs.appendChild(el('span', { className: 'crumb-sep', 'aria-hidden': 'true', text: '/' }));
    if (i === segments.length - 1) {
      crumbs.appendChild(el('span', { className: 'crumb-current', 'aria-current': 'page', text: segment }));
    } else {
      const path = segments.slice(0, i + 1).join('/');
      crumbs.appendChild(el('button', { type: 'button', text: segment, dataset: { folder: path, drop: path, key: 'c:' + path } }));
    }
  });
}

// ---- the whole view

function focusedKey() {
  const active = document.activeElement;
  const view = $('libraryView');
  return active && view && view.contains(active) && active.dataset ? active.dataset.key || null : null;
}

function refocus(key) {
  if (!key) return;
  const target = $('libraryView').querySelector(`[data-key="${CSS.escape(key)}"]`);
  if (target && document.activeElement !== target) target.focus();
}

export function updateListFade() {
  const list = $('scriptList');
  followRowWindow(list);
  list.classList.toggle('fade-end', list.scrollHeight - list.scrollTop - list.clientHeight > 4);
}

// ---- the sync's state line: when the next try comes, and "Try again"

// The state line is drawn again while a try is scheduled, so that its wait counts down.
let stateLineTimer = null;

// When the library next tries to reach the service (epoch ms; null when nothing will try by
// itself): the outbox of an account's library, or the account check that found the service
// unreachable, whichever comes first.
function librarySyncRetryAt() {
  const times = [libAuth === 'account' ? pageHooks.libSync.retryAt() : null, pageHooks.accountCheckRetryAt()];
  const due = times.filter((t) => t !== null);
  return due.length ? Math.min(...due) : null;
}

// "Try again": the sync now, and the account check when it is the one waiting (or the account
// could not be confirmed at all).
export function librarySyncNow() {
  if (libAuth === 'account') pageHooks.libSync.start();
  if (libAuth !== 'account' || pageHooks.accountCheckRetryAt() !== null) pageHooks.refreshAppBar();
}

// The wait in whole seconds up to a minute, else in whole minutes, rounded up.
function waitUnit(ms) {
  return ms <= 60000 ? 1000 : 60000;
}

function waitText(ms) {
  if (ms <= 0) return 'Trying again now…';
  const count = Math.ceil(ms / waitUnit(ms));
  return waitUnit(ms) === 1000 ? `Trying again in ${count} s.` : `Trying again in ${count} minute${plural(count)}.`;
}

// Milliseconds until the wait's text changes (the next whole unit down).
function waitTextChangesIn(ms) {
  const unit = waitUnit(ms);
  return ms - (Math.ceil(ms / unit) - 1) * unit;
}

function syncErrorText(retryAt) {
  const when = retryAt === null ? 'Press Try again to sync now.' : waitText(retryAt - Date.now());
  return 'Could not sync scripts. Check your connection; cached scripts remain available. ' + when;
}

function renderStateLines() {
  const loading = libraryLoadState === 'loading';
  const error = libraryLoadState === 'error';
  $('emptyLib').hidden = !(library.length === 0 && !loading && libAuth !== 'pending');
  const state = $('libraryState');
  state.hidden = libraryLoadState === 'ready';
  $('libraryRetryBtn').hidden = !error;
  $('libraryStateRow').hidden = state.hidden;
  clearTimeout(stateLineTimer);
  stateLineTimer = null;
  if (loading) {
    setText(state, 'Loading your scripts…');
  } else if (error) {
    const retryAt = librarySyncRetryAt();
    setText(state, syncErrorText(retryAt));
    const wait = retryAt === null ? 0 : retryAt - Date.now();
    if (wait > 0) stateLineTimer = setTimeout(renderStateLines, waitTextChangesIn(wait));
  }
  const pending = pendingSyncCount();
  setText($('libraryCount'), loading ? 'Loading scripts…'
    : `${library.length} script${plural(library.length)}` + (pending ? ` · ${pending} change${plural(pending)} waiting to sync` : ''));
}

// Folder counts (each script counts for its folder and every ancestor) and the unfiled count.
function folderCounts() {
  const counts = new Map();
  let unfiled = 0;
  for (const item of library) {
    if (!item.folder) {
      unfiled++;
      continue;
    }
    for (let p = item.folder; p; p = parentOf(p)) counts.set(p, (counts.get(p) || 0) + 1);
  }
  return { counts, unfiled };
}

function renderSelectBar() {
  const shownIds = lastShown.map((item) => item.id);
  const allPicked = shownIds.length > 0 && shownIds.every((id) => picked.has(id));
  $('selectModeBtn').hidden = library.length === 0;
  $('selectModeBtn').setAttribute('aria-pressed', String(selecting));
  $('selectBar').hidden = !selecting;
  setText($('selectCount'), `${picked.size} selected`);
  setText($('selectAllBtn'), allPicked ? 'Clear selection' : 'Select all');
  for (const id of ['moveSelBtn', 'exportSelBtn', 'deleteSelBtn']) $(id).disabled = picked.size === 0;
}

function renderLaunch() {
  const chosen = selectedId === null ? null : byId(selectedId);
  $('startBtn').disabled = !chosen;
  setText($('selectedScriptLabel'), chosen ? chosen.name : 'Choose a script');
}

// The library the picks and the row cache were last pruned for. It is replaced whenever a script
// joins or leaves it, never changed in place, so a keystroke in the filter does not go over every
// script's id again.
let prunedFor = null;
function pruneForLibrary() {
  if (prunedFor === library) return;
  prunedFor = library;
  const ids = new Set(library.map((item) => item.id));
  for (const id of [...picked]) if (!ids.has(id)) picked.delete(id);
  for (const id of rowCache.keys()) if (!ids.has(id)) rowCache.delete(id);
}

export function renderLibrary() {
  if (!$('scriptList')) return;
  const keep = focusedKey();
  closeLibraryMenus(false);
  if (undoOffer && undoOffer.partition !== keptKey()) closeUndo();
  renderStateLines();

  const folders = allFolders();
  const { counts, unfiled } = folderCounts();
  if (libFolder && !folders.includes(libFolder)) libFolder = null;
  if (libFolder === '' && (!unfiled || !folders.length)) libFolder = null;

  const filter = $('libFilter');
  const query = filter.value.trim().toLowerCase();
  filter.hidden = !(library.length > 1 || query);
  let shown;
  if (query) shown = library.filter((item) => matchesQuery(item, query));
  else if (libFolder === null) shown = library.slice();
  else shown = library.filter((item) => (item.folder || '') === libFolder);
  shown.sort(compareScripts($('libSort').value));
  lastShown = shown;
  pruneForLibrary();

  const subfolders = !query && libFolder ? folders.filter((f) => parentOf(f) === libFolder) : [];
  const rows = subfolders.map((f) => subfolderRow(f, counts.get(f) || 0));
  const spans = !!query || libFolder === null;
  const inAccount = acct ? new Set(acct.scripts) : null;
  const foldersExist = folders.length > 0;
  placeRows($('scriptList'), rows.length + shown.length,
    (i) => (i < rows.length ? rows[i] : cachedScriptRow(shown[i - rows.length], spans, foldersExist, inAccount)));

  const noMatch = $('noMatch');
  noMatch.hidden = !(library.length && !shown.length && !subfolders.length);
  setText(noMatch, query ? `No scripts match “${filter.value.trim()}”`
    : `“${libFolder ? leafOf(libFolder) : 'No folder'}” has no scripts yet. Drag scripts here, or choose Select → Move to…`);

  renderTree(folders, counts, unfiled);
  renderCrumbs();
  renderSelectBar();
  renderLaunch();
  renderGuestOffer();
  refocus(keep);
  updateListFade();
}
pageHooks.renderLibrary = renderLibrary;
