// ---- Application menu: the page side of the native menu bar, short notices, the shortcut list ----
// The native menu only reports clicks: each item's id arrives as "kv:menu" and is mapped here onto a
// control or function the page already has. A target that is missing (a button absent or disabled,
// a subsystem not in this version, no reader open) does nothing.
import { D, invoke, listenToShell, log } from './core.js';
import { nativeFetch } from './api-proxy.js';
import { proxyClosed, shadowDocument } from './shadow-viewport.js';
import { errorText } from './diagnostics.js';

const NOTICE_ID = 'kv-notice';
const NOTICE_MS = 6000;
const NOTICE_STYLE =
  'position:fixed;left:50%;transform:translateX(-50%);bottom:28px;z-index:9600;' +
  'background:var(--panel,#142240);border:1px solid var(--edge,#2C3F68);color:var(--ink,#E6EDF7);' +
  'padding:12px 16px;border-radius:var(--r,6px);font-size:13px;max-width:520px;' +
  'box-shadow:0 10px 30px rgba(0,0,0,.35)';
const SHORTCUTS_ID = 'kv-shortcuts';
const SHORTCUTS_CLOSE_ID = 'kv-sc-close';
const SHORTCUTS_FILE = 'shortcuts.json';
const LATEST_VERSION_TEXT = 'You\u2019re on the latest version.';
const DIAGNOSTICS_SAVED_TEXT = 'Diagnostics saved. Attach the file to your support email if you choose to send it.';

// The pending removal of the notice on screen.
let noticeTimer = null;
// The load of the shortcut list in flight (a number per load); 0 when none is.
let shortcutsLoad = 0;
let shortcutsLoads = 0;

// ---- the notice: one short text at the bottom of the window for 6 s

function notice(text) {
  let el = document.getElementById(NOTICE_ID);
  if (!el) {
    el = document.createElement('div');
    el.id = NOTICE_ID;
    el.setAttribute('role', 'status');
  }
  el.textContent = String(text);
  el.style.cssText = NOTICE_STYLE;
  document.body.appendChild(el);
  if (noticeTimer !== null) clearTimeout(noticeTimer);
  noticeTimer = setTimeout(() => {
    noticeTimer = null;
    el.remove();
  }, NOTICE_MS);
}

// ---- targets of the id map

// Clicks the control when it is there and enabled.
function clickControl(id) {
  const el = document.getElementById(id);
  if (!el || el.disabled) return false;
  el.click();
  return true;
}

// The reader document in use: the prompter window's (the off-screen frame it mirrors) while the
// reader is popped out, else the inline frame's; null while no reader is open.
function readerDocInUse() {
  if (!proxyClosed) {
    const doc = shadowDocument();
    if (doc) return doc;
  }
  const frame = document.getElementById('readerFrame');
  return frame && frame.contentDocument ? frame.contentDocument : null;
}

// A key as if pressed in the reader, whose own key handling then acts.
function shadowKey(key, code) {
  const doc = readerDocInUse();
  const win = doc && doc.defaultView;
  if (!win) return false;
  doc.dispatchEvent(new win.KeyboardEvent('keydown', { key, code: code || key, bubbles: true, cancelable: true }));
  return true;
}

// A native call whose failure nobody is told about.
function silentCall(cmd, args) {
  try {
    const pending = Promise.resolve(invoke(cmd, args));
    pending.catch(() => {});
    return pending;
  } catch (e) {
    return Promise.reject(e);
  }
}

function callIfThere(fn) {
  if (typeof fn === 'function') fn();
}

function checkForUpdates() {
  silentCall('check_for_updates', {}).then(
    (version) => {
      if (typeof version === 'string' && version) {
        notice('Version ' + version + ' downloaded \u2014 restart Scrollvane to apply it.');
      } else {
        notice(LATEST_VERSION_TEXT);
      }
    },
    (e) => notice('Could not check for updates: ' + errorText(e)),
  );
}

function exportDiagnostics() {
  silentCall('export_diagnostics', {}).then(
    (path) => {
      if (path !== null && path !== undefined) notice(DIAGNOSTICS_SAVED_TEXT);
    },
    (e) => notice('Could not export diagnostics: ' + errorText(e)),
  );
}

function openCameraSetup() {
  const lensferry = window.SV_LENSFERRY;
  if (!lensferry || typeof lensferry.open !== 'function') return;
  try {
    Promise.resolve(lensferry.open()).catch((e) => console.error('camera setup failed:', e));
  } catch (e) {
    console.error('camera setup failed:', e);
  }
}

const MENU_ACTIONS = {
  'camera-settings': () => callIfThere(window.SV_OPEN_CAMERA_SETTINGS),
  'camera-setup': openCameraSetup,
  'open-prompter': () => clickControl('startBtn') || clickControl('reopenBtn'),
  toggle: () => clickControl('goBtn'),
  top: () => clickControl('restartBtn'),
  resync: () => shadowKey('r', 'KeyR'),
  'nudge-fwd': () => shadowKey('PageDown'),
  'nudge-back': () => shadowKey('PageUp'),
  'keep-on-top': () => {
    const top = document.getElementById('kv-top');
    if (top) top.click();
  },
  account: () => callIfThere(D.showAccount),
  guide: () => silentCall('open_external', { path: '/help' }),
  setup: () => callIfThere(D.startOnboarding),
  shortcuts: () => showShortcuts(),
  updates: checkForUpdates,
  logs: exportDiagnostics,
  website: () => silentCall('open_external', { path: '/' }),
};

// An id this page does not know (a newer native menu) is ignored.
export function onMenu(id) {
  const key = typeof id === 'string' ? id : '';
  if (!Object.prototype.hasOwnProperty.call(MENU_ACTIONS, key)) return;
  try {
    MENU_ACTIONS[key]();
  } catch (e) {
    log('menu item failed', key, errorText(e));
  }
}

// ---- the shortcut list (Help > Keyboard Shortcuts; the menu item toggles it)

const macPlatform = /Mac/.test(String(navigator.platform || ''));

function keyText(keys) {
  return String(keys).split('Mod+').join(macPlatform ? '\u2318' : 'Ctrl+');
}

function styled(tag, css, text) {
  const el = document.createElement(tag);
  if (css) el.style.cssText = css;
  if (text !== undefined) el.textContent = text;
  return el;
}

function shortcutTable(rows) {
  const table = styled('table', 'width:100%;border-collapse:collapse;margin:6px 0 16px');
  for (const row of rows) {
    const tr = document.createElement('tr');
    const keyCell = styled('td', 'width:40%;padding:5px 12px 5px 0;white-space:nowrap;vertical-align:top');
    keyCell.appendChild(
      styled(
        'kbd',
        'display:inline-block;padding:2px 7px;border:1px solid var(--edge,#2C3F68);border-radius:5px;' +
          'font-family:inherit;font-size:12px;background:rgba(255,255,255,.06)',
        keyText(row.keys),
      ),
    );
    tr.appendChild(keyCell);
    tr.appendChild(styled('td', 'padding:5px 0;font-size:13px', String(row.does)));
    table.appendChild(tr);
  }
  return table;
}

function buildShortcutsDialog(rows) {
  const backdrop = styled(
    'div',
    'position:fixed;inset:0;z-index:9550;background:rgba(14,24,48,.7);display:flex;' +
      'align-items:center;justify-content:center;padding:24px',
  );
  backdrop.id = SHORTCUTS_ID;
  // The lists scroll inside the panel; the heading and the Close button stay in view.
  const panel = styled(
    'div',
    'max-width:560px;width:100%;max-height:100%;display:flex;flex-direction:column;box-sizing:border-box;' +
      'background:var(--panel,#142240);color:var(--ink,#E6EDF7);border:1px solid var(--edge,#2C3F68);' +
      'border-radius:var(--r2,12px);padding:24px',
  );
  panel.setAttribute('role', 'dialog');
  panel.setAttribute('aria-modal', 'true');
  panel.setAttribute('aria-label', 'Keyboard shortcuts');
  panel.appendChild(styled('h2', 'flex:none;font-size:19px;font-weight:700;margin:0 0 14px', 'Keyboard shortcuts'));
  const lists = styled('div', 'flex:1 1 auto;min-height:0;overflow:auto');
  lists.appendChild(styled('p', 'margin:0;font-size:13px;opacity:.8', 'In the prompter window:'));
  lists.appendChild(shortcutTable(rows.filter((r) => r.where !== 'menu')));
  lists.appendChild(styled('p', 'margin:0;font-size:13px;opacity:.8', 'From the menu, anywhere in the app:'));
  lists.appendChild(shortcutTable(rows.filter((r) => r.where === 'menu')));
  panel.appendChild(lists);
  const foot = styled('div', 'flex:none;text-align:right;padding-top:8px');
  const close = styled('button', 'min-height:44px;padding:0 18px', 'Close');
  close.type = 'button';
  close.id = SHORTCUTS_CLOSE_ID;
  close.addEventListener('click', () => backdrop.remove());
  foot.appendChild(close);
  panel.appendChild(foot);
  backdrop.appendChild(panel);
  backdrop.addEventListener('click', (e) => {
    if (e.target === backdrop) backdrop.remove();
  });
  return backdrop;
}

// The list is one of the app's own files: read with the page's own fetch, not the web-service route.
async function loadShortcuts() {
  const res = await nativeFetch.call(window, SHORTCUTS_FILE);
  if (!res.ok) throw new Error('HTTP ' + res.status);
  const table = await res.json();
  if (!table || !Array.isArray(table.shortcuts)) throw new Error('the list has no shortcuts');
  return table.shortcuts.filter((r) => r && typeof r === 'object' && r.keys !== undefined && r.does !== undefined);
}

// Open, or close when open. A second toggle while the list is still loading cancels the opening.
async function showShortcuts() {
  const open = document.getElementById(SHORTCUTS_ID);
  if (open) {
    open.remove();
    return;
  }
  if (shortcutsLoad) {
    shortcutsLoad = 0;
    return;
  }
  const load = ++shortcutsLoads;
  shortcutsLoad = load;
  let rows = null;
  let failure = null;
  try {
    rows = await loadShortcuts();
  } catch (e) {
    failure = e;
  }
  if (shortcutsLoad !== load) return;
  shortcutsLoad = 0;
  if (failure) {
    notice('Could not load the shortcut list: ' + errorText(failure));
    return;
  }
  if (document.getElementById(SHORTCUTS_ID)) return;
  document.body.appendChild(buildShortcutsDialog(rows));
}

// ---- start-up

// What this part of the page does when the page starts.
export function startMenu() {
  D.notice = notice;

  if (listenToShell) {
    try {
      const pending = listenToShell('kv:menu', (e) => onMenu(e.payload));
      if (pending && typeof pending.catch === 'function') pending.catch(() => {});
    } catch (_) {
      /* without events the menu's items reach nothing */
    }
  }
}
