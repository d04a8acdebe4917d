// ---- Basic engine: the recogniser on this computer, its results as heard words ----
// Shown as "Basic (on this computer)" (BASIC_ENGINE_NAME). The recogniser reads the system default microphone itself; the page
// only needs an open microphone (permission) before it starts. Its results become heard words for
// the matcher without ever replaying one; the engine survives the recogniser's habit of ending
// itself, and detects the ways it dies: a run of network errors, a run of failed runs, and a
// recogniser that goes quiet without ending.
import { $, micState, SR } from '../page/elements.js';
import { norm } from '../words/normalise.js';
import { heardBuf } from '../matcher/matcher.js';
import { advanceWith, followerFinishAtPause } from '../matcher/advance.js';
import {
  followerTakeBack, restoreRejectedFollowerEvidence, snapshotFollowerEvidence,
} from '../matcher/follower-evidence.js';
import {
  finalCount, interimEmitted, lastTentative, recognition, setFinalCount, setInterimEmitted,
  setLastTentative, setRecognition, setSrStats, srStats, waNode,
} from './state.js';
import { acquireSharedMic, micLabelNow, micOpen, setMicLabel, showMicFailure, voiceNote } from './mic.js';
import { setEngineBadge, voiceGen, voiceNoticeAcked, voiceNoticeRefused } from './engine-choice.js';
import {
  activeMs, mode, running, setActiveMs, setRunning, setStartedAt, startedAt,
} from '../session/state.js';
import { diagEvent } from '../diagnostics/session-log.js';
import { stopTransport } from '../session/transport.js';

const SR_RESTART_MS = 250; // pause before a restart after an end
const SR_WATCHDOG_MS = 2000; // watchdog period
const SR_QUIET_MS = 25000; // no result and no end for longer than this: the recogniser is stuck
const SR_NETWORK_DEAD = 6; // network errors in a row that make the engine offline
const SR_FAILED_RUNS_DEAD = 6; // runs in a row that failed with an error and had no result
const SR_UNKNOWN_KEPT = 20; // unknown error codes kept for the diagnostics
const SR_CODE_MAX = 40; // longest error code kept, in characters
const SR_REFUSED_TEXT =
  'Voice tracking stopped: the speech recogniser on this computer is not available to this window. Use Auto or Manual mode.';
const SR_START_FAILED_TEXT = 'Basic voice recognition could not start. Press Listen again, or use Auto or Manual mode.';
const SR_OFFLINE_TEXT =
  'Basic voice recognition stopped: the speech recogniser on this computer keeps failing. Check that your microphone is connected, then press Listen again, or switch Engine to Orvalyn Pro in Settings.';

// The watchdog's interval handle, or 0.
let srWatchdog = 0;

function srNewStats(now) {
  return {
    startedAt: now,
    results: 0,
    ends: 0,
    autoRestarts: 0,
    restarts: 0,
    audioStarts: 0,
    networkRun: 0,
    failedRun: 0,
    errors: Object.create(null),
    unknown: [],
    lastResultAt: now,
    lastEndAt: now,
    lastRestartAt: now,
    lastRestart: '',
    lastError: '',
    watchdogFired: 0,
    onAirWhileDead: 0,
    dead: 0,
  };
}

// What the intake has delivered of the current run: the normalised word at each place of the run's
// word list (final words, then interim ones), the place up to which the reader has taken them, and
// the checkpoint of the current utterance: the matcher's evidence before the words from `boundary`
// on were delivered (taken at the utterance's first delivery and again after every move).
let srHeard = [];
let srAccepted = 0;
let srCheckpoint = null;

function srResetIntake() {
  setFinalCount(0);
  setInterimEmitted(0);
  setLastTentative(null);
  srHeard = [];
  srAccepted = 0;
  srCheckpoint = null;
}

export function setGoLabel(text) {
  const go = $('goBtn');
  if (go) go.textContent = text;
}

export function announce(name) {
  try {
    window.dispatchEvent(new Event(name));
  } catch (_) {
    /* no listeners can be told */
  }
}

// The words of each result's first alternative, in order: final ones and interim ones.
function srWordsOf(results) {
  const finals = [];
  const interims = [];
  const count = results ? results.length : 0;
  for (let i = 0; i < count; i++) {
    const result = results[i];
    const alt = result && result[0];
    const list = String((alt && alt.transcript) || '').split(/\s+/).filter(Boolean);
    (result && result.isFinal ? finals : interims).push(...list);
  }
  return { finals, interims };
}

// The counters after a result event that revised nothing delivered: the words of final results
// beyond `finalCount` that its interims already delivered are not delivered again. Totals of words
// are compared, never result slots: a recogniser may merge or reshape its slots when interim results
// become final. Answers whether the last interim word was revised in place.
function srCount(finals, interims) {
  if (finals.length > finalCount) {
    setInterimEmitted(Math.max(0, interimEmitted - (finals.length - finalCount)));
    setFinalCount(finals.length);
    setLastTentative(null);
  }
  const last = interims.length ? interims[interims.length - 1] : '';
  if (interims.length > interimEmitted) {
    setInterimEmitted(interims.length);
    setLastTentative(norm(last) || null);
  } else if (interims.length < interimEmitted) {
    // Re-segmented: nothing is replayed; new words count from the new total.
    setInterimEmitted(interims.length);
    setLastTentative(null);
  } else if (interims.length > 0 && lastTentative !== null) {
    const revised = norm(last);
    if (revised && revised !== lastTentative) {
      setLastTentative(revised);
      return true;
    }
  }
  return false;
}

// How many leading words of the run's word list are the words delivered at those places.
function srSamePrefix(heard, span) {
  let c = 0;
  while (c < span && norm(heard[c]) === srHeard[c]) c++;
  return c;
}

// The place from which a revision of delivered words is delivered again. While the reader has not
// moved since the utterance's checkpoint, the matcher's evidence goes back to it and everything
// delivered since is offered again as the recogniser now has it; otherwise the words from the first
// revised one on are delivered, never words the reader has already taken.
function srRevisionFrom(changedAt) {
  if (srCheckpoint && restoreRejectedFollowerEvidence(srCheckpoint.snap)) return srCheckpoint.boundary;
  return Math.max(changedAt, srAccepted);
}

// Hands the words from place `from` of the run to the matcher, with the utterance's checkpoint taken
// first; after a move the checkpoint is taken again, at the place up to which the reader took them.
function srDeliver(heard, from) {
  const tokens = [];
  const places = [];
  for (let i = from; i < heard.length; i++) {
    const t = norm(heard[i]);
    if (!t) continue;
    tokens.push(t);
    places.push(i);
  }
  if (!tokens.length) return;
  if (!srCheckpoint) srCheckpoint = { snap: snapshotFollowerEvidence(), boundary: from };
  const moved = advanceWith(tokens, false);
  if (!moved) return;
  const taken = Math.min(tokens.length, Math.max(0, moved.accepted | 0));
  srAccepted = taken ? places[taken - 1] + 1 : Math.max(srAccepted, from);
  srCheckpoint = { snap: snapshotFollowerEvidence(), boundary: srAccepted };
}

// One result event: the words not delivered before go to the matcher, and so does a revision. A
// final result (or a later interim one) whose words differ from what was delivered at the same
// places is what the recogniser finally heard: it is delivered, so that the matcher never keeps a
// word the recogniser took back in place of the words it meant. A lone revised last interim word is
// delivered in addition.
function srIntake(results) {
  const { finals, interims } = srWordsOf(results);
  const heard = finals.concat(interims);
  const frontier = finalCount + interimEmitted;
  srAccepted = Math.min(srAccepted, frontier);
  const span = Math.min(heard.length, frontier);
  const same = srSamePrefix(heard, span);
  const ended = finals.length > finalCount;
  const lastOnly = same === span - 1 && span === heard.length && span === frontier && !ended &&
    interims.length > 0 && interims.length === interimEmitted && lastTentative !== null;
  if (same < span && !lastOnly) {
    const from = srRevisionFrom(same);
    setFinalCount(finals.length);
    setInterimEmitted(interims.length);
    setLastTentative(interims.length ? norm(interims[interims.length - 1]) || null : null);
    srHeard = heard.map(norm);
    srDeliver(heard, from);
  } else {
    const revisedLast = srCount(finals, interims);
    // Words the recogniser took back (its list got shorter than what was delivered) leave the
    // matcher's evidence; a last word heard again as another stays, and the new one follows it.
    if (heard.length < frontier) followerTakeBack(srHeard.slice(heard.length, frontier));
    const kept = srHeard.slice(heard.length, finalCount + interimEmitted);
    srHeard = heard.map(norm).concat(kept);
    srDeliver(heard, revisedLast ? heard.length - 1 : frontier);
  }
  // A final result ends the utterance, and its checkpoint with it; the reader may finish on it.
  if (!ended) return;
  srCheckpoint = null;
  const untaken = finals.slice(Math.min(srAccepted, finals.length)).map(norm).filter(Boolean);
  if (followerFinishAtPause(untaken)) srAccepted = finals.length;
}

// One recogniser instance and what belongs to its session: the generation of its start, its status
// message, whether a forced restart is under way, and how its current run went.
function srOwned(run) {
  return recognition === run.rec && (run.gen === null || run.gen === voiceGen);
}

function srLive(run) {
  return srOwned(run) && running && mode === 'voice' && !waNode;
}

function srOnResult(run, event) {
  if (!srLive(run)) return;
  const stats = srStats;
  stats.results += 1;
  stats.lastResultAt = Date.now();
  stats.networkRun = 0;
  stats.failedRun = 0;
  run.heard = true;
  setMicLabel('on air');
  srIntake(event && event.results);
}

function srKeepUnknown(stats, code) {
  stats.unknown.push(code);
  if (stats.unknown.length > SR_UNKNOWN_KEPT) stats.unknown.splice(0, stats.unknown.length - SR_UNKNOWN_KEPT);
}

function srOnError(run, event) {
  if (!srLive(run)) return;
  const stats = srStats;
  const code = String((event && event.error) || 'unknown').slice(0, SR_CODE_MAX);
  stats.errors[code] = (stats.errors[code] || 0) + 1;
  stats.lastError = code;
  diagEvent('sr-error', code);
  if (code === 'not-allowed' || code === 'service-not-allowed') {
    // The recogniser refused this window (the shell's permission table), not the microphone.
    stopTransport();
    setMicLabel('voice unavailable');
    voiceNote(SR_REFUSED_TEXT, true);
    return;
  }
  if (code === 'network') {
    stats.networkRun += 1;
    setMicLabel(stats.networkRun > 2 ? 'speech engine offline — retrying…' : 'reconnecting…');
    return;
  }
  if (code === 'no-speech' || code === 'aborted') return;
  // "audio-capture" and codes outside the recoverable set: the run failed.
  run.failed = true;
  if (code !== 'audio-capture') srKeepUnknown(stats, code);
}

function srGoOffline(stats) {
  stats.dead = Date.now();
  diagEvent('sr-dead', { networkRun: stats.networkRun, failedRun: stats.failedRun, lastError: stats.lastError });
  stopTransport();
  setMicLabel('speech engine offline');
  voiceNote(SR_OFFLINE_TEXT, true);
}

function srOnEnd(run) {
  if (!srLive(run)) return;
  const stats = srStats;
  stats.lastEndAt = Date.now();
  stats.ends += 1;
  if (run.failed && !run.heard) stats.failedRun += 1;
  run.failed = false;
  run.heard = false;
  if (stats.networkRun >= SR_NETWORK_DEAD || stats.failedRun >= SR_FAILED_RUNS_DEAD) {
    srGoOffline(stats);
    return;
  }
  srResetIntake();
  // A forced restart starts the recogniser itself.
  if (run.forced) return;
  stats.autoRestarts += 1;
  diagEvent('sr-auto-restart', stats.lastError || '');
  setTimeout(() => {
    if (!srLive(run)) return;
    try {
      run.rec.start();
    } catch (_) {
      srForceRestart(run, 'start-threw');
    }
  }, SR_RESTART_MS);
}

// Aborts and restarts the recogniser. The flag keeps the abort's own end event from scheduling a
// second start, whose failure would force yet another restart every 250 ms.
function srForceRestart(run, reason) {
  if (!srLive(run)) return;
  const stats = srStats;
  stats.restarts += 1;
  stats.lastRestart = reason;
  stats.lastRestartAt = Date.now();
  diagEvent('sr-restart', reason);
  srResetIntake();
  run.forced = true;
  try {
    run.rec.abort();
  } catch (_) {
    /* aborted already */
  }
  setTimeout(() => {
    run.forced = false;
    if (!srLive(run)) return;
    try {
      run.rec.start();
    } catch (_) {
      srReplaceWedged(run);
    }
  }, SR_RESTART_MS);
}

// The instance claims to be started and is wedged: a new start with a new instance replaces it,
// and the session's clock keeps the time already read.
function srReplaceWedged(run) {
  run.rec.onend = null;
  try {
    run.rec.stop();
  } catch (_) {
    /* wedged anyway */
  }
  setRecognition(null);
  if (startedAt) setActiveMs(activeMs + (Date.now() - startedAt));
  setRunning(false);
  startListening();
}

// Every 2 s: a recogniser that has gone quiet without ending (no result, no end, no restart for
// over 25 s) is restarted. A quiet reader produces no-speech ends every few seconds, so silence
// alone never gets here.
function srWatchdogTick(run, handle) {
  if (!srLive(run)) {
    clearInterval(handle);
    if (srWatchdog === handle) srWatchdog = 0;
    return;
  }
  const stats = srStats;
  const quietForMs = Date.now() - Math.max(stats.lastResultAt, stats.lastEndAt, stats.lastRestartAt);
  if (quietForMs <= SR_QUIET_MS) return;
  const label = micLabelNow();
  stats.watchdogFired += 1;
  if (label === 'on air') stats.onAirWhileDead += 1;
  diagEvent('sr-watchdog', { quietForMs, label });
  setMicLabel('reconnecting…');
  srForceRestart(run, 'watchdog');
}

function srAttach(run) {
  const rec = run.rec;
  rec.onstart = () => {
    if (srOwned(run)) voiceNote(run.status, false);
  };
  rec.onaudiostart = () => {
    if (srLive(run)) srStats.audioStarts += 1;
  };
  rec.onresult = (e) => srOnResult(run, e);
  rec.onerror = (e) => srOnError(run, e);
  rec.onend = () => srOnEnd(run);
}

function srDetach(rec) {
  rec.onstart = null;
  rec.onaudiostart = null;
  rec.onresult = null;
  rec.onerror = null;
  rec.onend = null;
}

// Starts a Basic voice session; `statusMessage` shows in the status line once the recogniser runs,
// `gen` is the voice-start generation that owns it (none: owned while it is the recogniser).
export async function startListening(statusMessage = '', gen = null) {
  if (!SR || running) return;
  if (!voiceNoticeAcked()) {
    voiceNoticeRefused();
    return;
  }
  const current = () => gen === null || gen === undefined || gen === voiceGen;
  if (!current()) return;
  if (!micOpen()) {
    try {
      await acquireSharedMic();
    } catch (err) {
      if (!current()) return;
      showMicFailure(err);
      setGoLabel('Listen');
      return;
    }
    if (!current() || running) return;
  }

  const rec = new SR();
  rec.continuous = true;
  rec.interimResults = true;
  rec.lang = 'en-US';
  rec.maxAlternatives = 1;
  setRecognition(rec);
  const run = { rec, gen: gen === undefined ? null : gen, status: statusMessage, forced: false, failed: false, heard: false };
  srAttach(run);

  clearInterval(srWatchdog);
  setSrStats(srNewStats(Date.now()));
  diagEvent('sr-start');
  const handle = setInterval(() => srWatchdogTick(run, handle), SR_WATCHDOG_MS);
  srWatchdog = handle;
  srResetIntake();
  heardBuf.length = 0;

  try {
    rec.start();
  } catch (_) {
    srDetach(rec);
    clearInterval(handle);
    srWatchdog = 0;
    setRecognition(null);
    setRunning(false);
    setMicLabel('voice unavailable');
    voiceNote(SR_START_FAILED_TEXT, true);
    setGoLabel('Listen');
    return;
  }

  voiceNote(statusMessage, false);
  setRunning(true);
  setStartedAt(Date.now());
  announce('kv-session-start');
  if (micState) micState.classList.add('listening');
  setMicLabel('on air');
  setEngineBadge('browser');
  setGoLabel('Pause');
}

// Stops the Basic engine at once (the transport's stop).
export function stopRecognition() {
  clearInterval(srWatchdog);
  srWatchdog = 0;
  const rec = recognition;
  setRecognition(null);
  if (!rec) return;
  srDetach(rec);
  try {
    rec.abort();
  } catch (_) {
    /* ended already */
  }
}
