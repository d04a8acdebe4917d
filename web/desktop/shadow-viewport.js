// ---- Shadow viewport, reader mirror and the prompter window's controls ----
// The reader drives its popped-out window synchronously (writes its document, measures word spans
// every frame, sets the scroll). That cannot cross into another native window, so "Pop out" gets a
// stand-in: a proxy over an off-screen frame of this page, laid out exactly like the prompter
// window's page and sized to its viewport. The whole reader runs against that frame; the prompter
// window (overlay.html) only mirrors it: the script once per build, the style when it changes and
// {top, idx} per frame. Its display refresh is the reader's animation clock.
import { desktopHooks, emitTo, invoke, listen, listenToShell, log, toNative } from './core.js';
import { diag } from './diagnostics.js';

const PROMPTER_WINDOW_NAME = 'scrollvanePrompter';
const SHADOW_FRAME_ID = 'kv-shadow-viewport';
const MIN_VIEW_W = 200;
const MIN_VIEW_H = 150;
const TICK_FALLBACK_MS = 150;
const FRAME_STALE_MS = 1000;
const ATTACH_RETRY_MS = 30;
const CAM_MAX_BITRATE = 12000000;
const KEEP_ABOVE_RETRY_MS = 100;
const KEEP_ABOVE_LAST_TRY = 61;
const KEEP_ABOVE_HELP =
  'Keeps the prompter window above your other applications, so it stays visible over slides or a call. Desktop app only.';

const overlayBounds = { x: 0, y: 0, width: 1000, height: 650 }; // outer box of the prompter window
const viewport = { width: 1000, height: 650 }; // the prompter page's own innerWidth × innerHeight
// The window's inner size as the native side last reported it (or the reader last asked for it).
// The handle reports it as outerWidth/outerHeight: it is the size overlay_set_size sets, so a box the
// reader remembers and later restores with resizeTo keeps its size exactly. The window's frame is
// never part of it: right after the window is shown the window manager may not have framed it yet,
// and a box measured with the frame in one moment and without it in another grows or shrinks the
// window at every pop-out.
const windowInner = { width: 1000, height: 650 };
let shadowFrame = null;
let proxyWin = null;
export let proxyClosed = true;
let rafQueue = new Map();
let rafFlushing = null;
let rafSeq = 0;
let lastOverlayTick = 0;
let fallbackRaf = null;
const resizeHandlers = [];
const unloadHandlers = [];
let lastTop = -1;
let lastIdx = -1;
let frameSentAt = 0; // when the frame position on its way was sent (ms since the epoch); 0: none
let frameWaiting = null; // the latest position made while one was on its way
let lastStyleKey = '';
let lastCdKey = '';
let camPC = null;
let camSentStream = null;
let docObserver = null;
let mirrorWatching = false; // something changed in the reader: look for a new frame on each tick
let clockAsked = null; // whether the prompter was last told to send ticks (null: not told yet)
let attachGen = 0;
let geomGen = 0;
let shadowWordCount = null; // words in the mirrored script (cached per build)
const STREAM_UNKNOWN = {}; // equal to no stream and to none: forces a republish

const browserOpen = window.open;

function quietCall(cmd, args) {
  try {
    const pending = Promise.resolve(invoke(cmd, args));
    pending.catch(() => {});
    return pending;
  } catch (e) {
    return Promise.reject(e);
  }
}

function toOverlay(event, payload) {
  if (!emitTo) return;
  try {
    const pending = emitTo('overlay', event, payload);
    if (pending && typeof pending.catch === 'function') pending.catch(() => {});
  } catch (_) {
    /* the prompter catches up with the next message */
  }
}

function callEach(handlers, arg) {
  for (const fn of handlers.slice()) {
    try {
      fn(arg);
    } catch (e) {
      reportCallbackError(e);
    }
  }
}

// A failing callback must not stop the ones after it, but it still reaches the native log.
function reportCallbackError(e) {
  try {
    if (typeof window.reportError === 'function') window.reportError(e);
    else toNative('error', 'callback failed: ' + ((e && e.stack) || e));
  } catch (_) {
    /* reporting is best effort */
  }
}

function isNum(v) {
  return typeof v === 'number' && Number.isFinite(v);
}

function adoptBounds(b) {
  if (!b || typeof b !== 'object') return;
  for (const k of ['x', 'y', 'width', 'height']) if (isNum(b[k])) overlayBounds[k] = b[k];
}

// Only for answers of the native commands: their inner size is the window's own.
function adoptNativeBounds(b) {
  adoptBounds(b);
  if (b && isNum(b.inner_width) && isNum(b.inner_height)) {
    windowInner.width = b.inner_width;
    windowInner.height = b.inner_height;
  }
}

// ---- the off-screen frame

function shadowWindow() {
  return shadowFrame ? shadowFrame.contentWindow : null;
}

export function shadowDocument() {
  const win = shadowWindow();
  return win ? win.document : null;
}

function buildShadowFrame() {
  if (shadowFrame) return;
  const frame = document.createElement('iframe');
  frame.id = SHADOW_FRAME_ID;
  frame.setAttribute('aria-hidden', 'true');
  frame.tabIndex = -1;
  // Laid out and measured like a visible frame: only moved away, never display:none.
  frame.style.cssText =
    'position:fixed;left:-30000px;top:0;border:0;margin:0;padding:0;pointer-events:none;opacity:0;z-index:-1;';
  frame.setAttribute('width', String(Math.round(viewport.width)));
  frame.setAttribute('height', String(Math.round(viewport.height)));
  document.body.appendChild(frame);
  shadowFrame = frame;
}

function sizeShadowFrame() {
  if (!shadowFrame) return;
  const w = Math.max(MIN_VIEW_W, Math.round(viewport.width));
  const h = Math.max(MIN_VIEW_H, Math.round(viewport.height));
  if (shadowFrame.getAttribute('width') === String(w) && shadowFrame.getAttribute('height') === String(h)) return;
  shadowFrame.setAttribute('width', String(w));
  shadowFrame.setAttribute('height', String(h));
  shadowFrame.style.width = w + 'px';
  shadowFrame.style.height = h + 'px';
}

// ---- animation clock: the prompter's ticks, else this page's own frames
// The clock runs only while the reader waits for a frame or the mirror watches a change; the
// prompter is told when to tick ("kv:clock" {run}) and stops from the frame after it is not needed.

function clockWanted() {
  return !proxyClosed && (rafQueue.size > 0 || mirrorWatching);
}

// Tells the prompter whether to tick, when that changed (or `force`).
function updateClock(force) {
  const wanted = clockWanted();
  if (wanted) wakeFallbackClock();
  if (!force && wanted === clockAsked) return;
  clockAsked = wanted;
  toOverlay('kv:clock', { run: wanted });
}

// One frame of the clock: the reader's callbacks, then what changed goes to the prompter. The
// mirror goes on watching while frames differ and rests from the first frame that sends nothing.
function clockFrame() {
  flushRafQueue();
  mirrorWatching = sendFrame();
}

// Something in the reader changed (its document, a class, its scroll offset).
function watchMirror() {
  if (proxyClosed) return;
  mirrorWatching = true;
  updateClock(false);
}

function flushRafQueue() {
  if (!rafQueue.size) return;
  const due = rafQueue;
  rafQueue = new Map();
  rafFlushing = due;
  const ts = performance.now();
  try {
    for (const cb of due.values()) {
      try {
        cb(ts);
      } catch (e) {
        reportCallbackError(e);
      }
    }
  } finally {
    rafFlushing = null;
  }
}

// This page's own frames stand in only while the reader waits for one: a loop that never stops
// keeps the renderer drawing 60 frames a second while the program looks idle.
function fallbackClock() {
  fallbackRaf = null;
  if (Date.now() - lastOverlayTick > TICK_FALLBACK_MS) clockFrame();
  updateClock(false);
}

function wakeFallbackClock() {
  if (fallbackRaf === null && clockWanted()) fallbackRaf = requestAnimationFrame(fallbackClock);
}

// ---- the window handle given to the reader

function addUnique(list, fn) {
  if (typeof fn === 'function' && list.indexOf(fn) === -1) list.push(fn);
}

function makeProxy() {
  const own = {
    moveTo(x, y) {
      overlayBounds.x = x;
      overlayBounds.y = y;
      quietCall('overlay_set_position', { x, y });
    },
    resizeTo(w, h) {
      windowInner.width = w;
      windowInner.height = h;
      log('prompter window inner size', w, h);
      quietCall('overlay_set_size', { width: w, height: h });
    },
    focus() {
      quietCall('overlay_focus', {});
    },
    blur() {},
    close() {
      closeOverlay();
    },
    requestAnimationFrame(cb) {
      rafSeq += 1;
      rafQueue.set(rafSeq, cb);
      updateClock(false);
      return rafSeq;
    },
    cancelAnimationFrame(id) {
      rafQueue.delete(id);
      if (rafFlushing) rafFlushing.delete(id);
    },
    addEventListener(type, fn, options) {
      if (type === 'beforeunload' || type === 'unload') {
        addUnique(unloadHandlers, fn);
        return;
      }
      if (type === 'resize') addUnique(resizeHandlers, fn);
      const win = shadowWindow();
      if (win) win.addEventListener(type, fn, options);
    },
    removeEventListener(type, fn, options) {
      const win = shadowWindow();
      if (win) win.removeEventListener(type, fn, options);
    },
  };
  const getters = {
    closed: () => proxyClosed,
    document: () => shadowDocument(),
    innerWidth: () => shadowWindow().innerWidth,
    innerHeight: () => shadowWindow().innerHeight,
    outerWidth: () => windowInner.width,
    outerHeight: () => windowInner.height,
    screenX: () => overlayBounds.x,
    screenLeft: () => overlayBounds.x,
    screenY: () => overlayBounds.y,
    screenTop: () => overlayBounds.y,
    // The prompter window's moves come with its size reports: "resize" listeners hear both, so the
    // reader need not poll where the window is.
    reportsMoves: () => true,
  };
  const has = (o, k) => Object.prototype.hasOwnProperty.call(o, k);
  return new Proxy(
    {},
    {
      get(_, key) {
        if (has(getters, key)) return getters[key]();
        if (has(own, key)) return own[key];
        const win = shadowWindow();
        if (!win) return undefined;
        const value = win[key];
        return typeof value === 'function' ? value.bind(win) : value;
      },
      set(_, key, value) {
        const win = shadowWindow();
        if (win) win[key] = value;
        return true;
      },
      has(_, key) {
        if (has(getters, key) || has(own, key)) return true;
        const win = shadowWindow();
        return !!win && key in win;
      },
    },
  );
}

// The reader's close and the user's close of the prompter window end here.
function closeOverlay() {
  // The reader remembers the window's geometry in its unload handlers, which only save while the
  // window still counts as open: run them before it is marked closed.
  callEach(unloadHandlers);
  proxyClosed = true;
  try {
    desktopHooks.setKeepAwake(false);
  } catch (_) {
    /* keep-awake reports its own failures */
  }
  quietCall('overlay_hide', {});
  closeCamConnection();
  camSentStream = null;
  // The mirror runs again from the next pop-out; an attach still waiting for the frame gives up.
  attachGen += 1;
  mirrorWatching = false;
  rafQueue = new Map();
  updateClock(true);
}

function popOut() {
  buildShadowFrame();
  proxyClosed = false;
  clockAsked = null;
  quietCall('overlay_show', { focus: false }).then(adoptNativeBounds, (e) => log('overlay_show failed', String(e)));
  sizeShadowFrame();
  proxyWin = makeProxy();
  attachMirror();
  return proxyWin;
}

// ---- the mirror: what the prompter window shows

function attachMirror() {
  const gen = ++attachGen;
  const tryAttach = () => {
    if (gen !== attachGen) return;
    const doc = shadowDocument();
    if (!doc || !doc.getElementById('scriptText')) {
      setTimeout(tryAttach, ATTACH_RETRY_MS);
      return;
    }
    // The camera picture changes with the feed's source: every new source starts a load of the
    // video element ("loadstart"), and taking one away empties it ("emptied").
    for (const type of ['loadstart', 'emptied']) doc.addEventListener(type, onFeedChange, true);
    checkCamera();
    if (docObserver) docObserver.disconnect();
    docObserver = new MutationObserver(onShadowMutations);
    docObserver.observe(doc, { subtree: true, childList: true, characterData: true, attributes: true, attributeFilter: ['style', 'class'] });
    // The reader's own scrolling (a jump, a gesture, smooth scrolling) shows as scroll events.
    const area = doc.getElementById('scrollArea');
    if (area) area.addEventListener('scroll', watchMirror, { passive: true });
    sendDoc();
    watchMirror();
  };
  queueMicrotask(tryAttach);
}

function onShadowMutations(records) {
  const doc = shadowDocument();
  const script = doc ? doc.getElementById('scriptText') : null;
  let structural = false;
  let styled = false;
  for (const r of records) {
    if (r.type === 'childList' || r.type === 'characterData') {
      if (r.target === script) structural = true;
      else if (inRecTime(r.target)) styled = true;
    } else if (!(r.target.classList && (r.target.classList.contains('w') || r.target.classList.contains('wr')))) {
      // Word spans and their runs change while following; their state rides the frame message.
      styled = true;
    }
  }
  if (structural) sendDoc();
  else if (styled) sendStyle(false);
  watchMirror();
}

function sendDoc() {
  const doc = shadowDocument();
  const script = doc ? doc.getElementById('scriptText') : null;
  if (!doc || !doc.body || !script) return;
  shadowWordCount = null;
  toOverlay('kv:doc', { html: script.innerHTML });
  // A large document message can arrive after a small frame message: send the next frame whole.
  lastIdx = -1;
  lastTop = -1;
  frameWaiting = null;
  sendStyle(true);
}

function storedCamId() {
  try {
    const s = JSON.parse(localStorage.getItem('kv_settings'));
    return s && s.camId ? String(s.camId) : '';
  } catch (_) {
    return '';
  }
}

// The take's clock in the reader: its text rides the style message.
function inRecTime(node) {
  const el = node && node.nodeType === 3 ? node.parentNode : node;
  return !!el && el.id === 'recTime';
}

function sendStyle(force) {
  const doc = shadowDocument();
  if (!doc || !doc.body) return;
  const script = doc.getElementById('scriptText');
  const eye = doc.getElementById('eyeline');
  const payload = {
    rootCss: doc.documentElement.style.cssText,
    bodyClass: doc.body.className,
    scriptClass: script ? script.className : '',
    eyeCol: eye ? eye.style.getPropertyValue('--eyecol').trim() : '',
    camId: storedCamId(),
    recTime: doc.getElementById('recTime') ? doc.getElementById('recTime').textContent : '',
  };
  const key = JSON.stringify(payload);
  if (!force && key === lastStyleKey) return;
  lastStyleKey = key;
  toOverlay('kv:style', payload);
}

// The number of words of the mirrored script: one more than the highest word index.
function mirroredWordCount(script) {
  if (shadowWordCount === null) {
    let max = -1;
    for (const el of script.querySelectorAll('.w[data-i]')) {
      const i = Number(el.getAttribute('data-i'));
      if (Number.isInteger(i) && i > max) max = i;
    }
    shadowWordCount = max + 1;
  }
  return shadowWordCount;
}

// Sends the scroll offset and current word, and the countdown, where they changed; true when
// anything was sent.
function sendFrame() {
  const doc = shadowDocument();
  if (!doc) return false;
  let sent = false;
  const area = doc.getElementById('scrollArea');
  const script = doc.getElementById('scriptText');
  const top = area ? area.scrollTop : lastTop;
  let idx = lastIdx;
  if (script) {
    const current = script.querySelector('.current');
    const i = current ? Number(current.getAttribute('data-i')) : NaN;
    if (Number.isInteger(i)) idx = i;
    else if (!current) {
      // No current word in a built script: the reading is finished and every word is spoken. The
      // index past the last word shows exactly that; the last index sent would show a current word.
      const n = mirroredWordCount(script);
      if (n > 0) idx = n;
    }
  }
  if (top !== lastTop || idx !== lastIdx) {
    lastTop = top;
    lastIdx = idx;
    sendFramePosition({ top, idx });
    sent = true;
  } else if (frameWaiting) {
    // Still held back: the clock goes on until it has gone.
    sendFramePosition(frameWaiting);
    sent = true;
  }
  const cd = doc.getElementById('cd');
  if (cd) {
    const key = cd.style.display + '|' + cd.textContent;
    if (key !== lastCdKey) {
      lastCdKey = key;
      toOverlay('kv:cd', { show: cd.style.display === 'flex', text: cd.textContent });
      sent = true;
    }
  }
  return sent;
}

// One frame position on its way at a time; positions made meanwhile replace each other and the
// latest follows when the shell has taken the one before (or after FRAME_STALE_MS without an
// answer). The prompter window needs only the latest, and a queue that grows faster than the shell
// delivers would hold up every window.
function sendFramePosition(position) {
  if (!emitTo) return;
  const now = Date.now();
  if (frameSentAt !== 0 && now - frameSentAt < FRAME_STALE_MS) {
    frameWaiting = position;
    return;
  }
  frameSentAt = now;
  frameWaiting = null;
  const done = () => {
    if (frameSentAt !== now) return;
    frameSentAt = 0;
    if (frameWaiting) sendFramePosition(frameWaiting);
  };
  try {
    Promise.resolve(emitTo('overlay', 'kv:frame', position)).then(done, done);
  } catch (_) {
    done();
  }
}

// ---- input from the prompter window

function onOverlayTick() {
  lastOverlayTick = Date.now();
  clockFrame();
  // A tick that is not wanted (a prompter that has not heard, or was just reloaded) is answered.
  updateClock(!clockWanted());
}

function onOverlayGeom(b) {
  if (!b || typeof b !== 'object') return;
  adoptBounds(b);
  if (isNum(b.inner_width) && isNum(b.inner_height)) {
    viewport.width = b.inner_width;
    viewport.height = b.inner_height;
  }
  sizeShadowFrame();
  // The report carries the page's viewport in place of the window's inner size: read that size from
  // the native side before the reader's handlers remember the window's box.
  const gen = ++geomGen;
  quietCall('overlay_bounds', {})
    .then(adoptNativeBounds, () => {})
    .then(() => {
      if (gen === geomGen) callEach(resizeHandlers);
    });
}

function onOverlayScroll(p) {
  const doc = shadowDocument();
  const area = doc ? doc.getElementById('scrollArea') : null;
  if (area && p && isNum(p.top)) area.scrollTop = p.top;
}

function onOverlayWheel() {
  const win = shadowWindow();
  const area = win ? win.document.getElementById('scrollArea') : null;
  if (area) area.dispatchEvent(new win.Event('wheel', { bubbles: true }));
}

function onOverlayKey(p) {
  const win = shadowWindow();
  if (!win || !p) return;
  win.document.dispatchEvent(
    new win.KeyboardEvent('keydown', { key: p.key, code: p.code, repeat: p.repeat === true, bubbles: true, cancelable: true }),
  );
}

// ---- camera picture: offered to the prompter window over a loopback peer connection

function loopbackDiag(fields) {
  if (typeof diag === 'function') diag('cam.loopback', fields);
}

function closeCamConnection() {
  if (!camPC) return;
  try {
    camPC.close();
  } catch (_) {
    /* already closed */
  }
  camPC = null;
}

function onFeedChange(e) {
  if (!proxyClosed && e.target && e.target.id === 'camFeed') checkCamera();
}

function checkCamera() {
  const doc = shadowDocument();
  const feed = doc ? doc.getElementById('camFeed') : null;
  const stream = (feed && feed.srcObject) || null;
  if (stream === camSentStream) return;
  camSentStream = stream;
  closeCamConnection();
  if (!stream) {
    toOverlay('kv:cam-off', {});
    return;
  }
  publishCamera(stream);
}

function tuneSender(sender) {
  try {
    const params = sender.getParameters();
    if (!params.encodings || !params.encodings.length) params.encodings = [{}];
    params.encodings[0].maxBitrate = CAM_MAX_BITRATE;
    params.encodings[0].scaleResolutionDownBy = 1;
    params.degradationPreference = 'maintain-resolution';
    const applied = sender.setParameters(params);
    if (applied && typeof applied.catch === 'function') applied.catch(() => {});
  } catch (_) {
    /* the default encoding still carries the picture */
  }
}

async function publishCamera(stream) {
  let pc;
  try {
    pc = new RTCPeerConnection();
  } catch (e) {
    loopbackDiag({ phase: 'offer-failed', errorName: (e && e.name) || 'Error' });
    return;
  }
  camPC = pc;
  for (const track of stream.getVideoTracks()) pc.addTrack(track, stream);
  for (const sender of pc.getSenders()) if (sender.track && sender.track.kind === 'video') tuneSender(sender);
  pc.onicecandidate = (e) => {
    if (pc !== camPC) return;
    if (!e.candidate) {
      loopbackDiag({ phase: 'candidates-done' });
      return;
    }
    loopbackDiag({ phase: 'candidate', candidate: e.candidate.type || null, protocol: e.candidate.protocol || null });
    toOverlay('kv:cam-ice', e.candidate.toJSON());
  };
  pc.oniceconnectionstatechange = () => loopbackDiag({ phase: 'ice', state: pc.iceConnectionState });
  pc.onconnectionstatechange = () => loopbackDiag({ phase: 'connection', state: pc.connectionState });
  try {
    const offer = await pc.createOffer();
    await pc.setLocalDescription(offer);
    if (pc !== camPC) return;
    toOverlay('kv:cam-offer', { type: pc.localDescription.type, sdp: pc.localDescription.sdp });
    loopbackDiag({ phase: 'offer-sent' });
  } catch (e) {
    loopbackDiag({ phase: 'offer-failed', errorName: (e && e.name) || 'Error' });
  }
}

function onCamAnswer(p) {
  const pc = camPC;
  if (!pc || !p) return;
  pc.setRemoteDescription({ type: p.type, sdp: p.sdp }).then(
    () => loopbackDiag({ phase: 'answer-applied' }),
    (e) => loopbackDiag({ phase: 'answer-failed', errorName: (e && e.name) || 'Error' }),
  );
}

function onCamIceBack(p) {
  if (!camPC || !p) return;
  camPC.addIceCandidate(p).catch(() => {});
}

// A prompter page that (re)loads asks for the picture: offer it again, or say there is none.
function onCamNeed() {
  camSentStream = STREAM_UNKNOWN;
  checkCamera();
}

// ---- "Keep above other windows" in the Behavior settings

function mountKeepAbove(attempt) {
  const pane = document.getElementById('pane-behavior');
  const grid = pane ? pane.querySelector('.grid') : null;
  if (!grid || document.getElementById('kv-top')) {
    if (attempt < KEEP_ABOVE_LAST_TRY) setTimeout(() => mountKeepAbove(attempt + 1), KEEP_ABOVE_RETRY_MS);
    return;
  }
  const row = document.createElement('div');
  row.className = 'set';
  const label = document.createElement('label');
  label.textContent = 'Prompter window ';
  const help = document.createElement('button');
  help.type = 'button';
  help.className = 'q';
  help.setAttribute('aria-label', 'About the prompter window');
  help.setAttribute('data-help', KEEP_ABOVE_HELP);
  help.textContent = '?';
  label.appendChild(help);
  const group = document.createElement('div');
  group.className = 'seg';
  group.setAttribute('role', 'group');
  group.setAttribute('aria-label', 'Prompter window');
  const btn = document.createElement('button');
  btn.type = 'button';
  btn.id = 'kv-top';
  btn.textContent = 'Keep above other windows';
  btn.addEventListener('click', () => {
    const on = btn.classList.toggle('on');
    quietCall('overlay_set_always_on_top', { onTop: on });
  });
  group.appendChild(btn);
  row.appendChild(label);
  row.appendChild(group);
  grid.appendChild(row);
}

// ---- start-up

// What this part of the page does when the page starts.
export function startShadowViewport() {
  window.open = function open(url, name, _features) {
    if (name !== PROMPTER_WINDOW_NAME) return browserOpen.apply(window, arguments);
    return popOut();
  };

  if (listen) {
    const handlers = {
      'kv:overlay-tick': onOverlayTick,
      'kv:overlay-geom': onOverlayGeom,
      'kv:overlay-scroll': onOverlayScroll,
      'kv:overlay-wheel': onOverlayWheel,
      'kv:overlay-key': onOverlayKey,
      'kv:overlay-close': closeOverlay,
      'kv:cam-answer': onCamAnswer,
      'kv:cam-ice-back': onCamIceBack,
      'kv:cam-need': onCamNeed,
    };
    // The prompter window's close comes from the shell; the rest from the prompter page.
    const fromShell = new Set(['kv:overlay-close']);
    for (const name of Object.keys(handlers)) {
      try {
        const on = fromShell.has(name) ? listenToShell : listen;
        const pending = on(name, (e) => handlers[name](e ? e.payload : undefined));
        if (pending && typeof pending.catch === 'function') pending.catch(() => {});
      } catch (_) {
        /* without events the prompter window is never popped out */
      }
    }
  }

  quietCall('overlay_bounds', {}).then(adoptNativeBounds, (e) => log('overlay_bounds failed', String(e)));

  mountKeepAbove(0);
}
