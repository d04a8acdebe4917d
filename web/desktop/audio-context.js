// ---- Audio contexts that start: a context built several awaits after the user's click may start
// suspended and would then never deliver audio, so every new context that is suspended is resumed
// at once. Each construction and each resume is reported to the native diagnostics log.
import { diag } from './diagnostics.js';

function resumeNewContext(ctx) {
  let pending;
  try {
    pending = Promise.resolve(ctx.resume());
  } catch (e) {
    pending = Promise.reject(e);
  }
  pending.then(
    () => diag('audio.resume', { ok: true, state: ctx.state }),
    (e) => diag('audio.resume', { ok: false, errorName: (e && e.name) || 'Error' }),
  );
}

// What this part of the page does when the page starts.
export function startAudioContext() {
  (function wrapAudioContext() {
    const PageAudioContext = window.AudioContext || window.webkitAudioContext;
    if (typeof PageAudioContext !== 'function') return;
    const ResumingAudioContext = function AudioContext(options) {
      const ctx = options === undefined ? new PageAudioContext() : new PageAudioContext(options);
      diag('audio.context', { state: ctx.state, rate: ctx.sampleRate });
      if (ctx.state === 'suspended') resumeNewContext(ctx);
      return ctx;
    };
    // Instance checks keep working: the wrapper shares the real constructor's prototype.
    ResumingAudioContext.prototype = PageAudioContext.prototype;
    window.AudioContext = ResumingAudioContext;
    window.webkitAudioContext = ResumingAudioContext;
  })();
}
