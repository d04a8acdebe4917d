// ---- Reader window: the document the presenter reads from, its window handle and its geometry ----
// The reader lives in the inline frame `readerFrame` or in a popped-out window named
// "scrollvanePrompter" (on the desktop a handle onto an off-screen frame that the prompter window
// mirrors). Everything below works on the handle alone.
import { $, note } from '../page/elements.js';
import { pageHooks } from '../page/hooks.js';
import { store } from '../page/store.js';
import {
  folRaf, installReaderScrollHandlers, onWordClick, scrollDebounce, setFolRaf, setScrollDebounce,
  setSyncRaf, startFollower, startSyncLoop, syncRaf, wakeFollower, wakeSync,
} from './motion.js';
import { autoRaf, setAutoRaf } from '../session/state.js';

const READER_WINDOW_NAME = 'scrollvanePrompter';
const READER_TITLE = 'Scrollvane \u2014 On Air';
const READER_FRAME_ALLOW = 'microphone; camera; autoplay; fullscreen';
const GEOM_KEY = 'kv_wingeom';
const GEOM_POLL_MS = 1500;
const GEOM_MIN_OUTER = 120;
const PLACE_RETRY_MS = [120, 400];

// The open reader: its window handle and document, the scroll area and the script element; all null
// while no reader is open.
export let pwin = null;
export let pdoc = null;
export let scrollEl = null;
export let scriptEl = null;
// True while the reader is popped out into the prompter window.
export let detachedReader = false;
export function setDetachedReader(value) {
  detachedReader = value;
}
// The geometry poll while a popped-out reader is open in a window whose moves nobody reports.
export let geomPoll = null;
// Only a phone shell's native platform reads inline-only; this page runs on the desktop and in browsers.
export const nativePhone = false;
export function inlineReader() {
  return !nativePhone && !detachedReader;
}

// READER_CSS, the reader document's stylesheet, is web/reader/reader.css; the build puts it in
// front of the page script (the prompter window's page uses the same file).

function readerDocumentHtml() {
  return '<!DOCTYPE html><html lang="en"><head><meta charset="utf-8"><title>' + READER_TITLE + '</title>' +
    '<style>' + READER_CSS + '</style></head><body>' +
    '<video id="camFeed" autoplay muted playsinline></video>' +
    '<div id="recDot"><i></i><span id="recTime">00:00</span></div>' +
    '<div id="scrollArea"><div id="scriptText"></div></div>' +
    '<div id="eyeline"></div>' +
    '<div id="cd"></div>' +
    '</body></html>';
}

// Window features of the pop-out: the remembered box when it is big enough, else a default size.
export function readerWindowFeatures(geom) {
  const g = geom && typeof geom === 'object' ? geom : null;
  const box = g && g.width > 200 && g.height > 150
    ? 'width=' + g.width + ',height=' + g.height + ',left=' + g.x + ',top=' + g.y
    : 'width=1000,height=650';
  return box + ',menubar=no,toolbar=no,location=no';
}

export function popupAlive() {
  return !!pwin && !pwin.closed && !!scrollEl;
}

// ---- screen placement permission

let screenDetailsRequest = null;
let screenDetailsResult = null;

// Must be the first call inside the user's gesture: nothing may be awaited before it.
export function ensureScreenDetails() {
  if (screenDetailsResult) return Promise.resolve(screenDetailsResult);
  if (screenDetailsRequest) return screenDetailsRequest;
  if (typeof window.getScreenDetails !== 'function') return Promise.resolve(null);
  let pending;
  try {
    pending = Promise.resolve(window.getScreenDetails());
  } catch (_) {
    return Promise.resolve(null);
  }
  screenDetailsRequest = pending.then(
    (details) => {
      screenDetailsRequest = null;
      screenDetailsResult = details || null;
      return screenDetailsResult;
    },
    () => {
      screenDetailsRequest = null;
      return null;
    },
  );
  return screenDetailsRequest;
}

// ---- geometry of the pop-out

// Remembers the pop-out's box when it differs from the one remembered.
export function saveGeom() {
  try {
    if (inlineReader() || !popupAlive()) return;
    const width = pwin.outerWidth;
    const height = pwin.outerHeight;
    if (!(width >= GEOM_MIN_OUTER) || !(height >= GEOM_MIN_OUTER)) return;
    const box = { x: pwin.screenX, y: pwin.screenY, width, height };
    if (JSON.stringify(store.get(GEOM_KEY, null)) === JSON.stringify(box)) return;
    store.set(GEOM_KEY, box);
  } catch (_) {
    /* a window that went away mid-read keeps the last box */
  }
}

function moveToRemembered(win, g) {
  try {
    if (win !== pwin || !popupAlive()) return;
    win.moveTo(g.x, g.y);
    win.resizeTo(g.width, g.height);
  } catch (_) {
    /* placement is best effort */
  }
}

async function placeWindow() {
  if (inlineReader() || !popupAlive()) return;
  const g = store.get(GEOM_KEY, null);
  if (!g || typeof g !== 'object' || !(g.width >= 200)) return;
  const win = pwin;
  await ensureScreenDetails();
  moveToRemembered(win, g);
  // Some windows finish their layout a frame or two after they open.
  for (const ms of PLACE_RETRY_MS) setTimeout(() => moveToRemembered(win, g), ms);
}

// ---- opening and closing

function readerFrameHandle(wrap) {
  let frame = $('readerFrame');
  if (!frame) {
    frame = document.createElement('iframe');
    frame.id = 'readerFrame';
    frame.title = 'Teleprompter';
    frame.setAttribute('allow', READER_FRAME_ALLOW);
    wrap.appendChild(frame);
  }
  return frame.contentWindow;
}

function popOutHandle() {
  try {
    return window.open('', READER_WINDOW_NAME, readerWindowFeatures(store.get(GEOM_KEY, null)));
  } catch (_) {
    return null;
  }
}

function stopReaderLoops() {
  if (pwin && !pwin.closed) {
    try {
      if (folRaf !== null) pwin.cancelAnimationFrame(folRaf);
      if (autoRaf !== null) pwin.cancelAnimationFrame(autoRaf);
    } catch (_) {
      /* the window is going away */
    }
  }
  setFolRaf(null);
  setAutoRaf(null);
  if (syncRaf !== null) cancelAnimationFrame(syncRaf);
  setSyncRaf(null);
  if (geomPoll !== null) clearInterval(geomPoll);
  geomPoll = null;
}

function showPopupBlocked() {
  if (!note) return;
  note.textContent = 'The prompter window could not open. Try again, or read in this window.';
  note.classList.add('bad');
}

export function openPrompterWindow() {
  const inline = inlineReader();
  const wrap = $('previewWrap');
  const view = $('controlView');
  if (wrap) wrap.classList.toggle('inline-reader', inline);
  if (view) view.classList.toggle('detached-reader', !inline);
  stopReaderLoops();
  const handle = inline ? (wrap ? readerFrameHandle(wrap) : null) : popOutHandle();
  const reopen = $('reopenBtn');
  if (reopen) reopen.textContent = inline ? 'Pop out' : 'Read here';
  if (!handle) {
    showPopupBlocked();
    return false;
  }

  const doc = handle.document;
  doc.open();
  doc.write(readerDocumentHtml());
  doc.close();
  pwin = handle;
  pdoc = doc;
  scrollEl = doc.getElementById('scrollArea');
  scriptEl = doc.getElementById('scriptText');

  scriptEl.addEventListener('click', onWordClick);
  try {
    pageHooks.applySettings();
  } catch (e) {
    console.error('applySettings failed:', e);
  }
  installReaderScrollHandlers(scrollEl);
  doc.addEventListener('keydown', (e) => pageHooks.handleKeys(e));
  pageHooks.attachCamToPopup();
  try {
    placeWindow().catch((e) => console.error('placeWindow failed:', e));
  } catch (e) {
    console.error('placeWindow failed:', e);
  }
  try {
    handle.addEventListener('resize', saveGeom);
    // New line breaks move the words: the follower puts the current one back on the eyeline.
    handle.addEventListener('resize', () => {
      wakeFollower();
      wakeSync();
    });
    handle.addEventListener('beforeunload', saveGeom);
  } catch (_) {
    /* a handle without events still reads */
  }
  // A browser tells nobody when a window moves: its box is read every 1.5 s. The desktop's handle
  // reports moves as "resize" events, and an inline reader has no box of its own to remember.
  if (!inline && handle.reportsMoves !== true) geomPoll = setInterval(saveGeom, GEOM_POLL_MS);
  startFollower();
  startSyncLoop();
  if (note) {
    note.textContent = '';
    note.classList.remove('bad');
  }
  return true;
}

export function closeReader() {
  pageHooks.closeRecordStudio();
  if (scrollDebounce !== null) clearTimeout(scrollDebounce);
  setScrollDebounce(null);
  stopReaderLoops();
  if (inlineReader()) {
    const frame = $('readerFrame');
    if (frame) frame.remove();
  } else if (pwin && !pwin.closed) {
    try {
      pwin.close();
    } catch (_) {
      /* already gone */
    }
  }
  pwin = null;
  pdoc = null;
  scrollEl = null;
  scriptEl = null;
}
