// ---- The Recordings dialog: list, preview, download, rename, delete, import ----
import { $ } from '../page/elements.js';
import { downloadBlob } from '../editor/download.js';
import { failureText, mibText, recPhase } from './state.js';
import {
  allTakes, deleteTake, IMPORT_MAX_BYTES, recoverInterruptedTakes, renameTake, saveVideoBlob, takeBlob,
} from './take-store.js';
import { closeRecordStudio } from './studio.js';

let videoRender = 0;
let videoPreview = 0;
let playerUrl = null;

const DELETE_TAKE_QUESTION =
  'Delete this local library copy? Download it first if you want to keep it. Files exported outside the app are not deleted.';

function videoMessage(text) {
  const el = $('videoMessage');
  if (el) el.textContent = text;
}

function videoDialogOpen() {
  const dialog = $('videoLibrary');
  return !!dialog && dialog.open;
}

function clearPlayer() {
  videoPreview += 1;
  const player = $('takePlayer');
  if (player) {
    try {
      player.pause();
    } catch (_) {
      /* not playing */
    }
    player.removeAttribute('src');
    player.load();
    player.hidden = true;
  }
  if (playerUrl) URL.revokeObjectURL(playerUrl);
  playerUrl = null;
}

function takeStateText(take) {
  if (take.status === 'saved') return 'Saved';
  if (take.status === 'recording') return recPhase === 'idle' ? 'Interrupted \u2014 may be incomplete' : 'Recording';
  if (take.status === 'interrupted' && take.recovered) return 'Interrupted \u2014 may be incomplete';
  return 'Incomplete \u2014 check before using';
}

function takeLine(take) {
  let line = new Date(take.created).toLocaleString() + ' \u00b7 ' + mibText(take.bytes || 0, 1) + ' MB';
  if (take.duration) line += ' \u00b7 ' + Math.round(take.duration) + ' sec';
  return line + ' \u00b7 ' + takeStateText(take);
}

// Runs a row action with its button disabled; a failure goes to the message line.
async function rowAction(button, fn) {
  button.disabled = true;
  try {
    await fn();
  } catch (e) {
    videoMessage(failureText(e));
  } finally {
    button.disabled = false;
  }
}

async function previewTake(take) {
  clearPlayer();
  const mine = videoPreview;
  const blob = await takeBlob(take);
  if (mine !== videoPreview || !videoDialogOpen()) return;
  const player = $('takePlayer');
  if (!player) return;
  playerUrl = URL.createObjectURL(blob);
  player.src = playerUrl;
  player.hidden = false;
  player.scrollIntoView({ block: 'nearest' });
  const playing = player.play();
  if (playing && typeof playing.catch === 'function') playing.catch(() => {});
}

// The save dialog first; when it cannot be used, a download of the page (which asks where to put it).
async function downloadTake(take) {
  const blob = await takeBlob(take);
  const save = window.KV_NATIVE_SAVE;
  if (typeof save === 'function') {
    if (await save(blob, take.filename)) return;
    videoMessage('Could not save the video: ' + (save.lastFailure || 'the save failed') + '. Downloading it instead.');
  }
  downloadBlob(blob, take.filename, 60000);
}

async function renameTakeAsked(take) {
  const answer = window.prompt('Recording name', take.name);
  if (answer === null || !String(answer).trim()) return;
  await renameTake(take.id, answer);
  await renderVideoLibrary();
}

async function deleteTakeAsked(take) {
  if (!window.confirm(DELETE_TAKE_QUESTION)) return;
  clearPlayer();
  await deleteTake(take.id);
  await renderVideoLibrary();
}

function takeRow(take) {
  const li = document.createElement('li');
  li.className = 'video-row';
  li.dataset.id = take.id;
  const info = document.createElement('div');
  info.className = 'video-info';
  const name = document.createElement('strong');
  name.className = 'video-name';
  name.textContent = take.name;
  const line = document.createElement('span');
  line.className = 'video-meta';
  line.textContent = takeLine(take);
  const actions = document.createElement('div');
  actions.className = 'video-actions';
  const button = (text, cls, fn) => {
    const b = document.createElement('button');
    b.type = 'button';
    b.textContent = text;
    b.className = cls;
    b.addEventListener('click', () => rowAction(b, fn));
    return b;
  };
  const more = document.createElement('details');
  more.className = 'video-more';
  const summary = document.createElement('summary');
  summary.textContent = 'More';
  const rename = button('Rename', 'take-rename', () => renameTakeAsked(take));
  const del = button('Delete', 'take-delete danger', () => deleteTakeAsked(take));
  more.addEventListener('toggle', () => {
    rename.disabled = recPhase !== 'idle';
    del.disabled = recPhase !== 'idle';
  });
  more.append(summary, rename, del);
  actions.append(button('Preview', 'take-preview', () => previewTake(take)), button('Download', 'take-download', () => downloadTake(take)), more);
  info.append(name, line);
  li.append(info, actions);
  return li;
}

async function showStorageEstimate() {
  const el = $('videoStorage');
  if (!el || !navigator.storage || typeof navigator.storage.estimate !== 'function') return;
  try {
    const e = await navigator.storage.estimate();
    el.textContent =
      'Device storage: ' + mibText(e.usage || 0, 0) + ' MB used of approximately ' + ((e.quota || 0) / 1073741824).toFixed(1) + ' GB available to Scrollvane.';
  } catch (_) {
    /* no estimate */
  }
}

// Takes cut short by a page that died are made whole once, at load, before they are listed.
export const takeRecovery = recoverInterruptedTakes().catch((e) => console.warn('take recovery failed', e));

async function renderVideoLibrary() {
  const mine = ++videoRender;
  const search = $('videoSearch');
  const text = search ? search.value.trim().toLowerCase() : '';
  let takes;
  await takeRecovery;
  try {
    takes = await allTakes();
  } catch (e) {
    if (mine === videoRender) videoMessage('Cannot open the local library: ' + failureText(e));
    return;
  }
  if (mine !== videoRender) return;
  const rows = takes.filter((t) => String(t.name || '').toLowerCase().includes(text)).sort((a, b) => b.created - a.created);
  const list = $('videoList');
  if (list) list.replaceChildren(...rows.map(takeRow));
  if (rows.length) videoMessage('');
  else if (text) videoMessage('No matching recordings.');
  else videoMessage('Your next take will appear here. Open a script and choose Record to begin.');
  showStorageEstimate();
}

export function openVideoLibrary() {
  closeRecordStudio();
  const dialog = $('videoLibrary');
  if (!dialog) return;
  if (!dialog.open) dialog.showModal();
  renderVideoLibrary();
}

function closeVideoLibrary() {
  clearPlayer();
  const dialog = $('videoLibrary');
  if (dialog && dialog.open) dialog.close();
}

async function importVideo(input) {
  const file = input.files && input.files[0];
  try {
    if (!file) return;
    if (file.size > IMPORT_MAX_BYTES) throw new Error('For now, import videos under 128 MB. Larger originals remain safe in your files.');
    await saveVideoBlob(file, file.name);
    await renderVideoLibrary();
  } catch (e) {
    videoMessage(failureText(e));
  } finally {
    input.value = '';
  }
}

async function persistStorage() {
  try {
    if (!navigator.storage || typeof navigator.storage.persist !== 'function') throw new Error('unavailable');
    const granted = await navigator.storage.persist();
    videoMessage(
      granted
        ? 'Persistent storage granted. Still download important takes as a backup.'
        : 'Persistent storage was not granted. Download important takes to keep them safe.',
    );
  } catch (_) {
    videoMessage('Storage protection is unavailable here. Download important takes.');
  }
}

(function wireVideoLibrary() {
  const on = (id, type, fn) => {
    const el = $(id);
    if (el) el.addEventListener(type, fn);
  };
  on('videosBtn', 'click', openVideoLibrary);
  on('closeVideoLibrary', 'click', closeVideoLibrary);
  on('videoLibrary', 'close', clearPlayer);
  on('videoSearch', 'input', () => renderVideoLibrary());
  on('videoImportBtn', 'click', () => {
    const input = $('videoImport');
    if (input) input.click();
  });
  on('videoImport', 'change', (e) => importVideo(e.target));
  on('videoPersist', 'click', persistStorage);
  on('takePlayer', 'error', () => {
    if (playerUrl) videoMessage('This browser cannot play this take, or it is incomplete. Download the original to try in a video player.');
  });
})();
