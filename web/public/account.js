// Account script: the desktop program's Account panel, drawn inside the window and fed by the web
// service with the device key, and the takeover of the app bar's account links, which inside the
// web view would lead to pages of the program's own origin that do not exist. Account settings open
// on the web service's site in the system browser, already signed in through a one-time hand-off.
(function () {
  'use strict';
  if (typeof window === 'undefined' || !window.__SHELL__) return;
  const D = window.__KV_DESKTOP__;
  if (!D || typeof D.invoke !== 'function') return;

  const TAKEOVER_TRIES = 62;
  const TAKEOVER_EVERY_MS = 100;

  // Opens a root-relative path of the web service in the system's browser; a failure is ignored
  // (and never logged: a hand-off path signs the browser in).
  function openExternal(path) {
    try {
      Promise.resolve(D.invoke('open_external', { path })).catch(() => {});
    } catch {
      /* no browser */
    }
  }

  function escapeHtml(s) {
    return String(s).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
  }

  function panel() {
    let box = document.getElementById('kv-account');
    if (!box) {
      box = document.createElement('div');
      box.id = 'kv-account';
      box.style.cssText =
        'position:fixed;inset:0;z-index:8500;overflow:auto;padding:32px 24px;box-sizing:border-box;' +
        'background:var(--bg,#0E1830);color:var(--ink,#E6EDF7);font:14px/1.5 var(--fui,sans-serif)';
      document.body.appendChild(box);
    }
    box.hidden = false;
    box.style.display = 'block';
    return box;
  }

  function closePanel() {
    const box = document.getElementById('kv-account');
    if (!box) return;
    box.hidden = true;
    box.style.display = 'none';
  }

  const CARD = 'max-width:560px;margin:24px auto 0;padding:20px;border-radius:12px;background:var(--panel,#142240);border:1px solid var(--edge,#2C3F68)';
  const BUTTON = 'padding:8px 14px;border-radius:6px;border:1px solid var(--edge,#2C3F68);background:var(--panel2,#18284A);color:inherit;font:inherit;cursor:pointer';

  // Header and body; `subHtml` is already escaped.
  function draw(subHtml, bodyHtml) {
    const box = panel();
    box.innerHTML =
      '<div style="max-width:560px;margin:0 auto;display:flex;align-items:center;gap:16px">' +
      '<div style="flex:1"><h1 class="kv-ac-title" style="margin:0;font-size:24px">Account</h1>' +
      '<div class="kv-ac-sub" style="color:var(--hud,#A9B7CC)">' + subHtml + '</div></div>' +
      '<button type="button" id="kv-ac-close" style="' + BUTTON + '">Back</button></div>' +
      bodyHtml;
    box.querySelector('#kv-ac-close').addEventListener('click', closePanel);
    return box;
  }

  // One-time browser hand-off: the service's single-use path when it gives one, else the plain page.
  async function handoff(dest) {
    let path = dest;
    try {
      const res = await fetch('/api/auth/handoff', {
        method: 'POST',
        headers: { 'content-type': 'application/json' },
        body: JSON.stringify({ dest }),
      });
      const j = await res.json();
      if (j && typeof j.path === 'string' && j.path) path = j.path;
    } catch {
      path = dest;
    }
    openExternal(path);
  }

  function signOut() {
    closePanel();
    if (typeof D.signOut !== 'function') return;
    try {
      Promise.resolve(D.signOut()).catch(() => {});
    } catch {
      /* the sign-out reports its own failures */
    }
  }

  function signIn() {
    if (typeof D.reloadAccount !== 'function') return;
    try {
      Promise.resolve(D.reloadAccount()).catch(() => {});
    } catch {
      /* the sign-in script reports its own failures */
    }
  }

  let loadSeq = 0;

  async function showAccount() {
    const mine = ++loadSeq;
    draw('Loading\u2026', '');
    let me;
    try {
      const res = await fetch('/api/auth/me');
      me = await res.json();
    } catch {
      if (mine !== loadSeq) return;
      draw('Could not load', '<div style="' + CARD + '"><p style="margin:0">Could not reach Scrollvane. Check your connection and try again.</p></div>');
      return;
    }
    if (mine !== loadSeq) return;
    if (!me || !me.user) {
      closePanel();
      return;
    }
    const box = draw(
      escapeHtml(me.user.email || ''),
      '<div style="' + CARD + '"><h2 style="margin:0 0 8px;font-size:16px">Settings</h2>' +
        '<p style="margin:0 0 16px">Changing your email or password, and deleting your account, open on the web.</p>' +
        '<div style="display:flex;gap:12px">' +
        '<button type="button" id="kv-ac-settings" style="' + BUTTON + '">Account settings \u2197</button>' +
        '<button type="button" id="kv-ac-signout" style="' + BUTTON + '">Sign out</button></div></div>',
    );
    box.querySelector('#kv-ac-settings').addEventListener('click', () => handoff('/account/settings'));
    box.querySelector('#kv-ac-signout').addEventListener('click', signOut);
  }

  D.showAccount = showAccount;

  // The app bar's links, before any handler of the page's own: the account links open the panel,
  // the bar's sign-out runs the ordered sign-out and nothing else, its sign-in the desktop sign-in,
  // other root-relative links open on the web service's site.
  function onBarClick(e) {
    const link = e.target && e.target.closest ? e.target.closest('a') : null;
    if (!link) return;
    const href = link.getAttribute('href') || '';
    if (link.id === 'abAccount' || href === '/account') {
      e.preventDefault();
      showAccount();
    } else if (link.id === 'abSignout') {
      e.preventDefault();
      e.stopImmediatePropagation();
      signOut();
    } else if (link.id === 'abSignin') {
      // The bar says "Sign in" when the service no longer knows this device: the sign-in script
      // asks again and shows its form when it must.
      e.preventDefault();
      signIn();
    } else if (href.startsWith('/')) {
      e.preventDefault();
      openExternal(href);
    }
  }

  function takeOver() {
    const bar = document.getElementById('appbar');
    if (!bar) return false;
    if (bar.dataset.kvDesktop === '1') return true;
    bar.dataset.kvDesktop = '1';
    bar.addEventListener('click', onBarClick, true);
    return true;
  }

  let tries = 1;
  if (!takeOver()) {
    const timer = setInterval(() => {
      tries += 1;
      if (takeOver() || tries >= TAKEOVER_TRIES) clearInterval(timer);
    }, TAKEOVER_EVERY_MS);
  }
})();
