// Sign-in page script: the desktop program's account gate. At every page load it asks the native side
// whether this installation holds a device key and either lets the user in or covers the page with
// the sign-in overlay; it runs sign-up and device sign-in, and it is the one path for signing out.
// The device key never enters this page: `auth_sign_in` keeps it natively and answers without it.
(function () {
  'use strict';
  if (typeof window === 'undefined' || !window.__SHELL__) return;
  const D = window.__KV_DESKTOP__;
  if (!D || typeof D.invoke !== 'function') return;

  const PRODUCT = 'Scrollvane';
  const SIGNOUT_MSG_KEY = 'kv_signout_msg';
  const TEXT = {
    loading: 'Checking your account\u2026',
    keychain: 'Could not read the saved sign-in from the system keychain. Sign in again, or allow Scrollvane\u2019s keychain access.',
    revokedElsewhere: 'This computer was signed out of your account. Sign in again to continue.',
    offline: 'Could not reach Scrollvane. Check your connection.',
    missing: 'Enter your email and password.',
    consent: 'Please agree to the Terms of Service and Privacy Policy.',
    wrongPassword: 'Email or password is incorrect.',
    recording: 'Your recording is still being saved. Sign out again once it has finished.',
    mailOff: 'Email is not configured on the server \u2014 contact support.',
    mailSent: 'Sent. Check your inbox, and your spam folder.',
  };

  let busy = false;
  let signOutFlight = null;
  let mode = 'signin';
  let carriedEmail = '';

  const invoke = (cmd, args) => D.invoke(cmd, args || {});

  function errorText(e) {
    if (typeof e === 'string') return e;
    if (e && typeof e.message === 'string') return e.message;
    return String(e);
  }

  // A non-2xx answer becomes an error carrying the service's own message and the status.
  function checkAnswer(status, text) {
    let parsed = null;
    if (text) {
      try {
        parsed = JSON.parse(text);
      } catch {
        parsed = null;
      }
    }
    if (status < 200 || status > 299) {
      const raw = (parsed && (parsed.message || parsed.error)) || text || 'request failed (' + status + ')';
      const err = new Error(String(raw).replace(/^Error:\s*/, ''));
      err.status = status;
      throw err;
    }
    return parsed;
  }

  async function api(path, body, method) {
    const init = { method: method || (body !== undefined ? 'POST' : 'GET') };
    if (body !== undefined) {
      init.headers = { 'content-type': 'application/json' };
      init.body = JSON.stringify(body);
    }
    const res = await fetch(path, init);
    return checkAnswer(res.status, await res.text());
  }

  async function deviceLogin(email, password) {
    const req = {
      method: 'POST',
      path: '/api/auth/device-login',
      body: JSON.stringify({ email, password, label: 'Desktop' }),
      headers: { 'content-type': 'application/json' },
    };
    const res = await invoke('auth_sign_in', { req });
    return checkAnswer(res && res.status, res && res.body);
  }

  // A short notice; a minimal one of our own where the desktop layer has none (the page's alert is a
  // native modal window).
  if (typeof D.notice !== 'function') {
    D.notice = function notice(text) {
      let box = document.getElementById('kv-notice');
      if (!box) {
        box = document.createElement('div');
        box.id = 'kv-notice';
        box.setAttribute('role', 'alert');
        box.style.cssText =
          'position:fixed;left:50%;bottom:24px;transform:translateX(-50%);z-index:9500;max-width:520px;' +
          'display:flex;gap:12px;align-items:center;padding:12px 16px;border-radius:12px;' +
          'background:var(--panel,#142240);color:var(--ink,#E6EDF7);border:1px solid var(--edge,#2C3F68);' +
          'box-shadow:var(--shadow-soft,none);font:13px/1.45 var(--fui,sans-serif)';
        const p = document.createElement('span');
        const ok = document.createElement('button');
        ok.type = 'button';
        ok.textContent = 'OK';
        ok.addEventListener('click', () => {
          box.hidden = true;
          box.style.display = 'none';
        });
        box.append(p, ok);
        (document.body || document.documentElement).appendChild(box);
      }
      box.firstChild.textContent = String(text);
      box.hidden = false;
      box.style.display = 'flex';
    };
  }

  function notify(text) {
    try {
      D.notice(text);
    } catch {
      window.alert(text);
    }
  }

  // ---- the overlay

  function el(tag, props, children) {
    const node = document.createElement(tag);
    for (const [k, v] of Object.entries(props || {})) {
      if (k === 'style') node.style.cssText = v;
      else if (k in node) node[k] = v;
      else node.setAttribute(k, v);
    }
    for (const c of children || []) node.append(c);
    return node;
  }

  function escapeHtml(s) {
    return String(s).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
  }

  function overlay() {
    let box = document.getElementById('kv-auth');
    if (!box) {
      box = el('div', {
        id: 'kv-auth',
        style:
          'position:fixed;inset:0;z-index:9000;display:flex;align-items:center;justify-content:center;padding:24px;' +
          'overflow:auto;box-sizing:border-box;background:var(--bg,#0E1830);color:var(--ink,#E6EDF7);' +
          'font:14px/1.5 var(--fui,sans-serif)',
      });
      document.body.appendChild(box);
    }
    box.hidden = false;
    box.style.display = 'flex';
    return box;
  }

  function overlayShowing() {
    const box = document.getElementById('kv-auth');
    return !!box && !box.hidden;
  }

  function card(children) {
    const c = el(
      'div',
      {
        className: 'kv-a-card',
        style:
          'width:100%;max-width:380px;margin:auto;padding:28px 24px;box-sizing:border-box;border-radius:12px;' +
          'background:var(--panel,#142240);border:1px solid var(--edge,#2C3F68);display:flex;flex-direction:column;gap:12px',
      },
      children,
    );
    const box = overlay();
    box.replaceChildren(c);
    return c;
  }

  function brand() {
    const mark = el('div', { className: 'kv-a-brand', style: 'font-size:20px;letter-spacing:.01em' });
    mark.append(PRODUCT.slice(0, -4), el('b', { textContent: PRODUCT.slice(-4) }));
    return mark;
  }

  const FIELD = 'padding:9px 10px;border-radius:6px;border:1px solid var(--edge,#2C3F68);background:var(--bg,#0E1830);color:inherit;font:inherit';
  const PRIMARY = 'padding:10px;border-radius:6px;border:0;background:var(--amber,#FFE14D);color:var(--on-amber,#0E1830);font:inherit;font-weight:600;cursor:pointer';
  const LINK =
    'background:none;border:0;padding:0;margin:0;min-height:0;height:auto;display:inline;vertical-align:baseline;' +
    'color:var(--amber,#FFE14D);font:inherit;line-height:inherit;cursor:pointer;text-decoration:underline';

  function msgLine() {
    return el('div', { id: 'kv-a-msg', role: 'status', style: 'min-height:1.5em;color:var(--onair,#FF9C8C)' });
  }

  function setMsg(text, success) {
    const line = document.getElementById('kv-a-msg');
    if (!line) return;
    line.textContent = text || '';
    line.style.color = success ? 'var(--ok,#8FE0B0)' : 'var(--onair,#FF9C8C)';
  }

  function showLoading() {
    card([brand(), el('div', { id: 'kv-a-loading', textContent: TEXT.loading })]);
  }

  function labelled(text, input) {
    return el('label', { style: 'display:flex;flex-direction:column;gap:4px' }, [el('span', { textContent: text }), input]);
  }

  function host() {
    try {
      return new URL(D.baseUrl).host;
    } catch {
      return String(D.baseUrl || '');
    }
  }

  function documentButton(id, text, path) {
    const b = el('button', { type: 'button', id, textContent: text, style: LINK });
    b.addEventListener('click', (e) => {
      e.preventDefault();
      Promise.resolve()
        .then(() => invoke('open_external', { path }))
        .catch(() => setMsg('Could not open the browser. The documents are at ' + host() + path + '.'));
    });
    return b;
  }

  // Signing in needs the web service. When it is the program's own, it may still be starting (the
  // base address answers once it is up) or may have failed to start: its sentence then joins the
  // form's message line.
  function showServiceProblem() {
    Promise.resolve()
      .then(() => invoke('api_base_url'))
      .then(
        () => undefined,
        (e) => {
          const line = document.getElementById('kv-a-msg');
          const text = errorText(e);
          if (!line || !overlayShowing() || !text || line.textContent.includes(text)) return;
          setMsg(line.textContent ? line.textContent + ' ' + text : text);
        },
      );
  }

  function showForm(nextMode, message, success) {
    const emailNow = document.getElementById('kv-a-email');
    if (emailNow) carriedEmail = emailNow.value;
    mode = nextMode || 'signin';
    const signup = mode === 'signup';
    const email = el('input', { id: 'kv-a-email', type: 'email', autocomplete: 'email', style: FIELD });
    email.setAttribute('autocapitalize', 'off');
    email.setAttribute('spellcheck', 'false');
    email.value = carriedEmail;
    const pass = el('input', { id: 'kv-a-pass', type: 'password', style: FIELD });
    pass.autocomplete = signup ? 'new-password' : 'current-password';
    const go = el('button', { type: 'button', id: 'kv-a-go', textContent: signup ? 'Create account' : 'Sign in', style: PRIMARY });
    const parts = [brand(), el('h1', { textContent: signup ? 'Create your account' : 'Sign in', style: 'margin:0;font-size:22px' })];
    let consent = null;
    if (signup) parts.push(labelled('Name (optional)', el('input', { id: 'kv-a-name', type: 'text', autocomplete: 'name', style: FIELD })));
    parts.push(labelled('Email', email), labelled('Password', pass));
    if (signup) {
      consent = el('input', { id: 'kv-a-consent', type: 'checkbox' });
      const text = el('span', {}, [
        'I agree to the ',
        documentButton('kv-a-terms', 'Terms of Service', '/terms'),
        ' and ',
        documentButton('kv-a-privacy', 'Privacy Policy', '/privacy'),
        '.',
      ]);
      parts.push(el('label', { style: 'display:flex;gap:8px;align-items:flex-start' }, [consent, text]));
      go.disabled = true;
      consent.addEventListener('change', () => {
        go.disabled = !consent.checked;
      });
    }
    parts.push(msgLine(), go);
    const swap = el('button', { type: 'button', id: 'kv-a-swap', textContent: signup ? 'I already have an account' : 'Create an account', style: LINK });
    swap.addEventListener('click', () => showForm(signup ? 'signin' : 'signup'));
    parts.push(swap);
    card(parts);
    go.addEventListener('click', () => submit());
    const onEnter = (e) => {
      if (e.key !== 'Enter') return;
      e.preventDefault();
      if (signup && !consent.checked) setMsg(TEXT.consent);
      else submit();
    };
    email.addEventListener('keydown', onEnter);
    pass.addEventListener('keydown', onEnter);
    if (message) setMsg(message, success);
    setTimeout(() => (carriedEmail ? pass : email).focus(), 30);
    showServiceProblem();
  }

  async function submit() {
    if (busy) return;
    const signup = mode === 'signup';
    const email = (document.getElementById('kv-a-email') || {}).value;
    const password = (document.getElementById('kv-a-pass') || {}).value || '';
    const trimmed = String(email || '').trim();
    const consent = document.getElementById('kv-a-consent');
    if (!trimmed || !password) return setMsg(TEXT.missing);
    if (signup && !(consent && consent.checked)) return setMsg(TEXT.consent);
    busy = true;
    const go = document.getElementById('kv-a-go');
    const label = go ? go.textContent : '';
    if (go) {
      go.disabled = true;
      go.textContent = signup ? 'Creating\u2026' : 'Signing in\u2026';
    }
    setMsg('');
    try {
      if (signup) {
        const name = String((document.getElementById('kv-a-name') || {}).value || '').trim();
        await api('/api/auth/signup', { email: trimmed, password, name, consent: !!consent.checked });
      }
      const j = await deviceLogin(trimmed, password);
      D.signedIn = true;
      if (!j || j.emailVerified !== true) showConfirm(j && j.email);
      else enter(j);
    } catch (e) {
      if (e && e.status === 429) setMsg(e.message);
      else if (e && e.status === 401) setMsg(TEXT.wrongPassword);
      else setMsg(errorText(e));
    } finally {
      busy = false;
      if (go && go.isConnected) {
        go.textContent = label;
        go.disabled = signup && !(consent && consent.checked);
      }
    }
  }

  function showConfirm(email) {
    const text = el('p', { style: 'margin:0' });
    text.innerHTML = 'We sent a link to <b>' + escapeHtml(email || '') + '</b>. Open it, then continue.';
    const cont = el('button', { type: 'button', id: 'kv-a-continue', textContent: 'I\u2019ve confirmed \u2014 continue', style: PRIMARY });
    const resend = el('button', { type: 'button', id: 'kv-a-resend', textContent: 'Resend email', style: LINK });
    const out = el('button', { type: 'button', id: 'kv-a-out', textContent: 'Sign out', style: LINK });
    card([
      brand(),
      el('h1', { textContent: 'Confirm your email', style: 'margin:0;font-size:22px' }),
      text,
      msgLine(),
      cont,
      el('div', { style: 'display:flex;gap:16px' }, [resend, out]),
    ]);
    cont.addEventListener('click', () => boot(true));
    out.addEventListener('click', () => signOut().catch(() => {}));
    resend.addEventListener('click', async () => {
      resend.disabled = true;
      resend.textContent = 'Sending\u2026';
      try {
        const r = await api('/api/auth/resend-verification', {});
        if (r && r.sent === false) setMsg(TEXT.mailOff);
        else setMsg(TEXT.mailSent, true);
      } catch (e) {
        setMsg(errorText(e));
      } finally {
        resend.disabled = false;
        resend.textContent = 'Resend email';
      }
    });
  }

  function enter(user) {
    const box = document.getElementById('kv-auth');
    if (box) {
      box.hidden = true;
      box.style.display = 'none';
    }
    D.user = user || null;
    window.dispatchEvent(new CustomEvent('kv-desktop-signin', { detail: D.user }));
    window.dispatchEvent(new Event('focus'));
  }

  async function forgetKey() {
    try {
      await invoke('auth_sign_out', { revoke: false });
    } catch {
      /* the form is shown regardless */
    }
    D.signedIn = false;
    D.user = null;
  }

  async function boot(force) {
    showLoading();
    let state;
    try {
      state = await invoke('auth_load');
    } catch {
      D.signedIn = false;
      showForm('signin', TEXT.offline);
      return;
    }
    if (!state || !state.signedIn) {
      D.signedIn = false;
      showForm('signin', state && state.keychainError && !state.removalPending ? TEXT.keychain : '');
      return;
    }
    D.signedIn = true;
    let me;
    try {
      me = await api('/api/auth/me');
    } catch (e) {
      if (e && (e.status === 401 || e.status === 403)) {
        await forgetKey();
        showForm('signin', TEXT.revokedElsewhere);
      } else if (!force) {
        enter(null);
      } else {
        showForm('signin', TEXT.offline);
      }
      return;
    }
    if (!me || !me.user) {
      await forgetKey();
      showForm('signin');
    } else if (me.user.emailVerified === false) {
      showConfirm(me.user.email);
    } else {
      enter(me.user);
    }
  }

  // ---- sign-out, the one path

  function carry(kind, text) {
    try {
      sessionStorage.setItem(SIGNOUT_MSG_KEY, JSON.stringify({ kind, text }));
    } catch {
      /* the reload shows the form without it */
    }
  }

  function reloadPage() {
    window.location.reload();
  }

  function outcomeText(r) {
    const parts = [];
    if (r && r.keychainCleared === false) {
      if (r.removalPending) {
        parts.push(
          'Signed out of this app, but the saved sign-in could not be removed from the system keychain yet. ' +
            'Scrollvane will not use it, and will try to remove it again at next launch.',
        );
      } else if (r.revoked) {
        parts.push('Signed out. The saved sign-in could not be removed from the system keychain, but it has been revoked and no longer works.');
      } else {
        parts.push(
          'Not fully signed out: the saved sign-in could not be removed from the system keychain and will be used again next time Scrollvane starts. ' +
            'Try again, or delete the \u201cnet.glassorchard.desktop\u201d item in your system\u2019s password manager (Passwords and Keys).',
        );
      }
    }
    if (r && r.revoked === false) {
      parts.push('Scrollvane could not be reached to revoke this device. If the machine is not yours, ' + 'sign in elsewhere and remove the device from your account.');
    }
    return parts.join(' ');
  }

  async function runSignOut() {
    const stopped = { signedOut: false, reason: 'recording-saving' };
    if (typeof window.SV_TEARDOWN === 'function') {
      let r = null;
      try {
        r = await window.SV_TEARDOWN(30000);
      } catch {
        r = null;
      }
      if (r && r.recordingSaved === false) {
        notify(TEXT.recording);
        return stopped;
      }
    }
    const hooks = Array.isArray(window.SV_SIGNOUT_HOOKS) ? window.SV_SIGNOUT_HOOKS.slice() : [];
    for (const hook of hooks) {
      let r = null;
      try {
        r = await hook();
      } catch {
        continue;
      }
      if (r && r.recordingSaved === false) {
        notify(TEXT.recording);
        return stopped;
      }
    }
    let result;
    try {
      result = await invoke('auth_sign_out', { revoke: true });
    } catch (e) {
      const text = errorText(e);
      carry('notice', 'Could not complete sign out (' + text + '). You are still signed in on this machine; try again.');
      reloadPage();
      throw text;
    }
    D.signedIn = false;
    D.user = null;
    const text = outcomeText(result);
    if (text) carry('msg', text);
    reloadPage();
    return { signedOut: true };
  }

  function signOut() {
    if (signOutFlight) return signOutFlight;
    signOutFlight = runSignOut().then(
      (r) => {
        if (!r || !r.signedOut) signOutFlight = null;
        return r;
      },
      (e) => {
        signOutFlight = null;
        throw e;
      },
    );
    return signOutFlight;
  }

  function showCarried() {
    let carried = null;
    try {
      const raw = sessionStorage.getItem(SIGNOUT_MSG_KEY);
      sessionStorage.removeItem(SIGNOUT_MSG_KEY);
      carried = raw ? JSON.parse(raw) : null;
    } catch {
      carried = null;
    }
    if (!carried || typeof carried.text !== 'string' || !carried.text) return;
    if (carried.kind === 'msg' && overlayShowing() && document.getElementById('kv-a-msg')) setMsg(carried.text);
    else notify(carried.text);
  }

  D.signedIn = false;
  D.user = null;
  D.signOut = signOut;
  D.reloadAccount = () => boot(true);

  function whenParsed(fn) {
    if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', fn, { once: true });
    else fn();
  }

  function runBoot() {
    boot(false)
      .catch(() => {})
      .then(showCarried);
  }

  let args;
  try {
    args = Promise.resolve(invoke('launch_args'));
  } catch (e) {
    args = Promise.reject(e);
  }
  args.then(
    (list) => {
      if (Array.isArray(list) && list.includes('--no-auth')) whenParsed(() => showForm('signin'));
      else whenParsed(runBoot);
    },
    () => whenParsed(runBoot),
  );
})();
