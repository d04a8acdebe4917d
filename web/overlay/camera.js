// ---- Camera picture: the answering side of the loopback connection from the workspace ----
// The workspace's camera reaches this window over a peer connection inside the machine; the picture
// stays hidden until its frames play, so a lost offer never leaves a black box over the script.
import { applyBodyClasses, camFeed, camPCr, invokeQuiet, sendMain, setCamPCr, setNoCamOn } from './mirror.js';

const STATS_AFTER_MS = [4000, 12000];

function camDiag(fields) {
  invokeQuiet('diag_event', { event: 'overlay.cam', fields }).catch(() => {});
}

function errorName(e) {
  return (e && e.name) || 'Error';
}

function closeCamConnection() {
  if (!camPCr) return;
  try {
    camPCr.close();
  } catch (_) {
    /* already closed */
  }
  setCamPCr(null);
}

function hidePicture() {
  setNoCamOn(true);
  applyBodyClasses();
}

function reportCamStats(pc) {
  if (pc !== camPCr) return;
  pc.getStats().then(
    (report) => {
      report.forEach((s) => {
        if (s.type !== 'inbound-rtp' || (s.kind || s.mediaType) !== 'video') return;
        camDiag({
          phase: 'stats',
          count: s.framesDecoded || 0,
          recv: s.framesReceived || 0,
          kb: Math.round((s.bytesReceived || 0) / 1024),
          width: s.frameWidth || 0,
          height: s.frameHeight || 0,
        });
      });
    },
    () => {},
  );
}

export async function onCamOffer(p) {
  closeCamConnection();
  hidePicture();
  const pc = new RTCPeerConnection();
  setCamPCr(pc);
  pc.ontrack = (e) => {
    if (pc !== camPCr) return;
    camFeed.srcObject = (e.streams && e.streams[0]) || new MediaStream([e.track]);
    const playing = camFeed.play();
    if (playing && typeof playing.catch === 'function') playing.catch(() => {});
  };
  pc.onicecandidate = (e) => {
    if (pc !== camPCr) return;
    if (!e.candidate) {
      camDiag({ phase: 'candidates-done' });
      return;
    }
    camDiag({ phase: 'candidate', candidate: e.candidate.type || null, protocol: e.candidate.protocol || null });
    sendMain('kv:cam-ice-back', e.candidate.toJSON());
  };
  pc.oniceconnectionstatechange = () => camDiag({ phase: 'ice', state: pc.iceConnectionState });
  pc.onconnectionstatechange = () => camDiag({ phase: 'connection', state: pc.connectionState });
  for (const ms of STATS_AFTER_MS) setTimeout(() => reportCamStats(pc), ms);
  try {
    const offer = p || {};
    await pc.setRemoteDescription({ type: offer.type, sdp: offer.sdp });
    const answer = await pc.createAnswer();
    await pc.setLocalDescription(answer);
    if (pc !== camPCr) return;
    sendMain('kv:cam-answer', { type: pc.localDescription.type, sdp: pc.localDescription.sdp });
    camDiag({ phase: 'answer-sent' });
  } catch (e) {
    camDiag({ phase: 'answer-failed', errorName: errorName(e) });
  }
}

export function onCamIce(p) {
  if (!camPCr || !p) return;
  camPCr.addIceCandidate(p).catch(() => {});
}

export function onCamOff() {
  closeCamConnection();
  camFeed.srcObject = null;
  hidePicture();
}

// What this part of the page does when the page starts.
export function startCamera() {
  camFeed.addEventListener('playing', () => {
    setNoCamOn(false);
    applyBodyClasses();
    camDiag({ phase: 'playing', width: camFeed.videoWidth, height: camFeed.videoHeight });
  });
}
