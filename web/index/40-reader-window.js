// ---- Reader window: the document the presenter reads from, its window handle and its geometry ----
// The reader lives in the inline frame `readerFrame` or in a popped-out window named
// "scrollvanePrompter" (on the desktop a handle onto an off-screen frame that the prompter window
// mirrors). Everything below works on the handle alone.

const READER_WINDOW_NAME = 'scrollvanePrompter';
const READER_TITLE = 'Scrollvane \u2014 On Air';
const READER_FRAME_ALLOW = 'microphone; camera; autoplay; fullscreen';
const GEOM_KEY = 'kv_wingeom';
const GEOM_POLL_MS = 1500;
const GEOM_MIN_OUTER = 120;
const PLACE_RETRY_MS = [120, 400];

const READER_CSS = `
:root {
  --fs: 52px; --lh: 1.55; --mx: 7vw; --eye: 38vh;
  --pbg: #0a0a0c; --pink: #f5f2e8; --pdim: #5a5648; --pcur: #ffd23f;
  --pff: 'Helvetica Neue', Arial, sans-serif;
}
* { margin: 0; padding: 0; box-sizing: border-box; }
html, body {
  height: 100%; overflow: hidden;
  background: var(--pbg); color: var(--pink); font-family: var(--pff);
}
#camFeed {
  position: fixed; inset: 0; z-index: 0; display: none;
  width: 100%; height: 100%; object-fit: cover; background: #000;
}
body.cam #camFeed { display: block; }
body.cam #camFeed.selfie, body.cam.selfie #camFeed { transform: scaleX(-1); }
#recDot {
  position: fixed; top: 16px; right: 18px; z-index: 4; display: none;
  align-items: center; gap: 8px;
  font: 12px var(--fhud, monospace); letter-spacing: .14em; color: #fff;
  text-shadow: 0 1px 3px rgba(0, 0, 0, .9);
}
body.recording #recDot { display: flex; }
#recDot i {
  display: block; width: 11px; height: 11px; border-radius: 50%;
  background: #e5383b; box-shadow: 0 0 8px 2px rgba(229, 56, 59, .7);
  animation: kvRecPulse 1.3s ease-in-out infinite;
}
@keyframes kvRecPulse { 0%, 100% { opacity: 1; } 50% { opacity: .3; } }
#scrollArea {
  position: absolute; top: var(--sat, 0vh); bottom: var(--sab, 0vh); left: 0; right: 0; z-index: 1;
  overflow-x: hidden; overflow-y: auto; scrollbar-width: none; background: var(--pbg);
}
#scrollArea::-webkit-scrollbar { width: 0; height: 0; display: none; }
body.cam #scrollArea { background: transparent; }
body.cam #scriptText { text-shadow: 0 2px 14px rgba(0, 0, 0, .85), 0 0 4px rgba(0, 0, 0, .9); }
body.mirror #scrollArea { transform: scaleX(-1); }
body.flip #scrollArea { transform: scaleY(-1); }
body.mirror.flip #scrollArea { transform: scale(-1, -1); }
#scriptText {
  font-size: var(--fs); line-height: var(--lh); font-weight: 500;
  letter-spacing: .005em; word-spacing: .06em; overflow-wrap: break-word;
  padding: calc(var(--eye) + 4vh - var(--sat, 0vh)) var(--mx) 70vh;
}
#scriptText.caps { text-transform: uppercase; }
#scriptText p { margin-bottom: var(--pgap, 1.1em); }
.w { transition: color .08s linear; }
.spoken { color: var(--pdim); }
#scriptText.dp .paren:not(.current) { color: var(--pdim); }
.current {
  color: var(--pcur);
  text-decoration: underline; text-decoration-thickness: .08em; text-underline-offset: .12em;
}
body.marker-off .current { text-decoration: none; }
.blk-h1 { font-size: 1.35em; font-weight: 700; margin-top: .5em; }
.blk-h2 { font-size: 1.2em; font-weight: 650; margin-top: .4em; }
.blk-h3 { font-size: 1.1em; font-weight: 600; margin-top: .3em; }
.blk-quote { border-left: 4px solid var(--pdim); padding-left: .6em; }
.blk-li { padding-left: .5em; }
.bullet { color: #8a8a96; }
.fb { font-weight: 700; }
.fi { font-style: italic; }
.fu { text-decoration: underline; }
#eyeline {
  position: fixed; left: 0; right: 0; top: var(--eye); z-index: 3;
  height: 3px; margin-top: -1.5px; pointer-events: none;
  background: var(--eyecol, var(--pcur));
  box-shadow: 0 -1px 0 rgba(0, 0, 0, .6), 0 1px 0 rgba(0, 0, 0, .6);
}
#eyeline::before, #eyeline::after {
  content: ""; position: absolute; top: -7.5px;
  border-top: 9px solid transparent; border-bottom: 9px solid transparent;
}
#eyeline::before { left: 0; border-left: 14px solid var(--eyecol, var(--pcur)); }
#eyeline::after { right: 0; border-right: 14px solid var(--eyecol, var(--pcur)); }
#cd {
  position: fixed; inset: 0; z-index: 10; display: none;
  align-items: center; justify-content: center;
  background: rgba(0, 0, 0, .85); color: var(--pcur); font-size: 18vh; font-weight: 700;
}
`;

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
function readerWindowFeatures(geom) {
  const g = geom && typeof geom === 'object' ? geom : null;
  const box = g && g.width > 200 && g.height > 150
    ? 'width=' + g.width + ',height=' + g.height + ',left=' + g.x + ',top=' + g.y
    : 'width=1000,height=650';
  return box + ',menubar=no,toolbar=no,location=no';
}

function popupAlive() {
  return !!pwin && !pwin.closed && !!scrollEl;
}

// ---- screen placement permission

let screenDetailsRequest = null;
let screenDetailsResult = null;

// Must be the first call inside the user's gesture: nothing may be awaited before it.
function ensureScreenDetails() {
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

function saveGeom() {
  try {
    if (inlineReader() || !popupAlive()) return;
    const width = pwin.outerWidth;
    const height = pwin.outerHeight;
    if (!(width >= GEOM_MIN_OUTER) || !(height >= GEOM_MIN_OUTER)) return;
    store.set(GEOM_KEY, { x: pwin.screenX, y: pwin.screenY, width, height });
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
  folRaf = null;
  autoRaf = null;
  if (syncRaf !== null) cancelAnimationFrame(syncRaf);
  syncRaf = null;
  if (geomPoll !== null) clearInterval(geomPoll);
  geomPoll = null;
}

function showPopupBlocked() {
  if (!note) return;
  note.textContent = 'Pop-up blocked \u2014 allow pop-ups for this site, then choose "Pop out" again.';
  note.classList.add('bad');
}

function openPrompterWindow() {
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
  if (typeof applySettings === 'function') {
    try {
      applySettings();
    } catch (e) {
      console.error('applySettings failed:', e);
    }
  }
  installReaderScrollHandlers(scrollEl);
  doc.addEventListener('keydown', (e) => {
    if (typeof handleKeys === 'function') handleKeys(e);
  });
  if (typeof attachCamToPopup === 'function') attachCamToPopup();
  try {
    placeWindow().catch((e) => console.error('placeWindow failed:', e));
  } catch (e) {
    console.error('placeWindow failed:', e);
  }
  try {
    handle.addEventListener('resize', saveGeom);
    handle.addEventListener('beforeunload', saveGeom);
  } catch (_) {
    /* a handle without events still reads */
  }
  geomPoll = setInterval(saveGeom, GEOM_POLL_MS);
  startFollower();
  startSyncLoop();
  if (note) {
    note.textContent = '';
    note.classList.remove('bad');
  }
  return true;
}

function closeReader() {
  if (typeof closeRecordStudio === 'function') closeRecordStudio();
  if (scrollDebounce !== null) clearTimeout(scrollDebounce);
  scrollDebounce = null;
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
