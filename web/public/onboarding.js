// Onboarding script: the first-run setup of the desktop host. A welcome screen before sign-in, then
// seven skippable, resumable steps (Account, Microphone, Camera, Library, Settings, Prompter window,
// Practice) shown as a card or as callouts on the workspace's real controls, which it clicks as a
// user would. Progress is kept under `kv_onboarding`; Help › Run Setup Again starts it over.
(function () {
  'use strict';
  if (typeof window === 'undefined' || !window.__SHELL__) return;
  const D = window.__KV_DESKTOP__;
  if (!D || typeof D.invoke !== 'function') return;

  const KEY = 'kv_onboarding';
  const TOTAL = 7;
  const NAMES = ['Account', 'Microphone', 'Camera', 'Library', 'Settings', 'Prompter window', 'Practice'];
  const PRACTICE_NAME = 'Practice: your first read';
  const PRACTICE_TEXT =
    'Welcome to Scrollvane. Read this out loud at your normal pace, and watch the highlight keep up with you. ' +
    'If you stop, it stops. If you skip a line, it finds you again. Names and technical terms stay on track ' +
    'because the prompter reads your script before you do. When you are ready to record, your camera feed sits ' +
    'behind the words so you look at the lens, not the screen. That is the whole idea. Nice work.';
  const MARGIN = 16;
  const GAP = 12;
  const BOOT_TRIES = 61;
  const BOOT_EVERY_MS = 100;
  const PRACTICE_MS = 30000;
  const PRACTICE_TICK_MS = 250;
  const IDLE_GO_LABELS = ['Listen', 'Play', 'Manual'];

  const $ = (id) => document.getElementById(id);
  const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

  // -1 the welcome screen, 0 to 6 the steps.
  let current = -1;
  // The current step's clean-up, run whenever the step is left.
  let cleanup = null;
  // Moves on whenever a step is shown or left, so that late work of a step left behind does nothing.
  let stepToken = 0;
  // The callouts shown: the dim layer, the outlined control (and its own position), the box, the
  // resize listener.
  let callout = null;
  let ensuring = null;

  // ---- progress and diagnostics

  function readProgress() {
    try {
      const p = JSON.parse(localStorage.getItem(KEY) || '{}');
      return p && typeof p === 'object' && !Array.isArray(p) ? p : {};
    } catch {
      return {};
    }
  }

  function store(record) {
    try {
      localStorage.setItem(KEY, JSON.stringify(record));
    } catch {
      /* progress not kept: the setup goes on */
    }
  }

  function send(action, fields) {
    const all = { action };
    if (current >= 0) {
      all.step = current + 1;
      all.of = TOTAL;
    }
    Object.assign(all, fields || {});
    try {
      Promise.resolve(D.invoke('diag_event', { event: 'onboarding', fields: all })).catch(() => {});
    } catch {
      /* diagnostics are best effort */
    }
  }

  function quietInvoke(cmd, args) {
    try {
      return Promise.resolve(D.invoke(cmd, args)).catch(() => null);
    } catch {
      return Promise.resolve(null);
    }
  }

  // ---- looks

  const STYLE =
    '#kv-onboarding{position:fixed;inset:0;z-index:8800;display:flex;align-items:center;justify-content:center;' +
    'padding:24px;box-sizing:border-box;background:rgba(6,12,26,.62);color:var(--ink,#E6EDF7);' +
    'font:14px/1.5 var(--fui,sans-serif)}' +
    '#kv-onboarding[hidden]{display:none}' +
    '#kv-onboarding.kv-ob-welcome{z-index:9100}' +
    '#kv-onboarding.kv-ob-quiet{background:none;pointer-events:none;align-items:flex-end}' +
    '.kv-ob-card,#kv-ob-callout{box-sizing:border-box;border-radius:12px;background:var(--panel,#142240);' +
    'border:1px solid var(--edge,#2C3F68);box-shadow:var(--shadow,0 18px 48px rgba(3,8,20,.55));' +
    'overflow-wrap:anywhere;word-break:break-word;color:var(--ink,#E6EDF7);font:14px/1.5 var(--fui,sans-serif)}' +
    '.kv-ob-card{pointer-events:auto;width:100%;max-width:520px;max-height:100%;overflow:auto;padding:24px}' +
    '.kv-ob-counter{color:var(--hud,#A9B7CC);font-size:12px;margin:0 0 6px}' +
    '.kv-ob-title{font-size:20px;font-weight:700;line-height:1.3;margin:0 0 10px}' +
    '#kv-ob-callout .kv-ob-title{font-size:16px}' +
    '.kv-ob-body p{margin:0 0 10px}' +
    '.kv-ob-box{margin:0 0 10px;padding:10px 12px;border-radius:8px;background:var(--panel2,#18284A)}' +
    '.kv-ob-box span{display:block;color:var(--hud,#A9B7CC);font-size:12px}' +
    '.kv-ob-meter{height:14px;border-radius:7px;background:var(--panel2,#18284A);overflow:hidden;margin:0 0 10px}' +
    '.kv-ob-meter i{display:block;height:100%;width:0;background:var(--ok,#8FE0B0);transition:width 60ms linear}' +
    '.kv-ob-msg{min-height:1.5em;margin:0 0 10px}' +
    '.kv-ob-ok{color:var(--ok,#8FE0B0)}.kv-ob-fail{color:var(--onair,#FF9C8C)}' +
    '.kv-ob-preview{display:block;width:100%;aspect-ratio:16/9;object-fit:cover;background:#000;border-radius:8px;' +
    'transform:scaleX(-1);margin:0 0 10px}' +
    '.kv-ob-time{font:700 40px/1.1 var(--fhud,monospace);margin:0 0 6px}' +
    '.kv-ob-progress{color:var(--hud,#A9B7CC);margin:0 0 6px}' +
    '.kv-ob-actions{display:flex;flex-wrap:wrap;align-items:center;gap:12px;margin-top:16px}' +
    '.kv-ob-actions button{font:inherit;cursor:pointer;padding:8px 14px;border-radius:6px;' +
    'border:1px solid var(--edge,#2C3F68);background:var(--panel2,#18284A);color:inherit}' +
    '.kv-ob-actions .kv-ob-primary{background:var(--amber,#FFE14D);color:var(--on-amber,#0E1830);border-color:transparent;font-weight:600}' +
    '.kv-ob-actions button:disabled{opacity:.6;cursor:default}' +
    '.kv-ob-actions .kv-ob-link{background:none;border:none;padding:4px;text-decoration:underline;color:var(--hud,#A9B7CC)}' +
    '.kv-ob-check{display:flex;gap:8px;align-items:center;margin:0 0 6px}' +
    '#kv-ob-dim{position:fixed;inset:0;z-index:8801;background:rgba(6,12,26,.55);pointer-events:none}' +
    '.kv-ob-spot{outline:3px solid var(--amber,#FFE14D)!important;outline-offset:3px!important;z-index:8802!important}' +
    '#kv-ob-callout{position:fixed;z-index:8803;width:max-content;max-width:min(360px,calc(100vw - 32px));padding:16px}';

  function ensureStyle() {
    if ($('kv-ob-style')) return;
    const style = document.createElement('style');
    style.id = 'kv-ob-style';
    style.textContent = STYLE;
    (document.head || document.documentElement).appendChild(style);
  }

  function el(tag, props, children) {
    const node = document.createElement(tag);
    for (const [k, v] of Object.entries(props || {})) {
      if (k === 'text') node.textContent = v;
      else if (k === 'className' || k === 'id' || k === 'type' || k === 'hidden' || k === 'disabled') node[k] = v;
      else node.setAttribute(k, v);
    }
    for (const c of children || []) node.appendChild(typeof c === 'string' ? document.createTextNode(c) : c);
    return node;
  }

  // A paragraph from plain strings and [text] pieces, the latter in bold.
  function para(parts, className) {
    return el('p', className ? { className } : {}, parts.map((p) => (Array.isArray(p) ? el('strong', { text: p[0] }) : p)));
  }

  function heading(text) {
    return el('div', { className: 'kv-ob-title', role: 'heading', 'aria-level': '1', text });
  }

  function counterText() {
    return 'Setup · step ' + (current + 1) + ' of ' + TOTAL + ' · ' + NAMES[current];
  }

  // ---- the card

  function host() {
    let box = $('kv-onboarding');
    if (!box) {
      ensureStyle();
      box = el('div', { id: 'kv-onboarding', role: 'dialog', 'aria-modal': 'true', 'aria-label': 'Setup' });
      document.body.appendChild(box);
    }
    return box;
  }

  function hideCard() {
    const box = $('kv-onboarding');
    if (box) {
      box.hidden = true;
      box.textContent = '';
    }
  }

  function setQuiet(on) {
    const box = $('kv-onboarding');
    if (box) box.classList.toggle('kv-ob-quiet', on);
  }

  // Shows the card: { counter, title, body: [nodes], next: label or null, onNext, skip: label or
  // null, onSkip, onLater, quiet, welcome }. Returns its buttons.
  function showCard(spec) {
    const box = host();
    box.textContent = '';
    box.className = (spec.quiet ? 'kv-ob-quiet' : '') + (spec.welcome ? ' kv-ob-welcome' : '');
    box.setAttribute('aria-modal', spec.quiet ? 'false' : 'true');
    const card = el('div', { className: 'kv-ob-card' });
    if (spec.counter) card.appendChild(el('div', { className: 'kv-ob-counter', text: spec.counter }));
    card.appendChild(heading(spec.title));
    card.appendChild(el('div', { className: 'kv-ob-body' }, spec.body || []));
    const row = el('div', { className: 'kv-ob-actions' });
    const buttons = {};
    if (spec.next !== null) {
      buttons.next = el('button', { type: 'button', id: 'kv-ob-next', className: 'kv-ob-primary', text: spec.next || 'Next' });
      buttons.next.addEventListener('click', spec.onNext || advance);
      row.appendChild(buttons.next);
    }
    if (spec.skip !== null) {
      buttons.skip = el('button', { type: 'button', id: 'kv-ob-skip', text: spec.skip || 'Skip' });
      buttons.skip.addEventListener('click', spec.onSkip || skip);
      row.appendChild(buttons.skip);
    }
    buttons.later = el('button', { type: 'button', id: 'kv-ob-later', className: 'kv-ob-link', text: 'Finish later' });
    buttons.later.addEventListener('click', spec.onLater || pause);
    row.appendChild(buttons.later);
    card.appendChild(row);
    box.appendChild(card);
    box.hidden = false;
    return buttons;
  }

  // ---- callouts

  function removeCallouts() {
    const c = callout;
    callout = null;
    if (!c) return;
    window.removeEventListener('resize', c.onResize);
    unspot(c);
    if (c.box) c.box.remove();
    if (c.dim) c.dim.remove();
  }

  function unspot(c) {
    if (!c.spot) return;
    c.spot.classList.remove('kv-ob-spot');
    if (c.spotPosition !== null) c.spot.style.position = c.spotPosition;
    c.spot = null;
    c.spotPosition = null;
  }

  // Where a callout of `w`×`h` goes for a target's box (null without one) in a `vw`×`vh` window.
  function placeCallout(rect, w, h, vw, vh) {
    let left;
    let top;
    if (rect && rect.width > 0) {
      left = rect.left;
      top = rect.bottom + GAP;
      if (top + h > vh - MARGIN) {
        top = rect.top - h - GAP;
        if (top < MARGIN) top = Math.min(rect.bottom + GAP, vh - h - MARGIN);
      }
    } else {
      left = vw - w - MARGIN;
      top = vh - h - MARGIN;
    }
    left = Math.max(MARGIN, Math.min(left, vw - w - MARGIN));
    top = Math.max(MARGIN, Math.min(top, vh - h - MARGIN));
    return { left: Math.round(left), top: Math.round(top) };
  }

  function positionCallout() {
    const c = callout;
    if (!c || !c.box) return;
    const rect = c.spot ? c.spot.getBoundingClientRect() : null;
    const size = c.box.getBoundingClientRect();
    const at = placeCallout(rect, size.width, size.height, window.innerWidth, window.innerHeight);
    c.box.style.left = at.left + 'px';
    c.box.style.top = at.top + 'px';
  }

  function visibleTarget(target) {
    return target && target.isConnected && !target.hidden ? target : null;
  }

  // One callout on `target` (may be missing): { counter, title, body, nextLabel, onNext, onSkip }.
  function showCallout(target, spec) {
    hideCard();
    ensureStyle();
    if (!callout) {
      const dim = el('div', { id: 'kv-ob-dim', 'aria-hidden': 'true' });
      document.body.appendChild(dim);
      callout = { dim, spot: null, spotPosition: null, box: null, onResize: positionCallout };
      window.addEventListener('resize', callout.onResize);
    }
    const c = callout;
    unspot(c);
    if (c.box) c.box.remove();
    const spot = visibleTarget(target);
    if (spot) {
      c.spot = spot;
      c.spotPosition = null;
      if (getComputedStyle(spot).position === 'static') {
        c.spotPosition = spot.style.position;
        spot.style.position = 'relative';
      }
      spot.classList.add('kv-ob-spot');
      try {
        spot.scrollIntoView({ block: 'nearest', inline: 'nearest' });
      } catch {
        /* not scrollable */
      }
    }
    const next = el('button', { type: 'button', id: 'kv-ob-c-next', className: 'kv-ob-primary', text: spec.nextLabel || 'Next' });
    const skipBtn = el('button', { type: 'button', id: 'kv-ob-c-skip', text: 'Skip step' });
    const later = el('button', { type: 'button', id: 'kv-ob-c-later', className: 'kv-ob-link', text: 'Finish later' });
    next.addEventListener('click', spec.onNext);
    skipBtn.addEventListener('click', spec.onSkip || skip);
    later.addEventListener('click', pause);
    c.box = el('div', { id: 'kv-ob-callout', role: 'dialog', 'aria-label': spec.title }, [
      el('div', { className: 'kv-ob-counter', text: spec.counter }),
      heading(spec.title),
      el('div', { className: 'kv-ob-body' }, spec.body),
      el('div', { className: 'kv-ob-actions' }, [next, skipBtn, later]),
    ]);
    document.body.appendChild(c.box);
    positionCallout();
  }

  // A sequence of callouts within the current step: items { target: () => element, before, title,
  // body: () => [nodes], label, after }.
  function runTour(items, token) {
    const show = (i) => {
      if (token !== stepToken) return;
      const item = items[i];
      if (item.before) {
        try {
          item.before();
        } catch {
          /* the callout shows all the same */
        }
      }
      const last = i === items.length - 1;
      showCallout(item.target(), {
        counter: counterText() + ' · ' + (i + 1) + '/' + items.length,
        title: item.title,
        body: item.body(),
        nextLabel: last ? item.label || 'Next step' : 'Next',
        onNext: async () => {
          if (item.after) {
            try {
              await item.after();
            } catch {
              /* an after-action that fails does not hold the tour up */
            }
          }
          if (token !== stepToken) return;
          if (last) {
            removeCallouts();
            advance();
          } else {
            show(i + 1);
          }
        },
      });
    };
    show(0);
  }

  // ---- the driver

  function leaveStep() {
    stepToken += 1;
    removeCallouts();
    const done = cleanup;
    cleanup = null;
    if (done) {
      try {
        done();
      } catch {
        /* a clean-up that fails leaves nothing worse behind */
      }
    }
  }

  function advance() {
    leaveStep();
    const next = current + 1;
    if (next >= TOTAL) finish();
    else showStep(next);
  }

  function skip() {
    send('skipped');
    advance();
  }

  function pause() {
    leaveStep();
    store({ step: Math.max(0, current), done: false, signedIn: true });
    hideCard();
    send('paused');
  }

  function finish() {
    leaveStep();
    store({ step: TOTAL, done: true, version: String(window.KV_VERSION || '') });
    hideCard();
    send('finished');
  }

  function clampStep(n) {
    const v = Math.trunc(Number(n));
    return Number.isFinite(v) ? Math.max(0, Math.min(TOTAL - 1, v)) : 0;
  }

  // Every step reached is stored, so that a quit resumes there.
  function showStep(n) {
    leaveStep();
    current = clampStep(n);
    store({ step: current, done: false, signedIn: true });
    send('step-shown');
    const token = stepToken;
    try {
      const running = STEPS[current](token);
      if (running && typeof running.catch === 'function') running.catch(() => {});
    } catch {
      /* a step that fails to draw leaves Finish later */
    }
  }

  function start(opts) {
    const o = opts || {};
    const p = readProgress();
    if (o.fromMenu || p.signedIn !== true) showWelcome();
    else showStep(p.step);
  }

  function signedInNow() {
    return !!(D.user || D.signedIn);
  }

  // ---- welcome

  function showWelcome() {
    leaveStep();
    current = -1;
    const toSignIn = () => {
      hideCard();
      store({ step: 0, done: false, signedIn: false });
      send('welcome-done');
      if (signedInNow()) {
        showStep(0);
        return;
      }
      const onSignIn = () => {
        cleanup = null;
        showStep(0);
      };
      window.addEventListener('kv-desktop-signin', onSignIn, { once: true });
      cleanup = () => window.removeEventListener('kv-desktop-signin', onSignIn);
    };
    showCard({
      welcome: true,
      counter: 'Welcome',
      title: 'A teleprompter that follows your voice.',
      body: [
        para([
          'Load a script and start reading. The text scrolls at your pace, pauses when you pause, and stays on track ' +
            'through names and technical terms because it reads your script before you do. Record to camera with ' +
            'the words over the lens, and keep the prompter above your slides or your call.',
        ]),
        para(['Sign in or create a free account to continue.']),
      ],
      next: 'Sign in',
      onNext: toSignIn,
      skip: null,
      onLater: () => {
        store({ step: 0, done: false, signedIn: false });
        hideCard();
      },
    });
  }

  // ---- step 1: account

  function stepAccount() {
    const user = D.user && D.user.email ? D.user : D.testUser && D.testUser.email ? D.testUser : null;
    const body = [];
    if (user) body.push(el('div', { className: 'kv-ob-box' }, [el('span', { text: 'Signed in as' }), String(user.email)]));
    body.push(para(['Your account and sign-out are under ', ['Account'], ' in the top bar.']));
    showCard({ counter: counterText(), title: 'You’re signed in.', body, skip: null });
  }

  // ---- steps 2 and 3: microphone and camera

  let attempt = 0;

  function stopStream(stream) {
    try {
      for (const t of stream.getTracks()) t.stop();
    } catch {
      /* already stopped */
    }
  }

  // Asks for a stream; a stream that arrives after another request or after the step was left is
  // stopped at once. `onStream` and `onError` run for the current request only.
  function request(constraints, kind, onStream, onError) {
    attempt += 1;
    const mine = attempt;
    let pending;
    try {
      pending = navigator.mediaDevices.getUserMedia(constraints);
    } catch (e) {
      pending = Promise.reject(e);
    }
    Promise.resolve(pending).then(
      (stream) => {
        if (mine !== attempt) {
          stopStream(stream);
          send('late-stream-stopped', { kind });
          return;
        }
        onStream(stream);
      },
      (e) => {
        if (mine === attempt) onError(e || new Error('Error'));
      },
    );
  }

  // What failed, from the error's name: the program itself always holds media access here, so a
  // failure means no device, a device another program holds, or the system refusing.
  const NO_DEVICE = ['NotFoundError', 'DevicesNotFoundError', 'OverconstrainedError', 'ConstraintNotSatisfiedError'];
  const DEVICE_BUSY = ['NotReadableError', 'TrackStartError', 'AbortError'];
  function failureParts(name, device, impact) {
    if (NO_DEVICE.includes(name)) {
      return [['No ' + device + ' found.'], impact, device === 'camera'
        ? 'Connect a camera and check its cable, then try again.'
        : 'Connect a microphone and choose it as the input in the system’s sound settings, then try again.'];
    }
    if (DEVICE_BUSY.includes(name)) {
      return [['The ' + device + ' is in use.'], impact,
        'Another program may be holding it: close that program, or choose another ' + device + ', then try again.'];
    }
    const Device = device.charAt(0).toUpperCase() + device.slice(1);
    return [[Device + ' access is off.'], impact,
      'The system refused the ' + device + ' (' + name + '). Check that it is connected and not blocked, then try again.'];
  }

  function setMessage(node, parts, tone) {
    node.textContent = '';
    node.className = 'kv-ob-msg' + (tone ? ' kv-ob-' + tone : '');
    for (const p of parts) node.appendChild(Array.isArray(p) ? el('strong', { text: p[0] }) : document.createTextNode(p));
  }

  function stepMicrophone() {
    const fill = el('i');
    const meter = el('div', { className: 'kv-ob-meter', role: 'meter', 'aria-label': 'Microphone level' }, [fill]);
    const msg = el('p', { className: 'kv-ob-msg', id: 'kv-ob-msg', role: 'status' });
    const retry = el('button', { type: 'button', id: 'kv-ob-retry', text: 'Try again', hidden: true });
    let live = null;
    const stop = () => {
      attempt += 1;
      if (!live) return;
      const l = live;
      live = null;
      cancelAnimationFrame(l.frame);
      stopStream(l.stream);
      try {
        Promise.resolve(l.ctx.close()).catch(() => {});
      } catch {
        /* already closed */
      }
    };
    const ask = () => {
      stop();
      retry.hidden = true;
      fill.style.width = '0%';
      setMessage(msg, ['Asking for the microphone…']);
      request({ audio: true }, 'audio', (stream) => {
        let ctx;
        let analyser;
        try {
          ctx = new AudioContext();
          analyser = ctx.createAnalyser();
          analyser.fftSize = 512;
          ctx.createMediaStreamSource(stream).connect(analyser);
        } catch (e) {
          stopStream(stream);
          refused(e);
          return;
        }
        const samples = new Uint8Array(analyser.fftSize);
        let best = 0;
        live = { stream, ctx, frame: 0 };
        setMessage(msg, ['Microphone on — say something.']);
        send('mic', { ok: true });
        const frame = () => {
          if (!live || live.ctx !== ctx) return;
          analyser.getByteTimeDomainData(samples);
          let sum = 0;
          for (const b of samples) sum += ((b - 128) / 128) ** 2;
          const pct = Math.min(100, Math.round(Math.sqrt(sum / samples.length) * 400));
          fill.style.width = pct + '%';
          if (pct > best) {
            const first = best <= 8 && pct > 8;
            best = pct;
            if (first) setMessage(msg, ['Heard you. The microphone works.'], 'ok');
          }
          live.frame = requestAnimationFrame(frame);
        };
        live.frame = requestAnimationFrame(frame);
      }, refused);
    };
    function refused(e) {
      const name = (e && e.name) || 'Error';
      send('mic', { ok: false, errorName: name });
      setMessage(msg, failureParts(name, 'microphone', ' Voice tracking cannot work without it; everything else does. '), 'fail');
      retry.hidden = false;
    }
    retry.addEventListener('click', ask);
    cleanup = stop;
    showCard({
      counter: counterText(),
      title: 'Can we hear you?',
      body: [para(['Voice tracking listens through your microphone. Say something and watch the meter move.']), meter, msg, retry],
    });
    ask();
  }

  function stepCamera() {
    const video = el('video', { className: 'kv-ob-preview', id: 'kv-ob-preview', 'aria-label': 'Camera preview' });
    video.muted = true;
    video.autoplay = true;
    video.playsInline = true;
    const msg = el('p', { className: 'kv-ob-msg', id: 'kv-ob-msg', role: 'status' });
    const retry = el('button', { type: 'button', id: 'kv-ob-retry', text: 'Try again', hidden: true });
    let stream = null;
    const stop = () => {
      attempt += 1;
      if (stream) stopStream(stream);
      stream = null;
      video.onplaying = null;
      try {
        video.pause();
      } catch {
        /* not playing */
      }
      video.srcObject = null;
    };
    const ask = () => {
      stop();
      retry.hidden = true;
      setMessage(msg, ['Asking for the camera…']);
      request({ video: { width: { ideal: 1280 } } }, 'video', (s) => {
        stream = s;
        const mine = attempt;
        video.onplaying = () => {
          video.onplaying = null;
          if (mine !== attempt) return;
          const w = video.videoWidth;
          const h = video.videoHeight;
          setMessage(msg, ['Camera works (' + w + '×' + h + ').'], 'ok');
          send('camera', { ok: true, width: w, height: h });
        };
        video.srcObject = s;
        Promise.resolve(video.play()).catch(() => {});
      }, (e) => {
        const name = (e && e.name) || 'Error';
        send('camera', { ok: false, errorName: name });
        setMessage(msg, failureParts(name, 'camera', ' Prompting works without it; recording with the camera does not. '), 'fail');
        retry.hidden = false;
      });
    };
    retry.addEventListener('click', ask);
    cleanup = stop;
    showCard({
      counter: counterText(),
      title: 'Camera check',
      body: [para(['Recording puts your script over your own camera feed so you read at the lens. Skip this if you only prompt.']), video, msg, retry],
    });
    ask();
  }

  // ---- the workspace, through its own controls

  function click(id) {
    const node = $(id);
    if (node) node.click();
    return !!node;
  }

  function readerShown() {
    const view = $('controlView');
    return !!view && view.classList.contains('active');
  }

  function practiceRow() {
    const list = $('scriptList');
    if (!list) return null;
    for (const row of list.querySelectorAll('li')) if ((row.textContent || '').includes(PRACTICE_NAME)) return row;
    return null;
  }

  // Selects the practice script, first writing it through New → name → text → Save when the library
  // lacks it. Calls while one runs share it, so the script is never made twice.
  function ensurePractice() {
    if (!ensuring) {
      ensuring = makePractice().finally(() => {
        ensuring = null;
      });
    }
    return ensuring;
  }

  async function makePractice() {
    const row = practiceRow();
    if (row) {
      row.click();
      return row;
    }
    click('newBtn');
    await wait(250);
    const name = $('edName');
    const area = $('edArea');
    if (name) {
      name.value = PRACTICE_NAME;
      name.dispatchEvent(new Event('input', { bubbles: true }));
    }
    if (area) {
      area.textContent = '';
      area.appendChild(el('p', { text: PRACTICE_TEXT }));
      area.dispatchEvent(new Event('input', { bubbles: true }));
    }
    click('edSave');
    await wait(400);
    const made = practiceRow();
    if (made) made.click();
    return made;
  }

  async function openReader(ms) {
    if (readerShown()) return;
    click('startBtn');
    await wait(ms);
  }

  function setCategory(id) {
    const sel = $('settingsCategory');
    if (!sel) return;
    sel.value = id;
    sel.dispatchEvent(new Event('change', { bubbles: true }));
  }

  // The reader's document wherever it is open: the inline frame, else the prompter window's
  // off-screen copy.
  function readerDocument() {
    for (const id of ['readerFrame', 'kv-shadow-viewport']) {
      const frame = $(id);
      let doc = null;
      try {
        doc = frame ? frame.contentDocument : null;
      } catch {
        doc = null;
      }
      if (doc && doc.querySelector('[data-i]')) return doc;
    }
    return null;
  }

  function goLabel() {
    const go = $('goBtn');
    return go ? String(go.textContent || '').trim() : '';
  }

  // ---- step 4: library

  function stepLibrary(token) {
    if (readerShown()) click('backBtn');
    const signedIn = signedInNow();
    runTour([
      {
        target: () => {
          const list = $('scriptList');
          return list && list.querySelector('li') ? list : $('emptyLib');
        },
        title: 'This is your library.',
        body: () => [para(['Every script you prompt from lives here. ' + (signedIn
          ? 'It syncs across your devices: add a script on your laptop and it is on the studio machine when you sit down.'
          : 'Sign in and it syncs across your devices.')])],
      },
      {
        target: () => $('uploadBtn'),
        title: 'Upload scripts',
        body: () => [para(['Word, PDF, RTF, HTML or plain text — several at once is fine. You can also drop files anywhere on this page.'])],
      },
      {
        target: () => $('newBtn'),
        title: 'Or write one here',
        body: () => [para(['Opens the editor. We’ll use it now to add a short practice script for later.'])],
        after: ensurePractice,
      },
      {
        target: () => {
          const row = practiceRow();
          return (row && (row.querySelector('.lib-row-menu') || row)) || $('scriptList');
        },
        title: 'Edit, export, delete',
        body: () => [para(['Open the three-dot menu beside a script: ', ['edit'], ' reopens the editor, ', ['export'],
          ' saves a copy, and ', ['Delete'], ' removes it at once \u2014 ', ['Undo'], ' in the bar that appears brings it back. ',
          'Click a script to select it, then ', ['Open prompter'], ' opens the reading workspace.'])],
        label: 'Next step',
      },
    ], token);
  }

  // ---- step 5: settings

  async function stepSettings(token) {
    hideCard();
    await ensurePractice();
    if (token !== stepToken) return;
    await openReader(900);
    if (token !== stepToken) return;
    const btn = $('customizeBtn');
    if (btn && btn.getAttribute('aria-expanded') !== 'true') btn.click();
    const select = () => $('settingsCategory');
    runTour([
      {
        target: select,
        before: () => setCategory('pane-voice'),
        title: 'Voice & camera',
        body: () => [para(['Where the engine is chosen — ', ['Orvalyn Pro'], ', the accurate cloud engine, or Basic — and which microphone and camera to use.'])],
      },
      {
        target: select,
        before: () => setCategory('pane-look'),
        title: 'Text and appearance',
        body: () => [para(['Text size, font, colours, mirroring and the reading line are under ', ['Appearance'], ' and ',
          ['Text & layout'], '. ', ['Behavior'], ' holds scrolling and the “Keep above other windows” switch.'])],
      },
      {
        target: () => visibleTarget($('abAccount')) || $('appbar'),
        title: 'Account',
        body: () => [para(['Your devices are managed under ', ['Account'], '. To run this setup again, use ',
          ['Help › Run Setup Again'], ' in the menu bar.'])],
        label: 'Next step',
        after: () => setCategory('pane-basics'),
      },
    ], token);
  }

  // ---- step 6: the prompter window

  async function stepPrompter(token) {
    hideCard();
    await ensurePractice();
    if (token !== stepToken) return;
    await openReader(900);
    if (token !== stepToken) return;
    const btn = $('customizeBtn');
    if (btn && btn.getAttribute('aria-expanded') === 'true') click('closeInspector');
    if ($('readerFrame')) click('reopenBtn');
    await quietInvoke('overlay_show', { focus: false });
    if (token !== stepToken) return;
    const top = $('kv-top');
    const box = el('input', { type: 'checkbox', id: 'kv-ob-top' });
    box.checked = !!top && top.classList.contains('on');
    box.addEventListener('change', () => {
      quietInvoke('overlay_set_always_on_top', { onTop: box.checked });
      const pane = $('kv-top');
      if (pane) pane.classList.toggle('on', box.checked);
    });
    showCard({
      quiet: true,
      counter: counterText(),
      title: 'This is the prompter window.',
      body: [
        para(['Usually you read in the workspace. ', ['Pop out'], ' opens this optional separate display, and ', ['Read here'],
          ' brings it back. Drag this window where you will read from — near the camera, or on a second display — and size it. ' +
          'Scrollvane remembers the spot. Turn on ', ['Keep above other windows'], ' if you present over slides or a call.']),
        el('label', { className: 'kv-ob-check' }, [box, 'Keep above other windows']),
      ],
    });
    send('prompter-shown');
  }

  // ---- step 7: practice

  function clockText(secs) {
    return Math.floor(secs / 60) + ':' + String(secs % 60).padStart(2, '0');
  }

  // Stops whatever the transport runs: a session, a countdown or a voice start still connecting by
  // its Go button, which stops in every state but idle; a voice start still waiting for the
  // microphone (the Go button reads as idle then) by choosing the current reading mode again, which
  // stops the transport and never starts anything.
  function stopSession() {
    const label = goLabel();
    if (label && !IDLE_GO_LABELS.includes(label)) click('goBtn');
    const mode = document.querySelector('#modeSeg [data-mode].on');
    if (mode) mode.click();
  }

  function stepPractice(token) {
    const time = el('div', { className: 'kv-ob-time', id: 'kv-ob-time', text: '0:30' });
    const progress = el('p', { className: 'kv-ob-progress', id: 'kv-ob-progress', text: 'Waiting to start' });
    const msg = el('p', { className: 'kv-ob-msg', id: 'kv-ob-msg', role: 'status' });
    let phase = 'idle';
    let timer = null;
    cleanup = () => {
      if (timer !== null) clearInterval(timer);
      timer = null;
    };
    const buttons = showCard({
      counter: counterText(),
      title: 'Read this out loud.',
      body: [para(['The practice script is in the prompter window. Press ', ['Start reading'], ', read it in your own voice, and watch it follow.']),
        time, progress, msg],
      next: 'Start reading',
      onNext: () => onPrimary(),
      skip: 'Skip practice',
    });
    const primary = buttons.next;

    function finishRead(text) {
      if (timer !== null) clearInterval(timer);
      timer = null;
      setMessage(msg, [text], 'ok');
      send('practice-finished');
      setQuiet(false);
      stopSession();
      primary.textContent = 'Finish setup';
      phase = 'done';
    }

    function tick(startedAt) {
      if (token !== stepToken) return;
      const left = Math.max(0, PRACTICE_MS / 1000 - Math.floor((Date.now() - startedAt) / 1000));
      time.textContent = clockText(left);
      const doc = readerDocument();
      const count = doc ? doc.querySelectorAll('[data-i]').length : 0;
      // The current word's index; past the last word none is current and every word shows read (a run's
      // own class, or `spoken` in the run being read).
      const cur = doc ? doc.querySelector('[data-i].current') : null;
      let index = 0;
      if (cur) index = Number(cur.getAttribute('data-i')) || 0;
      else if (doc) index = doc.querySelectorAll('.wr.hl-read [data-i], [data-i].spoken').length;
      const status = ($('micLabel') && $('micLabel').textContent) || '';
      progress.textContent = count ? index + ' / ' + count + ' words · ' + status : status;
      if (count && index >= count - 2) finishRead('You read the whole thing and it kept up. That’s voice tracking.');
      else if (left === 0) {
        finishRead(index > 5 ? 'It followed you for ' + index + ' words. You’re set.'
          : 'Nothing tracked yet — check the mic step, or just carry on and try it with a real script.');
      }
    }

    async function begin() {
      phase = 'starting';
      primary.textContent = 'Starting…';
      primary.disabled = true;
      try {
        await ensurePractice();
        if (token !== stepToken) return;
        await openReader(1200);
        if (!readerShown()) throw new Error('the practice script did not open — is it selected in the library?');
      } catch (e) {
        if (token !== stepToken) return;
        setMessage(msg, ['Could not start: ' + ((e && e.message) || String(e))], 'fail');
        primary.disabled = false;
        primary.textContent = 'Done';
        phase = 'done';
        return;
      }
      if (token !== stepToken) return;
      setQuiet(true);
      // Voice is the practice: the reading mode is chosen through its own control first.
      const voice = document.querySelector('#modeSeg [data-mode="voice"]');
      if (voice && !voice.classList.contains('on')) voice.click();
      if (goLabel() === 'Listen') click('goBtn');
      primary.disabled = false;
      primary.textContent = 'Done';
      phase = 'running';
      const startedAt = Date.now();
      timer = setInterval(() => tick(startedAt), PRACTICE_TICK_MS);
    }

    function onPrimary() {
      if (phase === 'idle') begin();
      else if (phase !== 'starting') advance();
    }
  }

  const STEPS = [stepAccount, stepMicrophone, stepCamera, stepLibrary, stepSettings, stepPrompter, stepPractice];

  // ---- the desktop handle and the test surface

  function visibleNext() {
    const c = $('kv-ob-c-next');
    if (c) return c;
    const box = $('kv-onboarding');
    return box && !box.hidden ? $('kv-ob-next') : null;
  }

  function visibleTitle() {
    const box = $('kv-ob-callout') || $('kv-onboarding');
    const h = box && !box.hidden ? box.querySelector('[role="heading"]') : null;
    return h ? h.textContent : '';
  }

  D.startOnboarding = () => start({ fromMenu: true });
  D.onboarding = {
    start(opts) {
      const o = opts || {};
      if (o.user) {
        D.testUser = o.user;
        if (!signedInNow()) D.user = o.user;
      }
      if (typeof o.step === 'number') showStep(o.step);
      else showWelcome();
    },
    next() {
      const b = visibleNext();
      if (!b || b.disabled) return false;
      b.click();
      return true;
    },
    step: () => current,
    title: visibleTitle,
    total: TOTAL,
  };

  // ---- boot

  D.launchArgs = [];
  let argsAsked;
  try {
    argsAsked = Promise.resolve(D.invoke('launch_args', {})).then(
      (args) => {
        D.launchArgs = Array.isArray(args) ? args.map(String) : [];
      },
      () => {},
    );
  } catch {
    argsAsked = Promise.resolve();
  }

  function boot() {
    const args = D.launchArgs;
    const forced = args.includes('--onboarding');
    const email = args.find((a) => a.startsWith('--onboarding-email='));
    if (email) D.testUser = { email: email.slice('--onboarding-email='.length) };
    if (readProgress().done === true && !forced) return;
    let tries = 0;
    const check = () => {
      if ($('scriptList') || tries >= BOOT_TRIES) {
        start({ fromMenu: forced });
        return;
      }
      tries += 1;
      setTimeout(check, BOOT_EVERY_MS);
    };
    check();
  }

  const parsed = new Promise((resolve) => {
    if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', resolve, { once: true });
    else resolve();
  });
  Promise.all([argsAsked, parsed]).then(boot);
})();
