// The desktop layer (dist/desktop.js): the one module the build bundles into it.
import './core.js';
import './durable-store.js';
import './api-proxy.js';
import './shadow-viewport.js';
import './keep-awake.js';
import './diagnostics.js';
import './user-media.js';
import './audio-context.js';
import './speech-words.js';
import './update-note.js';
import './save.js';
import './close-hold.js';
import './camera.js';
import './menu.js';
