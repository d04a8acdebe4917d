// ---- Self-test answer and start-up wiring ----
import {
  camFeed, onCd, onClock, onDoc, onFrame, onGesture, onKey, onKeyUp, onScroll, onStyle,
  reportGeom, scriptText, scrollArea, sendMain, shell, wakeFrames,
} from './mirror.js';
import { onCamIce, onCamOff, onCamOffer } from './camera.js';
import { onPad } from './gamepad.js';

function selfTestPong(got) {
  const bodyStyle = getComputedStyle(document.body);
  const camStyle = getComputedStyle(camFeed);
  const stream = camFeed.srcObject;
  const track = stream && typeof stream.getVideoTracks === 'function' ? stream.getVideoTracks()[0] : null;
  sendMain('kv:selftest-pong', {
    got,
    scriptSpans: scriptText.querySelectorAll('.w').length,
    inner: window.innerWidth + 'x' + window.innerHeight,
    scrollHeight: scrollArea.scrollHeight,
    scrollTop: scrollArea.scrollTop,
    bodyBg: bodyStyle.backgroundColor,
    bodyClass: document.body.className,
    fontSize: getComputedStyle(scriptText).fontSize,
    camBg: camStyle.backgroundColor,
    camTransform: camStyle.transform,
    camDisplay: camStyle.display,
    camVideo: camFeed.videoWidth + 'x' + camFeed.videoHeight + ' paused=' + camFeed.paused,
    camTrack: track ? track.readyState + ' muted=' + track.muted : 'no-stream',
  });
}

const HANDLERS = {
  'kv:doc': onDoc,
  'kv:style': onStyle,
  'kv:frame': onFrame,
  'kv:cd': onCd,
  'kv:clock': onClock,
  'kv:cam-offer': onCamOffer,
  'kv:cam-ice': onCamIce,
  'kv:cam-off': onCamOff,
  'kv:selftest-ping': selfTestPong,
  'kv:pad': onPad,
  // The shell's notice that the window moved (a page hears only its resizes).
  'kv:overlay-moved': reportGeom,
};

function listenAll() {
  const pending = Object.keys(HANDLERS).map((name) => {
    try {
      return Promise.resolve(shell.event.listen(name, (e) => HANDLERS[name](e ? e.payload : undefined))).catch(() => {});
    } catch (_) {
      return Promise.resolve();
    }
  });
  return Promise.all(pending);
}

const passive = { passive: true };

// What this part of the page does when the page starts.
export function startBoot() {
  scrollArea.addEventListener('wheel', onGesture, passive);

  scrollArea.addEventListener('touchmove', onGesture, passive);

  scrollArea.addEventListener('pointerdown', onGesture, passive);

  scrollArea.addEventListener('scroll', onScroll, passive);

  document.addEventListener('keydown', onKey);

  document.addEventListener('keyup', onKeyUp);

  window.addEventListener('resize', reportGeom);

  reportGeom();

  wakeFrames();

  // Ask for the camera only once we listen, so the offer it brings cannot arrive unheard.
  listenAll().then(() => sendMain('kv:cam-need', {}));
}
