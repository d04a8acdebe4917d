// ---- Recording state ----
// The camera, the take and its parts. All of it lives on the page's event loop; the counters make a
// late answer of an older request drop itself.

// Generation of the record studio's open request: a newer request makes an older one stale.
let recordStudioRequest = 0;

// The camera: its live stream, the start and device-list counters, the permission probe.
let camStream = null;
let cameraRequest = 0;
let cameraProbe = null;
let cameraListRequest = 0;

// The take: "idle", "starting", "recording" or "saving"; its failure text (empty: none).
let recPhase = 'idle';
let recFailure = '';
let recStart = 0;
let recTimer = null;
let recRequest = 0;
// The recorder of the part now recording, and that part's in-memory chunks.
let mediaRec = null;
let recChunks = [];
// What the recorder consumes: the camera's video and clones of the microphone's audio.
let recMixed = null;
let recOwnMic = null;
let recTrackCleanup = [];
// File names: base, extension, the part's number and whether the take has rotated.
let recBase = 'scrollvane';
let recExt = 'webm';
let recType = '';
let recPart = 1;
let recMulti = false;
// Sinks and rotation.
let recSink = null;
let recBytes = 0;
let recWarned = false;
let recRotating = false;
let recRotationWork = null;
let recParts = new Set();
let recStopWork = null;
let recCurrentPart = null;
// The file a take to a file writes to (its bytes stay there when the take fails).
let recFilePath = '';

const REC_TIMESLICE_MS = 1000;
const REC_BITRATE = 6000000;
const CAMERA_WATCHDOG_MS = 8000;
const CAMERA_RETRY_MS = 500;
const CAMERA_RELEASE_MS = 400;
const REC_TYPES = [
  'video/mp4;codecs=avc1,mp4a.40.2',
  'video/mp4',
  'video/webm;codecs=vp9,opus',
  'video/webm;codecs=vp8,opus',
  'video/webm',
];
const TAKE_INCOMPLETE_SUFFIX = ' Any available data remains in Recordings.';

// The storage limits in bytes; `KV_REC_CAP` (a window value) replaces all three.
function recLimits() {
  const cap = Number(window.KV_REC_CAP);
  if (Number.isFinite(cap) && cap > 0) return { libraryPart: cap, softWarn: 0.6 * cap, hardCap: cap };
  return { libraryPart: 128 * MIB, softWarn: 700 * MIB, hardCap: 1400 * MIB };
}

// The text of a failure: a plain text as it is (a native rejection), else its message.
function failureText(e) {
  if (typeof e === 'string') return e;
  if (e && typeof e.message === 'string') return e.message;
  return String(e);
}

function mibText(bytes, decimals) {
  return (bytes / MIB).toFixed(decimals);
}
