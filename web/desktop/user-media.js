// ---- Media access: the system is asked before the web view opens a microphone or a camera ----
// A kind the system refuses fails the request with "NotAllowedError" and a sentence saying where
// to turn access on; a failed question counts as no answer and the web view decides.
import { invoke } from './core.js';

const MEDIA_REFUSED = {
  audio: 'Microphone access is off for Scrollvane. Turn it on in System Settings › Privacy & Security › Microphone.',
  video: 'Camera access is off for Scrollvane. Turn it on in System Settings › Privacy & Security › Camera.',
};

function mediaKindsAsked(constraints) {
  const kinds = [];
  if (constraints && constraints.audio) kinds.push('audio');
  if (constraints && constraints.video) kinds.push('video');
  return kinds;
}

// The first kind the system refuses, or null.
async function refusedMediaKind(kinds) {
  for (const kind of kinds) {
    let answer;
    try {
      answer = await invoke('request_media_permission', { kind });
    } catch (_) {
      continue;
    }
    if (answer === false) return kind;
  }
  return null;
}

function mediaRefusal(kind) {
  const err = new Error(MEDIA_REFUSED[kind]);
  err.name = 'NotAllowedError';
  return err;
}

// What this part of the page does when the page starts.
export function startUserMedia() {
  (function wrapGetUserMedia() {
    const media = navigator.mediaDevices;
    if (!media || typeof media.getUserMedia !== 'function') return;
    const pageGetUserMedia = media.getUserMedia;
    media.getUserMedia = function getUserMedia(constraints) {
      const kinds = mediaKindsAsked(constraints);
      if (!kinds.length) return pageGetUserMedia.call(media, constraints);
      return refusedMediaKind(kinds).then((refused) => {
        if (refused) throw mediaRefusal(refused);
        return pageGetUserMedia.call(media, constraints);
      });
    };
  })();
}
