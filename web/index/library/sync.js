// ---- Library sync: the account outbox runner (libSync) ----
// While an account is signed in, its partition is an offline cache plus an outbox. A pass pulls the
// service's changes page by page, then sends the pending deletes and saves. No version of a script
// is lost: when one was changed here and elsewhere, both are kept. Every request names the account it
// is for and every answer is checked against it, so a late answer is never applied to another one.
import { pageHooks } from '../page/hooks.js';
import { store } from '../page/store.js';
import { sanitizeRich } from '../words/sanitize-rich.js';
import { cleanScriptName, cutWhole } from './state.js';
import { cleanFolder, isPlainObject, newCid, prepItem, sameContent } from './model.js';
import {
  acct, guestAll, heldTombs, libAuth, persistAcct, persistGuest, rebuildLibrary, setLibraryLoadState,
} from './partitions.js';
import { renderLibrary } from './view.js';
import { showNote } from './actions.js';
import { testHookAdd } from '../dev/test-hook.js';

const SYNC_KICK_MS = 400;
const SYNC_PULL_AGAIN_MS = 10000;
const SYNC_BACKOFF_FIRST_MS = 2000;
const SYNC_BACKOFF_MAX_MS = 300000;
// A service's retry_after above this is taken as this (an hour); timers cannot wait 24.8 days anyway.
const SYNC_RETRY_AFTER_MAX_MS = 3600000;
const SYNC_RECHECK_MS = 10000;
const SYNC_PAGE_ROWS = 100;
const SYNC_MAX_PAGES = 2000;
const SYNC_ERROR_MAX = 160;
// Rows applied in one task; the page's own work goes on between two such slices.
const SYNC_ROWS_PER_TASK = 50;
const THIS_DEVICE = ' (this device)';
// The device's own mark in the script bodies it saves (see syncDevice).
const SYNC_DEVICE_KEY = 'sv_sync_device';
// How many fingerprints of its own saves an item remembers.
const SENT_KEPT = 8;

// This browser's mark, written into the body of every script it saves: a script on the service that
// carries it was last written here. Local storage reaches the disk late (and under a stream of
// writes, only about once a minute), so after a crash the library may hold an older state of a
// script than the one this device itself saved since; the mark tells that apart from another
// device's change, which must not be overwritten.
let syncDeviceId = '';
function syncDevice() {
  if (syncDeviceId) return syncDeviceId;
  const kept = store.get(SYNC_DEVICE_KEY, '');
  syncDeviceId = typeof kept === 'string' && /^d[0-9a-z]{24}$/.test(kept) ? kept : 'd' + newCid().slice(1);
  if (syncDeviceId !== kept) store.set(SYNC_DEVICE_KEY, syncDeviceId);
  return syncDeviceId;
}

// The script body as the service keeps it: both members always present, and the saving device.
function payloadOf(item, device) {
  const body = { rich: item.rich === undefined ? null : item.rich, text: item.text === undefined ? null : item.text };
  if (device) body.device = device;
  return JSON.stringify(body);
}

// The content of a service row. Rich text from outside goes through the sanitiser like every other
// rich text the library keeps.
function contentOfRow(row) {
  const body = typeof row.body === 'string' ? row.body : '';
  let parsed;
  try {
    parsed = JSON.parse(body);
  } catch (_) {
    parsed = undefined;
  }
  const content = { name: cleanScriptName(row.name) };
  if (isPlainObject(parsed)) {
    content.rich = typeof parsed.rich === 'string' ? sanitizeRich(parsed.rich) : null;
    content.text = typeof parsed.text === 'string' ? parsed.text : null;
    if (typeof parsed.device === 'string') content.device = parsed.device;
  } else {
    // A body that is not a JSON object is rich HTML.
    content.rich = body ? sanitizeRich(body) : null;
    content.text = null;
  }
  content.count = typeof row.word_count === 'number' && Number.isFinite(row.word_count) && row.word_count >= 0 ? Math.floor(row.word_count) : 0;
  if (typeof row.folder === 'string') content.folder = cleanFolder(row.folder);
  if (row.pinned !== undefined && row.pinned !== null) content.pinned = !!row.pinned;
  return content;
}

// A short fingerprint of a script's name, words, folder and pin, to recognise our own earlier save
// when the service shows it back to us after its answer was lost.
function contentHash(c) {
  const text = JSON.stringify([c.name, c.rich === undefined ? null : c.rich, c.text === undefined ? null : c.text,
    c.folder || '', !!c.pinned]);
  let h1 = 0xdeadbeef;
  let h2 = 0x41c6ce57;
  for (let i = 0; i < text.length; i++) {
    const ch = text.charCodeAt(i);
    h1 = Math.imul(h1 ^ ch, 2654435761);
    h2 = Math.imul(h2 ^ ch, 1597334677);
  }
  h1 = Math.imul(h1 ^ (h1 >>> 16), 2246822507) ^ Math.imul(h2 ^ (h2 >>> 13), 3266489909);
  h2 = Math.imul(h2 ^ (h2 >>> 16), 2246822507) ^ Math.imul(h1 ^ (h1 >>> 13), 3266489909);
  return (h2 >>> 0).toString(36) + (h1 >>> 0).toString(36);
}

// A service time (epoch milliseconds, or a date text) as a number; 0 when missing or unreadable.
function serviceTime(value) {
  if (typeof value === 'number') return Number.isFinite(value) ? value : 0;
  if (typeof value === 'string') {
    const t = Date.parse(value);
    return Number.isFinite(t) ? t : 0;
  }
  return 0;
}

// The wait a 429 or 5xx answer asks for, in milliseconds: a missing, negative or unreadable value
// is no wait, and no wait is longer than an hour.
function retryAfterMs(value) {
  let seconds = 0;
  if (typeof value === 'number') seconds = value;
  else if (typeof value === 'string' && value.trim()) seconds = Number(value);
  if (!Number.isFinite(seconds) || seconds <= 0) return 0;
  return Math.min(seconds * 1000, SYNC_RETRY_AFTER_MAX_MS);
}

function serviceMessage(data) {
  return typeof data.message === 'string' && data.message.trim() ? cutWhole(data.message.trim(), SYNC_ERROR_MAX) : '';
}

const libSync = (() => {
  let gen = 0;
  let timer = null;
  // When the scheduled pass runs (epoch ms), while one is scheduled.
  let timerAt = 0;
  let running = false;
  let again = false;
  let needPull = false;
  let backoff = 0;
  let lastPull = 0;
  let refusedAt = 0;
  // No pass before this time (epoch ms) unless started: the service asked us to wait.
  let notBefore = 0;
  // The last wait scheduled, in milliseconds (for the developer hook).
  let lastDelay = null;
  let current = Promise.resolve();

  const live = (g, part) => g === gen && acct === part && libAuth === 'account';

  function cancelTimer() {
    if (timer !== null) clearTimeout(timer);
    timer = null;
  }

  function schedule(ms) {
    cancelTimer();
    lastDelay = ms;
    timerAt = Date.now() + ms;
    timer = setTimeout(() => {
      timer = null;
      run();
    }, ms);
  }

  function syncNote(text) {
    showNote(text, true);
  }

  // ---- requests

  // One request for the partition `part`: {status, ok, data, mismatch}, "network" or "stale".
  async function call(g, part, method, path, body) {
    const init = { method, headers: { 'content-type': 'application/json', 'x-scrollvane-account': part.key } };
    if (body !== undefined) init.body = body;
    let res;
    try {
      res = await fetch(path, init);
    } catch (_) {
      return 'network';
    }
    if (!live(g, part)) return 'stale';
    let text;
    try {
      text = await res.text();
    } catch (_) {
      return 'network';
    }
    if (!live(g, part)) return 'stale';
    let data = {};
    try {
      const parsed = JSON.parse(text);
      if (isPlainObject(parsed)) data = parsed;
    } catch (_) {
      data = {};
    }
    const mismatch = data.accountMismatch === true || (typeof data.account === 'string' && data.account !== part.key);
    return { status: res.status, ok: res.status >= 200 && res.status < 300, data, mismatch };
  }

  // The account changed under us: end the pass and let the account check find out who is signed in.
  function mismatch() {
    gen++;
    setTimeout(() => pageHooks.refreshAppBar(), 0);
    return 'stop';
  }

  function refused(answer) {
    if (answer.status === 401) {
      const now = Date.now();
      if (now - refusedAt < SYNC_RECHECK_MS) return 'stop';
      refusedAt = now;
      return mismatch();
    }
    syncNote(`Your scripts are not syncing: ${serviceMessage(answer.data) || 'this account cannot sync right now'}. Changes stay on this device.`);
    return 'stop';
  }

  // 429 and 5xx: {retryAfter}; 401 and 403: refused; null for other answers.
  function overload(answer) {
    if (answer.status === 429 || answer.status >= 500) return { retryAfter: retryAfterMs(answer.data.retry_after) };
    if (answer.status === 401 || answer.status === 403) return refused(answer);
    return null;
  }

  // ---- items

  function findLocal(part, id) {
    return part.scripts.find((item) => item.serverId === id) || part.scripts.find((item) => !item.serverId && item.cid === id) || null;
  }

  function record(item, id, row) {
    item.serverId = id;
    item.rev = row.revision === undefined ? null : row.revision;
    item.updated = row.updated_at === undefined ? null : row.updated_at;
  }

  function takeContent(item, remote, keepMeta) {
    item.name = remote.name;
    item.rich = remote.rich;
    item.text = remote.text;
    item.count = remote.count;
    if (!keepMeta) {
      if (remote.folder !== undefined) item.folder = remote.folder;
      if (remote.pinned !== undefined) item.pinned = remote.pinned;
    }
  }

  function makeClean(item) {
    item.dirty = false;
    delete item.metaOnly;
  }

  // One of the saves this item remembers sending: the item holds that state or a later one. Each
  // remembered save is its fingerprint, and once answered ":" and the revision it made, so that a
  // later save of the same state (pinned, unpinned, pinned again) is not taken for it.
  function ourEarlierSave(item, remote, rowRev) {
    if (!Array.isArray(item.sentHashes)) return false;
    // A service without folders or pins shows ours back without them.
    const shown = Object.assign({}, remote, {
      folder: remote.folder === undefined ? item.folder : remote.folder,
      pinned: remote.pinned === undefined ? item.pinned : remote.pinned,
    });
    const h = contentHash(shown);
    const at = item.sentHashes.findIndex((entry) => {
      const [hash, rev] = String(entry).split(':');
      return hash === h && (rev === undefined || rowRev === null || rowRev === undefined || String(rowRev) === rev);
    });
    if (at < 0) return false;
    // Its answer was lost; this is it.
    if (rowRev !== null && rowRev !== undefined && !String(item.sentHashes[at]).includes(':')) item.sentHashes[at] = `${h}:${rowRev}`;
    return true;
  }

  // The save of `hash` was answered with revision `rev`.
  function noteAnswered(item, hash, rev) {
    if (!Array.isArray(item.sentHashes) || rev === null || rev === undefined) return;
    const at = item.sentHashes.lastIndexOf(hash);
    if (at >= 0) item.sentHashes[at] = `${hash}:${rev}`;
  }

  // Saved by this device after the state this item holds (which storage brought back from before).
  const ourLaterSave = (remote) => remote.device === syncDevice();

  function noteSent(item) {
    const hashes = Array.isArray(item.sentHashes) ? item.sentHashes.slice(-(SENT_KEPT - 1)) : [];
    const hash = contentHash(item);
    hashes.push(hash);
    item.sentHashes = hashes;
    return hash;
  }

  // The id under which a script deleted on the service keeps our edits: the same for the same
  // script every time, so that doing it again (after a crash brought back the state before it)
  // finds the copy made the first time instead of making another.
  function keptCid(id) {
    const part1 = contentHash({ name: 'kept:' + id });
    const part2 = contentHash({ name: 'kept:' + id + ':2' });
    return ('c' + part1 + part2 + '000000000000000000000000').slice(0, 25);
  }

  // Edits kept as a script the service has never seen.
  function detach(item) {
    Object.assign(item, { serverId: null, cid: keptCid(item.serverId || item.cid), rev: null, sent: false, updated: null });
    delete item.sentHashes;
  }

  // The service has seen this state of the item: a save of it was answered.
  function stateAnswered(item) {
    const h = contentHash(item) + ':';
    return Array.isArray(item.sentHashes) && item.sentHashes.some((entry) => String(entry).startsWith(h));
  }

  function removeItem(part, item) {
    const at = part.scripts.indexOf(item);
    if (at >= 0) part.scripts.splice(at, 1);
  }

  function removeTomb(part, tomb) {
    const at = part.tombstones.indexOf(tomb);
    if (at >= 0) part.tombstones.splice(at, 1);
    heldTombs.delete(tomb);
  }

  function newItemFrom(id, row, remote) {
    const item = prepItem({ cid: newCid(), serverId: id, name: remote.name, rich: remote.rich, text: remote.text, count: remote.count,
      folder: remote.folder, pinned: remote.pinned });
    record(item, id, row);
    return item;
  }

  function thisDeviceCopy(source) {
    return prepItem({ cid: newCid(), name: cleanScriptName(source.name + THIS_DEVICE), rich: source.rich, text: source.text,
      count: source.count, folder: source.folder, localUpdated: Date.now(), dirty: true, edits: 1 });
  }

  const wordsDiffer = (a, b) => a.name !== b.name || (a.rich === undefined ? null : a.rich) !== (b.rich === undefined ? null : b.rich) ||
    (a.text === undefined ? null : a.text) !== (b.text === undefined ? null : b.text);

  // ---- pull

  function applyDeleted(part, id, claims) {
    const tomb = part.tombstones.find((t) => t.serverId === id);
    if (tomb) removeTomb(part, tomb);
    const local = findLocal(part, id);
    if (local) {
      if (local.dirty && !local.metaOnly && !stateAnswered(local)) {
        syncNote(`“${local.name}” was deleted on another device. Your unsynced changes were kept as a new script.`);
        detach(local);
      } else {
        removeItem(part, local);
      }
    }
    const copy = guestAll.find((g) => g.serverId === id);
    if (copy) claims.push(copy);
  }

  function applyRow(part, row, claims) {
    const id = typeof row.id === 'string' || typeof row.id === 'number' ? String(row.id) : '';
    if (!id) return;
    if (row.deleted) {
      applyDeleted(part, id, claims);
      return;
    }
    if (part.tombstones.some((t) => t.serverId === id)) return;
    const remote = contentOfRow(row);
    const rev = row.revision === undefined ? null : row.revision;
    const local = findLocal(part, id);
    if (local) {
      if (!local.serverId) local.serverId = id;
      if (!local.dirty) {
        const newer = rev !== null ? rev !== local.rev : serviceTime(row.updated_at) > serviceTime(local.updated);
        if (newer) takeContent(local, remote, false);
        record(local, id, row);
      } else if (sameContent(local, remote)) {
        makeClean(local);
        record(local, id, row);
        noteAnswered(local, contentHash(local), rev);
      } else if (ourEarlierSave(local, remote, rev)) {
        // Ours, changed again since: sent on this revision, with no conflict to settle.
        record(local, id, row);
      } else if (ourLaterSave(remote)) {
        takeContent(local, remote, false);
        makeClean(local);
        record(local, id, row);
      } else if (local.metaOnly && rev !== null && rev !== local.rev) {
        takeContent(local, remote, true);
        record(local, id, row);
      }
      return;
    }
    const item = newItemFrom(id, row, remote);
    let extra = null;
    const copy = guestAll.find((g) => g.serverId === id);
    if (copy) {
      claims.push(copy);
      if (wordsDiffer(copy, remote)) {
        if (serviceTime(copy.updated) === serviceTime(row.updated_at)) {
          // Edited here and never uploaded.
          Object.assign(item, { name: copy.name, rich: copy.rich, text: copy.text, count: copy.count, dirty: true, edits: 1 });
        } else {
          extra = thisDeviceCopy(copy);
          syncNote(`“${remote.name}” changed on another device since this browser last synced. Both versions are kept; this device’s is “${extra.name}”.`);
        }
      }
    }
    part.scripts.push(item);
    if (extra) part.scripts.push(extra);
  }

  // After the account partition is stored, the guest copies it took over can go.
  function commitClaims(claims) {
    if (!claims.length) return;
    const gone = new Set(claims);
    const kept = guestAll.filter((g) => !gone.has(g));
    if (kept.length === guestAll.length) return;
    guestAll.length = 0;
    for (const g of kept) guestAll.push(g);
    persistGuest();
  }

  function pullFailed(g, part) {
    if (live(g, part)) {
      setLibraryLoadState('error');
      renderLibrary();
    }
  }

  const nextTask = () => new Promise((resolve) => setTimeout(resolve, 0));

  // Applies the rows in slices of a few dozen, each its own task. False when the pass went stale
  // meanwhile (the rows applied so far stay in memory and are stored with the next write).
  async function applyRows(g, part, rows, claims) {
    for (let i = 0; i < rows.length; i += SYNC_ROWS_PER_TASK) {
      if (i) {
        await nextTask();
        if (!live(g, part)) return false;
      }
      for (const row of rows.slice(i, i + SYNC_ROWS_PER_TASK)) applyRow(part, row, claims);
    }
    await nextTask();
    return live(g, part);
  }

  async function pull(g, part) {
    let since = part.cursor || 0;
    for (let page = 0; page < SYNC_MAX_PAGES; page++) {
      const answer = await call(g, part, 'GET', `/api/scripts?full=1&limit=${SYNC_PAGE_ROWS}&since=${encodeURIComponent(since)}`);
      if (answer === 'network') {
        pullFailed(g, part);
        return 'retry';
      }
      if (answer === 'stale') return 'stale';
      if (answer.mismatch) return mismatch();
      if (!answer.ok) {
        setLibraryLoadState('error');
        renderLibrary();
        return overload(answer) || 'stop';
      }
      const { data } = answer;
      const rows = Array.isArray(data.scripts) ? data.scripts.filter(isPlainObject) : [];
      const claims = [];
      if (data.cursor === undefined || data.cursor === null) {
        part.mode = 'legacy';
        if (!(await applyRows(g, part, rows, claims))) return 'stale';
        // A partial list proves no deletion.
        if (!data.truncated) {
          const listed = new Set(rows.map((row) => String(row.id)));
          for (const item of part.scripts.slice()) if (item.serverId && !listed.has(item.serverId)) applyDeleted(part, item.serverId, claims);
        }
        if (persistAcct(part)) commitClaims(claims);
        break;
      }
      part.mode = 'v2';
      if (!(await applyRows(g, part, rows, claims))) return 'stale';
      part.cursor = data.cursor;
      if (persistAcct(part)) commitClaims(claims);
      if (data.has_more !== true) break;
      since = data.cursor;
    }
    setLibraryLoadState('ready');
    lastPull = Date.now();
    return 'ok';
  }

  // ---- flush: deletes, then saves

  async function sendDeletes(g, part) {
    for (const tomb of part.tombstones.slice()) {
      if (heldTombs.has(tomb) || !part.tombstones.includes(tomb)) continue;
      let path = '/api/scripts?id=' + encodeURIComponent(tomb.serverId);
      if (tomb.base !== null && tomb.base !== undefined && part.mode === 'v2') path += '&base_revision=' + encodeURIComponent(tomb.base);
      const answer = await call(g, part, 'DELETE', path);
      if (answer === 'network') return 'retry';
      if (answer === 'stale') return 'stale';
      if (answer.mismatch) return mismatch();
      if (answer.ok || answer.status === 404) {
        removeTomb(part, tomb);
        persistAcct(part);
        continue;
      }
      const script = answer.data.script;
      if (answer.status === 409 && isPlainObject(script)) {
        removeTomb(part, tomb);
        const id = String(script.id === undefined || script.id === null ? tomb.serverId : script.id);
        if (!findLocal(part, id)) part.scripts.push(newItemFrom(id, script, contentOfRow(script)));
        persistAcct(part);
        syncNote(`“${tomb.name}” was changed on another device after you deleted it here, so it was kept.`);
        continue;
      }
      const wait = overload(answer);
      if (wait) return wait;
      // The service will never take this delete: without its tombstone the saves behind it can go
      // out, and a pull from the start brings the script back.
      removeTomb(part, tomb);
      part.cursor = 0;
      needPull = true;
      again = true;
      persistAcct(part);
      syncNote(`Could not delete “${tomb.name}” on the server: ${serviceMessage(answer.data) || 'the server refused it'}. It stays in your account.`);
    }
    return 'ok';
  }

  function saveBody(item) {
    const body = {
      id: item.serverId || item.cid,
      name: item.name,
      body: payloadOf(item, syncDevice()),
      words: item.count || 0,
      folder: item.folder || '',
      pinned: !!item.pinned,
    };
    if (!item.serverId) body.base_revision = 0;
    else if (item.rev !== undefined && item.rev !== null) body.base_revision = item.rev;
    else if (item.updated !== undefined && item.updated !== null) body.base_updated_at = item.updated;
    return body;
  }

  // A 409 with `conflict` for an item still here.
  function settleConflict(part, item, sent, answer) {
    const { data } = answer;
    if (data.deleted) {
      if (item.metaOnly) {
        removeItem(part, item);
        persistAcct(part);
        syncNote(`“${item.name}” was deleted on another device.`);
        return;
      }
      detach(item);
      persistAcct(part);
      again = true;
      syncNote(`“${item.name}” was deleted on another device. Your changes were kept as a new script.`);
      return;
    }
    const script = data.script;
    if (!isPlainObject(script)) return;
    const remote = contentOfRow(script);
    const id = script.id === undefined || script.id === null ? sent.id : String(script.id);
    if (sameContent(item, remote)) {
      record(item, id, script);
      noteAnswered(item, contentHash(item), script.revision);
      if (item.edits === sent.edits) makeClean(item);
    } else if ((id === sent.id && sent.isNew) || ourEarlierSave(item, remote, script.revision)) {
      // Our earlier write landed and the script was edited here since.
      record(item, id, script);
      again = true;
    } else if (ourLaterSave(remote)) {
      // This item holds an older state than the one this device saved; an edit made while the
      // request was out is newer still and goes on that revision.
      if (item.edits === sent.edits) {
        takeContent(item, remote, false);
        makeClean(item);
      }
      record(item, id, script);
      again = true;
    } else if (item.metaOnly && !sent.isNew) {
      takeContent(item, remote, true);
      record(item, id, script);
      again = true;
    } else {
      const copy = thisDeviceCopy(item);
      takeContent(item, remote, false);
      record(item, id, script);
      makeClean(item);
      item.syncError = null;
      delete item.sentHashes;
      part.scripts.push(copy);
      again = true;
      syncNote(`“${remote.name}” was also changed on another device. Both versions are kept; this device’s is “${copy.name}”.`);
    }
    persistAcct(part);
  }

  async function sendSaves(g, part) {
    for (const item of part.scripts.slice()) {
      if (!item.dirty || item.syncError || !part.scripts.includes(item)) continue;
      const body = saveBody(item);
      const sent = { id: body.id, edits: item.edits, isNew: !item.serverId };
      // Remembered in memory now and stored with the next write of the partition.
      const hash = noteSent(item);
      if (!item.sent) {
        item.sent = true;
        persistAcct(part);
      }
      const answer = await call(g, part, 'POST', '/api/scripts', JSON.stringify(body));
      if (answer === 'network') return 'retry';
      if (answer === 'stale') return 'stale';
      if (answer.mismatch) return mismatch();
      const present = part.scripts.includes(item);
      const { data } = answer;
      if (answer.ok) {
        const id = typeof data.id === 'string' && data.id ? data.id : body.id;
        if (!present) {
          // Deleted here while the save was on its way: the delete must follow it.
          if (!part.tombstones.some((t) => t.serverId === id)) {
            part.tombstones.push({ serverId: id, base: data.revision === undefined ? null : data.revision, name: item.name });
          }
          again = true;
        } else {
          record(item, id, data);
          noteAnswered(item, hash, data.revision);
          item.syncError = null;
          if (item.edits === sent.edits) makeClean(item);
        }
        persistAcct(part);
        continue;
      }
      if (answer.status === 409 && data.conflict) {
        if (present) settleConflict(part, item, sent, answer);
        continue;
      }
      const wait = overload(answer);
      if (wait) return wait;
      // Refused for what it is (too large, account full, invalid): this item waits for the user.
      const message = serviceMessage(data);
      if (present) {
        item.syncError = message || 'the server refused this script';
        persistAcct(part);
      }
      syncNote(`Could not sync “${item.name}”: ${message || 'check the script and try again.'}`);
    }
    return 'ok';
  }

  async function flush(g, part) {
    const deleted = await sendDeletes(g, part);
    if (deleted !== 'ok') return deleted;
    return sendSaves(g, part);
  }

  // ---- passes

  async function pass(g, part) {
    let result = 'ok';
    try {
      do {
        again = false;
        if (needPull) {
          needPull = false;
          result = await pull(g, part);
          if (result === 'retry' || (result && result.retryAfter !== undefined)) needPull = true;
          if (result !== 'ok') break;
        }
        result = await flush(g, part);
        if (result !== 'ok') break;
      } while (again && live(g, part));
    } catch (err) {
      // A fault of this page's own: the pass ends as if the network had failed, and is tried again.
      console.error('libSync', err);
      result = 'retry';
    }
    running = false;
    if (!live(g, part)) {
      if (acct && libAuth === 'account' && (needPull || again)) run();
      return;
    }
    if (result === 'retry' || (result && result.retryAfter !== undefined)) {
      backoff = backoff ? Math.min(backoff * 2, SYNC_BACKOFF_MAX_MS) : SYNC_BACKOFF_FIRST_MS;
      const asked = result.retryAfter || 0;
      if (asked) notBefore = Date.now() + asked;
      schedule(Math.max(backoff, asked));
    } else if (result === 'ok') {
      backoff = 0;
    }
    // The list is drawn in a task of its own, apart from the last write of the partition.
    await nextTask();
    rebuildLibrary();
    renderLibrary();
  }

  // Runs a pass now (or one more after the running one). Resolves when the pass has ended.
  function run() {
    if (running) {
      again = true;
      return current;
    }
    if (!acct || libAuth !== 'account') return Promise.resolve();
    running = true;
    cancelTimer();
    current = pass(gen, acct);
    return current;
  }

  function start() {
    needPull = true;
    backoff = 0;
    notBefore = 0;
    return run();
  }

  function stop() {
    gen++;
    cancelTimer();
    needPull = false;
  }

  function kick() {
    if (!acct || libAuth !== 'account') return;
    schedule(Math.max(SYNC_KICK_MS, notBefore - Date.now()));
  }

  function pullSoon() {
    if (Date.now() - lastPull > SYNC_PULL_AGAIN_MS) needPull = true;
    kick();
  }

  function wake() {
    backoff = 0;
    needPull = true;
    kick();
  }

  // When the next pass runs by itself (epoch ms): now while one runs, null when none is scheduled.
  function retryAt() {
    if (running) return Date.now();
    return timer === null ? null : timerAt;
  }

  function state() {
    return { running, again, needPull, backoff, lastDelay, timer: timer !== null, notBefore, lastPull, gen };
  }

  // `run` and `state` serve the developer hook.
  return { start, stop, kick, pullSoon, wake, retryAt, run, state, idle: () => current };
})();

pageHooks.libSync = libSync;
// The mark is made at the first start, before any script could be saved with it: whatever state of
// the library storage keeps after a crash is then stored with the mark or from before it existed.
syncDevice();
window.addEventListener('online', () => libSync.wake());

testHookAdd({
  libSync,
  syncParts: { contentOfRow, payloadOf, retryAfterMs, contentHash },
});
