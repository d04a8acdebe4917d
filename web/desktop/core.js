// Desktop layer: adapts the workspace page to the desktop shell. It is the first script of the page,
// so what it patches is patched before anything else runs.

export const shellApi = window.__SHELL__ || null;
export const shellBridge = window.__SHELL_INTERNALS__;

// Native command call: the shell API's command function, else the bridge's own invoke.
export const invoke =
  shellApi && shellApi.core && typeof shellApi.core.invoke === 'function'
    ? (cmd, args, options) => shellApi.core.invoke(cmd, args, options)
    : (cmd, args, options) => shellBridge.invoke(cmd, args, options);

// Window-to-window events; undefined when the shell API lacks them (every user checks first).
const shellEvents = shellApi && shellApi.event ? shellApi.event : null;
export const emitTo =
  shellEvents && typeof shellEvents.emitTo === 'function'
    ? (label, event, payload) => shellEvents.emitTo(label, event, payload)
    : undefined;
export const listen =
  shellEvents && typeof shellEvents.listen === 'function'
    ? (event, handler) => shellEvents.listen(event, handler)
    : undefined;
// The shell's own events (its menu, updates, windows): a page cannot send them, and one that came
// from a page anyway would not be mistaken for the shell's.
export const listenToShell = listen
  ? (event, handler) =>
      listen(event, (e) => {
        if (e && e.fromShell === true) handler(e);
      })
  : undefined;

export function plainText(value) {
  try {
    return String(value);
  } catch (_) {
    return Object.prototype.toString.call(value);
  }
}

function textOf(value) {
  if (value !== null && typeof value === 'object') {
    try {
      const json = JSON.stringify(value);
      if (typeof json === 'string') return json;
    } catch (_) {
      /* falls back to plain text */
    }
  }
  return plainText(value);
}

// One line into the native log. Never throws and never waits; a refused call is dropped quietly
// (left unhandled, it would come back here as an unhandled rejection, and again, without end).
export function toNative(level, msg) {
  try {
    const pending = invoke('kv_log', { level, msg: plainText(msg) });
    if (pending && typeof pending.catch === 'function') pending.catch(() => {});
  } catch (_) {
    /* the native log is best effort */
  }
}

export function log(...values) {
  const text = values.map(textOf).join(' ');
  try {
    console.log('[desktop]', text);
  } catch (_) {
    /* no console */
  }
  if (window.KV_DESKTOP_DEBUG || window.KV_SELFTEST) toNative('info', text);
}

// The handle shared with the other desktop-aware scripts; they add their own members.
export const D = { invoke, signedIn: false, baseUrl: '', user: null };

// Desktop services that a later part fills in when it starts (late-bound: the part starts after
// the core); until then each does nothing.
export const desktopHooks = {
  // Keep-awake: hold or release the system's sleep while a session runs.
  setKeepAwake(_on) {},
};

// Select controls: the web view paints them in the system's style, which breaks the page's layout.
// Turn the native look off and draw our own caret, one colour per workspace theme.
function selectCaret(stroke) {
  const svg =
    '<svg xmlns="http://www.w3.org/2000/svg" width="12" height="8" viewBox="0 0 12 8">' +
    '<path d="M1 1.5L6 6.5L11 1.5" fill="none" stroke="' + stroke + '" stroke-width="1.6" ' +
    'stroke-linecap="round" stroke-linejoin="round"/></svg>';
  return 'data:image/svg+xml;utf8,' + encodeURIComponent(svg);
}

function mountSelectStyle() {
  const style = document.createElement('style');
  style.id = 'kv-desktop-controls';
  style.textContent =
    'select{-webkit-appearance:none!important;appearance:none!important;' +
    'background-image:url("' + selectCaret('#A9B7CC') + '")!important;background-repeat:no-repeat!important;' +
    'background-position:right 11px center!important;padding-right:30px!important;text-overflow:ellipsis}' +
    'body[data-ui-theme="paper"] select{background-image:url("' + selectCaret('#45506A') + '")!important}' +
    'select,option{font-family:var(--fui);font-size:11px}';
  (document.body || document.documentElement).appendChild(style);
}

// What this part of the page does when the page starts.
export function startCore() {
  window.__KV_DESKTOP__ = D;

  try {
    Promise.resolve(invoke('api_base_url', {})).then(
      (url) => {
        D.baseUrl = url ? String(url) : '';
      },
      () => {
        /* no base URL: stays empty */
      },
    );
  } catch (_) {
    /* no base URL: stays empty */
  }

  // Page errors always reach the native log.
  window.addEventListener('error', (e) => {
    const message = (e && e.message) || 'error';
    toNative('error', message + ' @ ' + ((e && e.filename) || '?') + ':' + ((e && e.lineno) || 0));
  });

  window.addEventListener('unhandledrejection', (e) => {
    const reason = e ? e.reason : undefined;
    let text;
    if (reason && reason.stack) text = plainText(reason.stack);
    else if (reason && reason.message) text = plainText(reason.message);
    else text = plainText(reason);
    toNative('error', 'unhandled rejection: ' + text);
  });

  if (document.readyState === 'loading') {
    document.addEventListener('DOMContentLoaded', mountSelectStyle, { once: true });
  } else {
    mountSelectStyle();
  }
}
