// ---- Diagnostics: structured events, probe lines, voice telemetry and start-up reports ----
// Nothing here may break the page: every native call is fire-and-forget and every failure is dropped.
import { D, invoke, shellApi } from './core.js';
import { onMenu } from './menu.js';

// One allow-listed event into the native diagnostics log. A refused event is simply lost.
export function diag(event, fields) {
  try {
    const pending = invoke('diag_event', { event, fields: fields || {} });
    if (pending && typeof pending.catch === 'function') pending.catch(() => {});
  } catch (_) {
    /* diagnostics are best effort */
  }
}

// Free text for the probe log; forwarded only while a launch-flag probe is running.
let probeOn = false;
// Resolves once the line is written or lost; never rejects.
function probe(msg) {
  if (!probeOn) return Promise.resolve();
  try {
    return Promise.resolve(invoke('kv_diag', { msg: String(msg) })).then(
      () => {},
      () => {},
    );
  } catch (_) {
    /* a lost probe line is acceptable */
    return Promise.resolve();
  }
}

export function errorText(e) {
  try {
    return e && e.message ? String(e.message) : String(e);
  } catch (_) {
    return 'error';
  }
}

// ---- Voice telemetry: counts and codes of the page's WebSockets, never their addresses' paths or queries ----

const VOICE_REPORT_MS = 4000;
const voiceCounts = { sent: 0, bytes: 0, recv: 0, err: false };
let voiceReported = null;
let voiceTimer = null;

// Only the host: the path and query carry the relay token and the script's keyterms.
function socketHost(url) {
  try {
    return new URL(String(url)).host.slice(0, 64);
  } catch (_) {
    return 'invalid';
  }
}

function frameBytes(data) {
  if (typeof data === 'string') return data.length;
  if (data && typeof data.byteLength === 'number') return data.byteLength;
  if (data && typeof data.size === 'number') return data.size;
  return 0;
}

function reportVoiceFrames() {
  const { sent, recv } = voiceCounts;
  if (sent === 0 && recv === 0) return;
  if (voiceReported && voiceReported.sent === sent && voiceReported.recv === recv) return;
  voiceReported = { sent, recv };
  diag('voice.frames', { sent, kb: Math.round(voiceCounts.bytes / 1024), recv, ok: !voiceCounts.err });
}

function watchSocket(ws, host) {
  ws.addEventListener('open', () => diag('voice.socket', { phase: 'open', host }));
  ws.addEventListener('close', (e) => diag('voice.socket', { phase: 'closed', host, code: e.code }));
  ws.addEventListener('error', () => {
    voiceCounts.err = true;
    diag('voice.socket', { phase: 'error', host });
  });
  ws.addEventListener('message', () => {
    voiceCounts.recv += 1;
  });
  const send = ws.send;
  ws.send = function (data) {
    voiceCounts.sent += 1;
    voiceCounts.bytes += frameBytes(data);
    return send.call(ws, data);
  };
}

const PageWebSocket = window.WebSocket;

// ---- Start-up reports ----

let cspViolations = 0;

function onCspViolation(e) {
  cspViolations += 1;
  if (cspViolations > 10) return;
  const directive = (e && (e.effectiveDirective || e.violatedDirective)) || 'unknown';
  diag('csp.violation', { kind: String(directive).slice(0, 40) });
}

// Runs `fn` `ms` after the window's load event (counted from now when the page has loaded already).
function afterLoad(ms, fn) {
  if (document.readyState === 'complete') setTimeout(fn, ms);
  else window.addEventListener('load', () => setTimeout(fn, ms), { once: true });
}

function startupDiagnostics() {
  diag('speech.api', {
    speech: typeof window.SpeechRecognition === 'function',
    webkitSpeech: typeof window.webkitSpeechRecognition === 'function',
  });
  diag('page', {
    origin: String(location.origin).slice(0, 64),
    secure: !!window.isSecureContext,
    media: !!navigator.mediaDevices,
  });
  document.addEventListener('securitypolicyviolation', onCspViolation);
  afterLoad(1000, () => {
    diag('page', { phase: 'ready', ok: typeof window.SV_OPEN_CAMERA_SETTINGS === 'function', count: cspViolations });
  });
}

// ---- Developer probes, switched on by their launch flags ----

function wait(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// Does an injected handler run, and does the content policy see it?
function runCspProbe() {
  const tag = '[csp-probe] ';
  afterLoad(3000, () => {
    try {
      window.__kvCspProbeRan = 0;
      const box = document.createElement('div');
      box.innerHTML =
        '<img src="data:image/png;base64,AAAA" onerror="window.__kvCspProbeRan=1">' +
        '<a href="javascript:window.__kvCspProbeRan=2">csp probe</a>';
      (document.body || document.documentElement).appendChild(box);
      box.querySelector('a').click();
      Promise.resolve(window.fetch('https://csp-probe.invalid/')).catch(() => {});
      setTimeout(() => {
        probe(tag + 'executed=' + (window.__kvCspProbeRan || 0) + ' violations=' + cspViolations);
        box.remove();
      }, 1500);
    } catch (e) {
      probe(tag + 'FAILED ' + errorText(e));
    }
  });
}

// Closing `main` through the shell's window close must end the program.
function runCloseProbe() {
  afterLoad(4000, async () => {
    const tag = '[closeprobe] ';
    try {
      // The line must reach the log before the window goes.
      await probe(tag + 'asking main to close');
      if (!shellApi || !shellApi.window || typeof shellApi.window.close !== 'function') {
        throw new Error('the shell has no window close');
      }
      await shellApi.window.close();
    } catch (e) {
      probe(tag + 'FAILED ' + errorText(e));
    }
  });
}

function boundsText(b) {
  if (!b) return 'bounds=none';
  return 'visible=' + b.visible + ' focused=' + b.focused + ' x=' + b.x + ' y=' + b.y;
}

// Does showing the prompter with focus bring it forward, also after another application took focus?
function runFocusProbe() {
  const tag = '[focusprobe] ';
  afterLoad(0, async () => {
    try {
      await invoke('overlay_show', { focus: true });
      probe(tag + 'shown ' + boundsText(await invoke('overlay_bounds', {})));
      await invoke('overlay_hide', {});
      probe(tag + 'hidden; bring another application forward within 10 s');
      await wait(10000);
      await invoke('overlay_show', { focus: true });
      probe(tag + 'shown again ' + boundsText(await invoke('overlay_bounds', {})));
    } catch (e) {
      probe(tag + 'FAILED ' + errorText(e));
    }
  });
}

// The microphone the workspace would open: the device chosen in the settings (on screen, else saved),
// else the system default.
function listenDeviceId() {
  const sel = document.getElementById('micSel');
  if (sel && sel.value) return sel.value;
  try {
    const saved = JSON.parse(localStorage.getItem('kv_settings') || 'null');
    return saved && typeof saved.micId === 'string' ? saved.micId : '';
  } catch (_) {
    return '';
  }
}

// Does the microphone open as it does for Listen (the chosen device, else once more the system
// default unless access was refused), and what does the system say about access afterwards?
function runMediaProbe() {
  const tag = '[probe] ';
  afterLoad(0, async () => {
    const media = navigator.mediaDevices;
    const deviceId = listenDeviceId();
    try {
      let stream;
      try {
        stream = await media.getUserMedia(deviceId ? { audio: { deviceId: { exact: deviceId } } } : { audio: true });
      } catch (e) {
        if (!deviceId || (e && e.name === 'NotAllowedError')) throw e;
        probe(tag + 'mic chosen device FAILED ' + ((e && e.name) || 'Error') + ': ' + errorText(e) + '; trying the default');
        stream = await media.getUserMedia({ audio: true });
      }
      const tracks = stream.getAudioTracks();
      probe(tag + 'mic tracks=' + tracks.length + ' label=' + (tracks.length ? tracks[0].label : ''));
      stream.getTracks().forEach((t) => t.stop());
    } catch (e) {
      probe(tag + 'mic FAILED ' + ((e && e.name) || 'Error') + ': ' + errorText(e));
    }
    try {
      probe(tag + 'tcc-after=' + (await invoke('media_permission_status', { kind: 'audio' })));
    } catch (e) {
      probe(tag + 'tcc-after FAILED ' + errorText(e));
    }
  });
}

// Does the recogniser hear the microphone? Every lifecycle event, result and error of 20 s of
// continuous recognition (restarted whenever it ends, as a client would).
const SPEECH_PROBE_MS = 20000;
function runSpeechProbe() {
  const tag = '[speechprobe] ';
  afterLoad(2500, async () => {
    try {
      const stream = await navigator.mediaDevices.getUserMedia({ audio: true });
      probe(tag + 'mic tracks=' + stream.getAudioTracks().length);
      stream.getTracks().forEach((t) => t.stop());
    } catch (e) {
      probe(tag + 'mic FAILED ' + ((e && e.name) || 'Error') + ': ' + errorText(e));
    }
    try {
      const SR = window.SpeechRecognition || window.webkitSpeechRecognition;
      if (typeof SR !== 'function') {
        probe(tag + 'FAILED no speech recognition');
        return;
      }
      const rec = new SR();
      rec.continuous = true;
      rec.interimResults = true;
      rec.lang = 'en-US';
      const until = Date.now() + SPEECH_PROBE_MS;
      rec.onstart = () => probe(tag + 'start');
      rec.onaudiostart = () => probe(tag + 'audio-start');
      rec.onresult = (e) => {
        const r = e.results[e.results.length - 1];
        probe(tag + 'result index=' + e.resultIndex + ' of=' + e.results.length + ' final=' + r.isFinal + ' ' + r[0].transcript);
      };
      rec.onerror = (e) => probe(tag + 'error ' + e.error + (e.message ? ' ' + e.message : ''));
      rec.onend = () => {
        probe(tag + 'end');
        if (Date.now() < until) rec.start();
        else probe(tag + 'done');
      };
      rec.start();
      setTimeout(() => rec.stop(), SPEECH_PROBE_MS);
    } catch (e) {
      probe(tag + 'FAILED ' + errorText(e));
    }
  });
}

// Resolves with the first truthy value of `seen()` once the document shows it, or null after `ms`.
function whenShown(seen, ms) {
  return new Promise((resolve) => {
    const now = seen();
    if (now) {
      resolve(now);
      return;
    }
    let timer = null;
    const observer = new MutationObserver(() => {
      const value = seen();
      if (value) finish(value);
    });
    function finish(value) {
      observer.disconnect();
      clearTimeout(timer);
      resolve(value);
    }
    timer = setTimeout(() => finish(null), ms);
    observer.observe(document.documentElement, { subtree: true, childList: true, characterData: true });
  });
}

// The menu's page side, given the ids a click on the native menu sends (a page cannot send the menu's
// event itself): the shortcut list opens and closes again, then what Check for Updates and Account
// show.
const MENU_PROBE_WAIT_MS = 30000;
const MENU_PROBE_QUIET_MS = 2000;
function runMenuProbe() {
  const tag = '[menuprobe] ';
  const byId = (id) => document.getElementById(id);
  const noticeText = () => (byId('kv-notice') ? byId('kv-notice').textContent : '');
  const openDialogs = () => document.querySelectorAll('dialog[open], [role="dialog"]').length;
  afterLoad(1000, async () => {
    try {
      const menu = async (id) => onMenu(id);
      await menu('shortcuts');
      const list = await whenShown(() => byId('kv-shortcuts'), MENU_PROBE_WAIT_MS);
      probe(tag + 'shortcuts open=' + !!list + ' rows=' + (list ? list.querySelectorAll('tr').length : 0));
      await menu('shortcuts');
      probe(tag + 'shortcuts closed=' + !!(await whenShown(() => !byId('kv-shortcuts'), MENU_PROBE_WAIT_MS)));
      const dropNotice = () => byId('kv-notice') && byId('kv-notice').remove();
      dropNotice();
      await menu('updates');
      probe(tag + 'updates notice=' + ((await whenShown(noticeText, MENU_PROBE_WAIT_MS)) || 'none'));
      dropNotice();
      const dialogs = openDialogs();
      await menu('account');
      const shown = await whenShown(() => openDialogs() > dialogs || noticeText(), MENU_PROBE_QUIET_MS);
      probe(tag + 'account hook=' + (typeof D.showAccount === 'function') + ' shown=' + (shown ? String(shown) : 'nothing'));
    } catch (e) {
      probe(tag + 'FAILED ' + errorText(e));
    }
  });
}

// Walks the first-run setup through its test surface from the welcome screen to the end, recording
// each screen (title, the card's or callout's box, its messages), the prompter window's bounds at
// the prompter step, and the progress stored at the end.
const ONBOARDING_PROBE_WAIT_MS = 20000;
const ONBOARDING_PROBE_SETTLE_MS = 8000;
const ONBOARDING_PROBE_SCREENS = 40;
const ONBOARDING_ASKING = ['Asking for the microphone\u2026', 'Asking for the camera\u2026'];

function obVisibleNext() {
  const c = document.getElementById('kv-ob-c-next');
  if (c) return c;
  const host = document.getElementById('kv-onboarding');
  const next = host && !host.hidden ? document.getElementById('kv-ob-next') : null;
  return next && !next.disabled ? next : null;
}

function obScreen(ob) {
  const next = obVisibleNext();
  if (!next) return null;
  const box = document.getElementById('kv-ob-callout') || document.querySelector('#kv-onboarding .kv-ob-card');
  const counter = box ? box.querySelector('.kv-ob-counter') : null;
  const key = [ob.step(), ob.title(), next.textContent, counter ? counter.textContent : ''].join('|');
  return { key, next, box };
}

function obMessages() {
  return Array.from(document.querySelectorAll('#kv-onboarding .kv-ob-msg, #kv-onboarding .kv-ob-progress'))
    .map((m) => m.textContent)
    .filter(Boolean)
    .join(' | ');
}

async function waitUntil(test, ms) {
  const until = Date.now() + ms;
  for (;;) {
    const value = test();
    if (value || Date.now() >= until) return value;
    await wait(100);
  }
}

function runOnboardingProbe() {
  const tag = '[obprobe] ';
  afterLoad(1000, async () => {
    try {
      const ob = await waitUntil(() => D.onboarding, ONBOARDING_PROBE_WAIT_MS);
      if (!ob) throw new Error('no onboarding');
      localStorage.removeItem('kv_onboarding');
      ob.start(D.testUser ? { user: D.testUser } : {});
      let seen = '';
      for (let i = 0; i < ONBOARDING_PROBE_SCREENS; i++) {
        const screen = await waitUntil(() => {
          const s = obScreen(ob);
          return s && s.key !== seen ? s : null;
        }, ONBOARDING_PROBE_WAIT_MS);
        if (!screen) throw new Error('stuck at step ' + ob.step() + ' "' + ob.title() + '"');
        seen = screen.key;
        // The microphone and camera checks: their answer, not the question.
        await waitUntil(() => !ONBOARDING_ASKING.includes(obMessages()), ONBOARDING_PROBE_SETTLE_MS);
        const r = screen.box ? screen.box.getBoundingClientRect() : null;
        const geometry = r ? [r.left, r.top, r.width, r.height].map(Math.round).join(',') : 'none';
        await probe(tag + 'step=' + ob.step() + ' of=' + ob.total + ' title=' + ob.title() + ' next=' + screen.next.textContent +
          ' card=' + geometry + ' msg=' + obMessages());
        if (ob.step() === 5 && !document.getElementById('kv-ob-callout')) {
          await probe(tag + 'prompter ' + boundsText(await invoke('overlay_bounds', {})));
        }
        if (!ob.next()) throw new Error('no Next at step ' + ob.step());
        const stored = JSON.parse(localStorage.getItem('kv_onboarding') || '{}');
        if (stored && stored.done === true) break;
      }
      await probe(tag + 'stored=' + localStorage.getItem('kv_onboarding'));
    } catch (e) {
      probe(tag + 'FAILED ' + errorText(e));
    }
  });
}

const LAUNCH_PROBES = {
  '--csp-probe': runCspProbe,
  '--close-probe': runCloseProbe,
  '--focus-probe': runFocusProbe,
  '--media-probe': runMediaProbe,
  '--speech-probe': runSpeechProbe,
  '--menu-probe': runMenuProbe,
  '--onboarding-probe': runOnboardingProbe,
};

// What this part of the page does when the page starts.
export function startDiagnostics() {
  D.diag = diag;

  if (typeof PageWebSocket === 'function') {
    const CountedWebSocket = function WebSocket(url, protocols) {
      const ws = protocols === undefined ? new PageWebSocket(url) : new PageWebSocket(url, protocols);
      const host = socketHost(url);
      diag('voice.socket', { phase: 'opening', host });
      watchSocket(ws, host);
      if (voiceTimer === null) voiceTimer = setInterval(reportVoiceFrames, VOICE_REPORT_MS);
      return ws;
    };
    CountedWebSocket.prototype = PageWebSocket.prototype;
    ['CONNECTING', 'OPEN', 'CLOSING', 'CLOSED'].forEach((name, value) => {
      Object.defineProperty(CountedWebSocket, name, { value, enumerable: true });
    });
    window.WebSocket = CountedWebSocket;
  }

  try {
    startupDiagnostics();
  } catch (_) {
    /* diagnostics never stop the page */
  }

  try {
    Promise.resolve(invoke('launch_args', {})).then(
      (args) => {
        if (!Array.isArray(args)) return;
        for (const flag of Object.keys(LAUNCH_PROBES)) {
          if (!args.includes(flag)) continue;
          probeOn = true;
          LAUNCH_PROBES[flag]();
        }
      },
      () => {},
    );
  } catch (_) {
    /* no launch arguments: no probes */
  }
}
