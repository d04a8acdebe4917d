// ---- Phone remote: a phone plays, pauses, restarts and nudges the reader through the web service ----
// The reading device creates a pairing on the web service, shows the phone's private link, then polls
// for the phone's commands every second and posts its own status as a heartbeat. The pairing's keys
// live in this page's memory only. Every wait is followed by a check that the pairing and the
// generation are still the current ones: a late answer, a late tick or a late Create does nothing
// (a late Create is deleted on the service). The web-service proxy ignores abort signals, so each
// request is raced with its own timer.
import { $ } from '../page/elements.js';
import { pageHooks } from '../page/hooks.js';
import { popupAlive } from '../reader/window.js';
import { readerProgressPct } from '../reader/motion.js';
import { voiceStarting } from '../voice/engine-choice.js';
import { cuePending, mode, running } from '../session/state.js';
import { nudge, stopTransport } from '../session/transport.js';

const REMOTE_HEARTBEAT_MS = 4000;
const REMOTE_POLL_MS = 1000;
const REMOTE_REQUEST_MS = 5000;
// The product initials that the service's keys carry in a bearer header and in the phone's link.
const REMOTE_KEY_PREFIX = 'SV-';
// The web service's origin that the phone opens. A build that names its web service gives it, whatever
// base this device's own requests use; a build without one has the program start its own service,
// whose address the desktop host knows (`api_base_url`, once the service is up); in a browser the
// page comes from the service itself.
const REMOTE_BUILT_IN = String((typeof BUILD_SETTINGS !== 'undefined' && BUILD_SETTINGS.apiBase) || '').replace(/\/+$/, '');
const REMOTE_TEXT = {
  active: 'Pairing is active. Keep this device open. Allow the microphone here before starting it remotely.',
  ended: 'Pairing ended.',
  pairAgain: ' Pair again to use a controller.',
  serverEnded: 'This pairing has ended.',
  noPairing: 'Pairing has ended.',
  interrupted: 'Controller connection interrupted.',
  signIn: 'Sign in to pair a controller.',
  cleanup: 'Pairing ended on this device. Server cleanup is unavailable; the link expires automatically within two hours.',
  copied: 'Pairing link copied. Open it on your controller phone.',
  selectLink: 'Select and copy the pairing link.',
};
const REMOTE_ENDING_STATUSES = [401, 403, 404];

// The current pairing {id, host, controller, expires} or null; the poll timer; the highest command
// id seen; the generation (moved on by every pairing request and every end); the generation of the
// Create in flight, or null; the last status sent {pairing, text, at}.
let remotePairing = null;
let remoteTimer = null;
let remoteAfter = 0;
let remoteGen = 0;
let remoteInFlight = null;
let remoteLastStatus = null;

function remoteSay(text) {
  const line = $('remotePairStatus');
  if (line) line.textContent = String(text);
}

function remoteIsCurrent(pairing, gen) {
  return remotePairing === pairing && remoteGen === gen;
}

function remotePath(pairing) {
  return '/api/remote/' + encodeURIComponent(pairing.id);
}

async function remoteOrigin() {
  if (REMOTE_BUILT_IN) return REMOTE_BUILT_IN;
  const desktop = window.__KV_DESKTOP__;
  if (desktop && typeof desktop.invoke === 'function') {
    try {
      return String((await desktop.invoke('api_base_url', {})) || '').replace(/\/+$/, '');
    } catch (_) {
      return '';
    }
  }
  return location && /^https?:$/.test(location.protocol) ? location.origin : '';
}

// The service's controller page, for a device that is to act as the phone.
function remoteShowControllerPage(origin) {
  const page = $('remoteControllerLink');
  if (page && origin) page.setAttribute('href', origin + '/remote');
}

function remotePhoneLink(origin, pairing) {
  return origin + '/remote#room=' + encodeURIComponent(pairing.id) + '&key=' + encodeURIComponent(REMOTE_KEY_PREFIX + pairing.controller);
}

// A failure as a value the page can show: `message` is the text for the status line, `serviceMessage`
// the service's own text (empty without one), `status` the HTTP status (0 without an answer).
function remoteFailure(message, status = 0, serviceMessage = '') {
  const err = new Error(message);
  err.status = status;
  err.serviceMessage = serviceMessage;
  return err;
}

// `promise`, or a failure after REMOTE_REQUEST_MS; `onLate` gets the answer that comes after that.
function remoteDeadline(promise, onLate) {
  return new Promise((resolve, reject) => {
    let done = false;
    const timer = setTimeout(() => {
      done = true;
      reject(remoteFailure(REMOTE_TEXT.interrupted));
    }, REMOTE_REQUEST_MS);
    promise.then(
      (value) => {
        if (done) {
          if (onLate) onLate(value);
          return;
        }
        done = true;
        clearTimeout(timer);
        resolve(value);
      },
      (error) => {
        if (done) return;
        done = true;
        clearTimeout(timer);
        reject(error);
      },
    );
  });
}

// Sends one request and reads its answer: {status, ok, json}; json is null when the body is not JSON.
async function remoteExchange(method, path, headers, body) {
  const init = { method, headers };
  if (body !== undefined) init.body = body;
  const res = await fetch(path, init);
  let json = null;
  try {
    json = JSON.parse(await res.text());
  } catch (_) {
    json = null;
  }
  return { status: res.status, ok: res.ok, json };
}

function remoteServiceMessage(json) {
  return json && typeof json.message === 'string' ? json.message : '';
}

function remoteSendFailure(error) {
  if (error && typeof error.status === 'number') return error;
  return remoteFailure(REMOTE_TEXT.interrupted);
}

// One request on a pairing (the current one by default): `path` is appended to the pairing's path.
// An unchanged status within REMOTE_HEARTBEAT_MS is not sent again.
async function remoteRequest(method, body, pairing = remotePairing, path = '') {
  if (!pairing) throw remoteFailure(REMOTE_TEXT.noPairing);
  const isStatus = method === 'POST' && body !== undefined;
  const text = body === undefined ? undefined : JSON.stringify(body);
  const last = remoteLastStatus;
  if (isStatus && last && last.pairing === pairing && last.text === text && Date.now() - last.at < REMOTE_HEARTBEAT_MS) return { ok: true };
  const headers = { authorization: 'Bearer ' + REMOTE_KEY_PREFIX + pairing.host, 'content-type': 'application/json' };
  let answer;
  try {
    answer = await remoteDeadline(remoteExchange(method, remotePath(pairing) + path, headers, text));
  } catch (error) {
    throw remoteSendFailure(error);
  }
  if (!answer.ok) {
    const said = remoteServiceMessage(answer.json);
    throw remoteFailure(said || REMOTE_TEXT.interrupted, answer.status, said);
  }
  if (isStatus && pairing === remotePairing) remoteLastStatus = { pairing, text, at: Date.now() };
  return answer.json || {};
}

// ---- what this device reports and what the phone may ask

function remoteReaderShown() {
  const view = $('controlView');
  return popupAlive() && !!view && view.classList.contains('active');
}

function remoteStatusBody() {
  const active = remoteReaderShown();
  return { active, running: !!(running || cuePending), mode, progress: active ? readerProgressPct() : 0 };
}

function remoteClick(id) {
  const btn = $(id);
  if (btn) btn.click();
}

// One command of the phone. `play` acts only from rest: clicking Go while a session runs, counts
// down or starts (a voice start shows "Cancel") would stop it.
function remoteRun(command) {
  if (!remoteReaderShown()) return;
  if (command === 'play') {
    if (!running && !cuePending && !voiceStarting) remoteClick('goBtn');
  } else if (command === 'pause') {
    stopTransport();
  } else if (command === 'restart') {
    remoteClick('restartBtn');
  } else if (command === 'up') {
    nudge(-1);
  } else if (command === 'down') {
    nudge(1);
  }
}

function remoteCommands(answer) {
  const list = answer && Array.isArray(answer.commands) ? answer.commands : [];
  for (const entry of list) {
    if (!entry || typeof entry !== 'object') continue;
    const id = Number(entry.id);
    if (Number.isFinite(id) && id > remoteAfter) remoteAfter = id;
    remoteRun(entry.command);
  }
}

// ---- the poll tick

function remoteSchedule(pairing, gen) {
  if (!remoteIsCurrent(pairing, gen)) return;
  clearTimeout(remoteTimer);
  remoteTimer = setTimeout(() => remoteTick(pairing, gen), REMOTE_POLL_MS);
}

async function remoteTick(pairing, gen) {
  if (!remoteIsCurrent(pairing, gen)) return;
  remoteTimer = null;
  if (Date.now() > Number(pairing.expires)) {
    await endRemote();
    return;
  }
  try {
    await remoteRequest('POST', remoteStatusBody(), pairing);
    if (!remoteIsCurrent(pairing, gen)) return;
    const answer = await remoteRequest('GET', undefined, pairing, '?after=' + encodeURIComponent(remoteAfter));
    if (!remoteIsCurrent(pairing, gen)) return;
    remoteCommands(answer);
    if (!remoteIsCurrent(pairing, gen)) return;
    remoteSay(REMOTE_TEXT.active);
  } catch (error) {
    if (!remoteIsCurrent(pairing, gen)) return;
    if (REMOTE_ENDING_STATUSES.includes(error.status)) {
      await endRemote(error.serviceMessage || REMOTE_TEXT.serverEnded);
      return;
    }
    remoteSay(error.message);
  }
  remoteSchedule(pairing, gen);
}

// ---- pairing and ending

function remoteRecord(json) {
  if (!json || typeof json.id !== 'string' || !json.id || typeof json.host !== 'string' || typeof json.controller !== 'string') return null;
  return { id: json.id, host: json.host, controller: json.controller, expires: Number(json.expires) };
}

// Deletes a pairing nobody uses (errors ignored).
function remoteDiscard(pairing) {
  if (pairing) remoteRequest('DELETE', undefined, pairing).catch(() => undefined);
}

// Create: the proxy adds this device's credential. A pairing that arrives after the deadline is
// deleted at once.
async function remoteCreate() {
  const sent = remoteExchange('POST', '/api/remote', { 'content-type': 'application/json' }, '{}');
  let answer;
  try {
    answer = await remoteDeadline(sent, (late) => remoteDiscard(late && late.ok ? remoteRecord(late.json) : null));
  } catch (error) {
    throw remoteSendFailure(error);
  }
  if (!answer.ok) throw remoteFailure(remoteServiceMessage(answer.json) || REMOTE_TEXT.signIn, answer.status);
  const pairing = remoteRecord(answer.json);
  if (!pairing) throw remoteFailure(REMOTE_TEXT.interrupted, answer.status);
  return pairing;
}

async function pairRemote() {
  if (remoteInFlight !== null || remotePairing) return;
  remoteGen += 1;
  const gen = remoteGen;
  remoteInFlight = gen;
  const btn = $('pairRemoteBtn');
  if (btn) btn.disabled = true;
  try {
    const pairing = await remoteCreate();
    const origin = gen === remoteGen ? await remoteOrigin() : '';
    if (gen !== remoteGen) {
      remoteDiscard(pairing);
      return;
    }
    pairing.link = remotePhoneLink(origin, pairing);
    remoteShowControllerPage(origin);
    remotePairing = pairing;
    remoteAfter = 0;
    remoteLastStatus = null;
    const link = $('remotePairLink');
    if (link) link.value = pairing.link;
    const details = $('remotePairDetails');
    if (details) details.hidden = false;
    remoteTick(pairing, gen);
  } catch (error) {
    if (gen !== remoteGen) return;
    remoteSay(error.message);
    if (btn) btn.disabled = false;
  } finally {
    if (remoteInFlight === gen) remoteInFlight = null;
  }
}

// Ends the pairing here at once, before any network wait; then, unless the service already ended it
// (`serverEnded`: its message) or it expired, asks the service to end it too. Resolves when done.
async function endRemote(serverEnded) {
  const pairing = remotePairing;
  const wasBusy = !!pairing || remoteInFlight !== null;
  remoteGen += 1;
  const gen = remoteGen;
  clearTimeout(remoteTimer);
  remoteTimer = null;
  remotePairing = null;
  remoteInFlight = null;
  remoteAfter = 0;
  remoteLastStatus = null;
  const details = $('remotePairDetails');
  if (details) details.hidden = true;
  const link = $('remotePairLink');
  if (link) link.value = '';
  const btn = $('pairRemoteBtn');
  if (btn) btn.disabled = false;
  const message = typeof serverEnded === 'string' && serverEnded ? serverEnded : '';
  // With nothing paired and nothing on its way (a sign-out, say), the status line keeps what it said.
  if (message) remoteSay(message + REMOTE_TEXT.pairAgain);
  else if (wasBusy) remoteSay(REMOTE_TEXT.ended);
  if (message || !pairing || Date.now() > Number(pairing.expires)) return;
  try {
    await remoteRequest('DELETE', undefined, pairing);
  } catch (_) {
    if (gen === remoteGen) remoteSay(REMOTE_TEXT.cleanup);
  }
}
pageHooks.endRemote = endRemote;

async function copyRemoteLink() {
  const pairing = remotePairing;
  if (!pairing) return;
  const text = pairing.link;
  try {
    await navigator.clipboard.writeText(text);
    if (remotePairing === pairing) remoteSay(REMOTE_TEXT.copied);
  } catch (_) {
    if (remotePairing !== pairing) return;
    const link = $('remotePairLink');
    if (link && typeof link.select === 'function') {
      link.focus();
      link.select();
    }
    remoteSay(REMOTE_TEXT.selectLink);
  }
}

(function wirePhoneRemote() {
  const on = (id, fn) => {
    const el = $(id);
    if (el) el.addEventListener('click', () => fn());
  };
  on('pairRemoteBtn', pairRemote);
  on('copyRemoteLink', copyRemoteLink);
  on('endRemoteBtn', endRemote);
  remoteOrigin().then(remoteShowControllerPage, () => undefined);
})();
