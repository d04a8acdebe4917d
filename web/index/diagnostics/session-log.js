// ---- Page session log and voice telemetry counters ----
// A rolling record of engine events with periodic snapshots, kept in storage across reloads so an
// unattended session can be read afterwards. It never leaves the machine: only the developer hook and
// the "Copy diagnostics" button read it.
import { micLabel } from '../page/elements.js';
import { store } from '../page/store.js';
import { dgLive, recognition, srStats, waNode } from '../voice/state.js';
import { running } from '../session/state.js';
import { testHookAdd } from '../dev/test-hook.js';

const DIAG_MAX = 400;
const DIAG_SAVE_MS = 500;
const DIAG_SNAPSHOT_MS = 30000;
const DIAG_REPORT_ENTRIES = 80;

let diagLog = loadDiagLog();
let diagSaveTimer = null;
let diagSnapshotTimer = null;

// The cloud engine's counters; the engine puts a fresh record here at each of its starts.
export let proStats = null;
export function setProStats(value) {
  proStats = value;
}

// Latency probes, only with ?lat=1. The cloud engine fills the send, frame and message lists and the
// motion engine the delays to the next viewport move; a test harness reads them.
export const latStats = {
  on: latencyProbeRequested(),
  frameMs: 0,
  t0: 0,
  sentMs: 0,
  maxBuffered: 0,
  backpressureDrops: 0,
  lastFrameAt: 0,
  sendWait: [],
  frameGaps: [],
  msgs: [],
  workerLags: [],
  moves: [],
  rotations: [],
  arm: null,
};

function latencyProbeRequested() {
  try {
    return new URLSearchParams(location.search).get('lat') === '1';
  } catch (_) {
    return false;
  }
}

function loadDiagLog() {
  const stored = store.get('kv_diag_log', []);
  return Array.isArray(stored) ? stored : [];
}

// A failed save (storage full) is ignored: the ring stays in memory and the next save tries again.
function saveDiagLog() {
  clearTimeout(diagSaveTimer);
  diagSaveTimer = null;
  store.set('kv_diag_log', diagLog);
}

// Engine events come many times a second: the save waits for 500 ms of quiet.
export function diagEvent(kind, detail) {
  const entry = { t: Date.now(), kind: String(kind) };
  if (detail !== undefined) entry.d = detail;
  diagLog.push(entry);
  if (diagLog.length > DIAG_MAX) diagLog.splice(0, diagLog.length - DIAG_MAX);
  clearTimeout(diagSaveTimer);
  diagSaveTimer = setTimeout(saveDiagLog, DIAG_SAVE_MS);
}

// The engines' counters and flags (speech input state).
function basicStats() {
  return srStats || null;
}

function cloudGraphState() {
  return { graph: waNode !== null && waNode !== undefined, live: !!dgLive };
}

function micLabelText() {
  return micLabel ? micLabel.textContent || '' : '';
}

function sessionEngineKind() {
  const cloud = cloudGraphState();
  if (!cloud.graph) return 'basic';
  return cloud.live ? 'pro' : 'other';
}

function diagSnapshot() {
  const sr = basicStats();
  const pro = proStats;
  diagEvent('snapshot', {
    label: micLabelText(),
    sr: sr ? { r: sr.results, e: sr.ends, rs: sr.restarts, wd: sr.watchdogFired, nr: sr.networkRun } : null,
    pro: pro
      ? {
          e: pro.engine,
          c: (pro.closes || []).length,
          ra: pro.reconnectAttempts,
          rr: pro.relayReconnecting,
          d: (pro.denied || []).length,
        }
      : null,
  });
}

function onDiagSessionStart() {
  diagEvent('session-start', sessionEngineKind());
  clearInterval(diagSnapshotTimer);
  diagSnapshotTimer = setInterval(diagSnapshot, DIAG_SNAPSHOT_MS);
}

function onDiagSessionEnd() {
  clearInterval(diagSnapshotTimer);
  diagSnapshotTimer = null;
  diagEvent('session-end', micLabelText());
  saveDiagLog();
}

if (typeof window !== 'undefined') {
  window.addEventListener('kv-session-start', onDiagSessionStart);
  window.addEventListener('kv-session-end', onDiagSessionEnd);
}

// ---- The report for people (developer hook, "Copy diagnostics") ----

function diagAge(at, now) {
  return Math.floor((now - at) / 1000) + 's';
}

function diagClock(at) {
  try {
    return new Date(at).toISOString().slice(11, 19);
  } catch (_) {
    return '--:--:--';
  }
}

function diagItems(pairs) {
  return pairs.map(([label, value]) => ' · ' + label + ' ' + value).join('');
}

function diagDetailText(detail) {
  if (typeof detail === 'string') return detail;
  try {
    return JSON.stringify(detail);
  } catch (_) {
    return String(detail);
  }
}

function reportEngineName() {
  const cloud = cloudGraphState();
  if (cloud.graph) return cloud.live ? 'orvalyn-pro' : 'other';
  return recognition ? 'basic' : 'none';
}

function basicReportLine(sr, now) {
  const items = [
    ['results', sr.results],
    ['ends', sr.ends],
    ['auto-restarts', sr.autoRestarts],
    ['forced restarts', sr.restarts + (sr.lastRestart ? ' (last: ' + sr.lastRestart + ')' : '')],
    ['watchdog', sr.watchdogFired],
    ['on-air-while-dead', sr.onAirWhileDead],
    ['dead', sr.dead ? diagClock(sr.dead) : 'no'],
    ['errors', diagDetailText(sr.errors || {})],
  ];
  if (sr.unknown && sr.unknown.length) items.push(['unknown', sr.unknown.join(',')]);
  return 'BASIC: up ' + diagAge(sr.startedAt, now) + diagItems(items);
}

function proReportLines(pro, now) {
  const closes = pro.closes || [];
  const denied = pro.denied || [];
  const items = [
    ['opens', pro.opens],
    ['closes', closes.length],
    ['rotations', pro.rotations],
    ['relay-reconnecting', pro.relayReconnecting],
    ['relay-reconnected', pro.relayReconnected],
    ['reconnect attempts', pro.reconnectAttempts],
    ['reconnected', pro.reconnected],
    ['denied', denied.length],
    ['transcripts', pro.results],
    ['confirmed updates', pro.confirmedUpdates],
    ['held updates', pro.heldUpdates],
    ['corrected retries', pro.correctedRetries],
    ['last transcript', pro.lastResultAt ? diagAge(pro.lastResultAt, now) : 'none'],
    ['last progress', pro.lastProgressAt ? diagAge(pro.lastProgressAt, now) : 'none'],
  ];
  const lines = ['PRO (' + (pro.engine || 'deepgram') + '): up ' + diagAge(pro.startedAt, now) + diagItems(items)];
  for (const c of closes.slice(-12)) {
    lines.push(
      '  close ' + diagClock(c.at) + ' code ' + c.code + (c.reason ? ' "' + c.reason + '"' : '') +
        (c.clean ? ' clean' : '') + (c.live ? ' LIVE' : ' (stopped/rotated)'),
    );
  }
  for (const d of denied.slice(-5)) lines.push('  denied ' + diagClock(d.at) + ' code ' + d.code + ' "' + d.reason + '"');
  return lines;
}

export function diagReport() {
  const now = Date.now();
  const version = (typeof window !== 'undefined' && window.KV_VERSION) || '?';
  const lines = [
    'Scrollvane ' + version + ' diagnostics · ' + new Date(now).toISOString(),
    'engine ' + reportEngineName() + ' · running ' + !!running + ' · label "' + micLabelText() + '"',
  ];
  const sr = basicStats();
  if (sr) lines.push(basicReportLine(sr, now));
  if (proStats) lines.push(...proReportLines(proStats, now));
  lines.push('LOG (last ' + DIAG_REPORT_ENTRIES + ' of ' + diagLog.length + '):');
  for (const e of diagLog.slice(-DIAG_REPORT_ENTRIES)) {
    lines.push('  ' + diagClock(e.t) + ' ' + e.kind + ('d' in e ? ' ' + diagDetailText(e.d) : ''));
  }
  return lines.join('\n');
}

if (typeof testHookAdd === 'function') {
  testHookAdd({
    log: () => diagLog,
    clearLog() {
      diagLog = [];
      saveDiagLog();
    },
    report: () => diagReport(),
    srStats: () => basicStats(),
    proStats: () => proStats,
    latStats: () => latStats,
  });
}
