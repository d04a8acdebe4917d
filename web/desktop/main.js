// The desktop layer (dist/desktop.js): the one module the build bundles into it. In an ordinary
// browser (no shell bridge) it does nothing and the page behaves exactly as on the web; in the shell
// each part starts in this order, so what an earlier part patches is patched for the later ones.
import { startCore } from './core.js';
import { startDurableStore } from './durable-store.js';
import { startApiProxy } from './api-proxy.js';
import { startShadowViewport } from './shadow-viewport.js';
import { startKeepAwake } from './keep-awake.js';
import { startDiagnostics } from './diagnostics.js';
import { startUserMedia } from './user-media.js';
import { startAudioContext } from './audio-context.js';
import { startSpeechWords } from './speech-words.js';
import { startUpdateNote } from './update-note.js';
import { startSave } from './save.js';
import { startCloseHold } from './close-hold.js';
import { startCamera } from './camera.js';
import { startMenu } from './menu.js';

if (typeof window !== 'undefined' && window.__SHELL_INTERNALS__) {
  startCore();
  startDurableStore();
  startApiProxy();
  startShadowViewport();
  startKeepAwake();
  startDiagnostics();
  startUserMedia();
  startAudioContext();
  startSpeechWords();
  startUpdateNote();
  startSave();
  startCloseHold();
  startCamera();
  startMenu();
}
