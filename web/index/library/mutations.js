// ---- Library mutations: every change to a script goes through these ----
// Each writes the item's home partition before it reports success, and undoes itself in memory when
// the write is refused, so that nothing is reported saved that a reload would lose.
import { pageHooks } from '../page/hooks.js';
import { wordCountOf } from '../words/readable-text.js';
import { cleanScriptName, setSelectedId } from './state.js';
import { cleanFolder, ITEM_FIELDS, itemSnapshot, newCid, prepItem, restoreItem } from './model.js';
import {
  acct, acctVisible, guestAll, heldTombs, homeOf, persistAcct, persistGuest, persistHome, rebuildLibrary,
} from './partitions.js';
import { renderLibrary } from './view.js';

const STORAGE_FULL_MESSAGE =
  'there is not enough browser storage to save it (free some space, or back up and remove old scripts)';
// The fields a new script takes from its entry; sync fields are the library's own.
const ENTRY_FIELDS = ['name', 'rich', 'text', 'count', 'folder', 'pinned'];

function entryFields(entry) {
  const out = {};
  for (const field of ENTRY_FIELDS) if (entry[field] !== undefined && entry[field] !== null) out[field] = entry[field];
  return out;
}

// An account item takes one more local change for the outbox.
function markEdited(item) {
  item.dirty = true;
  item.edits = (item.edits || 0) + 1;
}

// Applies a content patch (name, rich, text, folder, pinned): names and folders cleaned, `text`
// dropped when the patch carries rich text, words recounted.
function applyContentPatch(item, patch) {
  for (const [field, value] of Object.entries(patch)) {
    if (!ITEM_FIELDS.includes(field)) continue;
    if (value === undefined) delete item[field];
    else item[field] = value;
  }
  if ('name' in patch) item.name = cleanScriptName(patch.name);
  if ('folder' in patch) item.folder = cleanFolder(patch.folder);
  if ('pinned' in patch) item.pinned = !!patch.pinned;
  if (patch.rich !== undefined && patch.rich !== null) delete item.text;
  item.count = wordCountOf(item);
}

export function libAdd(entry) {
  const toAcct = acctVisible();
  const item = prepItem(Object.assign(entryFields(entry), { cid: newCid(), localUpdated: Date.now() }));
  if (toAcct) {
    item.dirty = true;
    item.edits = 1;
  }
  const home = toAcct ? acct.scripts : guestAll;
  home.push(item);
  if (!persistHome(toAcct ? 'acct' : 'guest')) {
    home.splice(home.indexOf(item), 1);
    return null;
  }
  rebuildLibrary();
  pageHooks.libSync.kick();
  return item;
}

// Adds a script with readable words; null when it has none. Throws (with the text the user sees)
// when storage refuses it.
export function addToLibrary(entry, select) {
  const draft = Object.assign({}, entryFields(entry), { name: cleanScriptName(entry.name) });
  if (draft.rich !== undefined) delete draft.text;
  draft.count = wordCountOf(draft);
  if (!draft.count) return null;
  const item = libAdd(draft);
  if (!item) throw new Error(STORAGE_FULL_MESSAGE);
  if (select) setSelectedId(item.id);
  renderLibrary();
  return item;
}

export function libEdit(item, patch) {
  const where = homeOf(item);
  if (!where) return false;
  const saved = itemSnapshot(item);
  applyContentPatch(item, patch);
  item.localUpdated = Date.now();
  if (where === 'acct') {
    markEdited(item);
    item.syncError = null;
    delete item.metaOnly;
  }
  if (!persistHome(where)) {
    restoreItem(item, saved);
    return false;
  }
  pageHooks.libSync.kick();
  return true;
}

// The folder and pin changes that patchOf(item) asks for and that differ from the item's.
function metaChanges(item, patch) {
  const next = {};
  if (patch && 'folder' in patch) {
    const folder = cleanFolder(patch.folder);
    if (folder !== (item.folder || '')) next.folder = folder;
  }
  if (patch && 'pinned' in patch && !!patch.pinned !== !!item.pinned) next.pinned = !!patch.pinned;
  return next;
}

// Writes the touched partitions, account first; on a refusal puts every change back (undo()) and
// writes the touched partitions again. True when stored.
function commitTouched(touchedAcct, touchedGuest, undo) {
  let ok = true;
  if (touchedAcct) ok = persistAcct();
  if (ok && touchedGuest) ok = persistGuest();
  if (ok) return true;
  undo();
  if (touchedAcct) persistAcct();
  if (touchedGuest) persistGuest();
  return false;
}

// Moves and pins. Returns the number of items changed, 0 when nothing differed, -1 when refused.
export function libSetMeta(items, patchOf) {
  const changed = [];
  for (const item of items) {
    const where = homeOf(item);
    if (!where) continue;
    const next = metaChanges(item, patchOf(item));
    if (!Object.keys(next).length) continue;
    const saved = itemSnapshot(item);
    Object.assign(item, next);
    if (where === 'acct') {
      if (!saved.dirty) item.metaOnly = true;
      markEdited(item);
      item.syncError = null;
    }
    changed.push({ item, saved, where });
  }
  if (!changed.length) return 0;
  const stored = commitTouched(changed.some((c) => c.where === 'acct'), changed.some((c) => c.where === 'guest'), () => {
    for (const c of changed) restoreItem(c.item, c.saved);
  });
  if (!stored) return -1;
  pageHooks.libSync.kick();
  return changed.length;
}

// The arrays of both partitions as they are now, and a function that puts them back.
export function partitionsBefore() {
  const part = acct;
  const scripts = part ? part.scripts.slice() : null;
  const tombstones = part ? part.tombstones.slice() : null;
  const guest = guestAll.slice();
  const refill = (list, from) => {
    list.length = 0;
    for (const x of from) list.push(x);
  };
  return () => {
    refill(guestAll, guest);
    if (part) {
      refill(part.scripts, scripts);
      refill(part.tombstones, tombstones);
    }
  };
}

// The tombstone an account item needs when deleted: by its service id, or by its client id when a
// save was sent that no answer confirmed; none for a script the service never heard of.
function tombstoneOf(item) {
  if (item.serverId) return { serverId: item.serverId, base: item.rev === undefined ? null : item.rev, name: item.name };
  if (item.sent) return { serverId: item.cid, base: null, name: item.name };
  return null;
}

// Deletes items; with `hold` their tombstones wait while an undo is offered. Returns {entries}, or
// null when refused.
export function libDeleteMany(items, hold) {
  const putBack = partitionsBefore();
  const entries = [];
  for (const item of items) {
    const where = homeOf(item);
    if (!where) continue;
    const list = where === 'acct' ? acct.scripts : guestAll;
    const index = list.indexOf(item);
    list.splice(index, 1);
    const tomb = where === 'acct' ? tombstoneOf(item) : null;
    if (tomb) {
      acct.tombstones.push(tomb);
      if (hold) heldTombs.add(tomb);
    }
    entries.push({ item, part: where === 'acct' ? acct : null, index, tomb });
  }
  if (!entries.length) return { entries };
  const stored = commitTouched(entries.some((e) => e.part), entries.some((e) => !e.part), () => {
    putBack();
    for (const e of entries) if (e.tomb) heldTombs.delete(e.tomb);
  });
  if (!stored) return null;
  rebuildLibrary();
  pageHooks.libSync.kick();
  return { entries };
}

// Brings a script back from an account delete whose tombstone was settled: it is a new script now.
function recreateItem(item) {
  Object.assign(item, { serverId: null, cid: newCid(), rev: null, updated: null, sent: false, syncError: null, metaOnly: false });
  markEdited(item);
}

// Puts deleted items back. Returns the number restored, or -1 when refused.
export function libRestore(record) {
  const putBack = partitionsBefore();
  const recreated = [];
  let restored = 0;
  let touchedAcct = false;
  let touchedGuest = false;
  record.recreated = 0;
  for (let i = record.entries.length - 1; i >= 0; i--) {
    const e = record.entries[i];
    if (e.tomb) heldTombs.delete(e.tomb);
    if (e.part && (e.part !== acct || !acctVisible())) continue;
    const list = e.part ? acct.scripts : guestAll;
    if (list.includes(e.item)) continue;
    if (e.tomb) {
      const at = acct.tombstones.indexOf(e.tomb);
      if (at >= 0) {
        acct.tombstones.splice(at, 1);
      } else {
        recreated.push({ item: e.item, saved: itemSnapshot(e.item) });
        recreateItem(e.item);
      }
    }
    list.splice(Math.min(e.index, list.length), 0, e.item);
    restored++;
    if (e.part) touchedAcct = true;
    else touchedGuest = true;
  }
  const stored = commitTouched(touchedAcct, touchedGuest, () => {
    putBack();
    for (const r of recreated) restoreItem(r.item, r.saved);
  });
  if (!stored) return -1;
  record.recreated = recreated.length;
  rebuildLibrary();
  pageHooks.libSync.kick();
  return restored;
}

export function libReleaseHold(record) {
  for (const e of record.entries) if (e.tomb) heldTombs.delete(e.tomb);
  pageHooks.libSync.kick();
}

// The user's choice when storage refused a save: keep the change in memory for this session. With a
// patch, `item` is an existing script (null when it left both partitions); without, a new draft.
export function libKeepUnsaved(item, patch) {
  let where;
  if (patch) {
    where = homeOf(item);
    if (!where) return null;
    applyContentPatch(item, patch);
    delete item.metaOnly;
  } else {
    where = acctVisible() ? 'acct' : 'guest';
    item = prepItem(Object.assign(entryFields(item), { cid: newCid(), localUpdated: Date.now() }));
    if (item.rich !== undefined) delete item.text;
    item.count = wordCountOf(item);
    (where === 'acct' ? acct.scripts : guestAll).push(item);
  }
  item._unsaved = true;
  if (where === 'acct') markEdited(item);
  rebuildLibrary();
  return item;
}

export function pendingSyncCount() {
  if (!acctVisible()) return 0;
  return acct.scripts.filter((item) => item.dirty).length + acct.tombstones.length;
}
