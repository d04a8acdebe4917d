// ---- Developer hook members of speech input (only with the developer flag kv_dev) ----
import { dgLive } from './state.js';
import { startVoice } from './engine-choice.js';
import {
  buildContextVocab, buildVocab, buildVocabFromText, mergeKeyterms, rareTermsFromText,
} from './cloud-keyterms.js';
import { waSocket } from './cloud-engine.js';
import {
  dgReconnecting, dgSidecars, dgUnadmittedTries, ktAnchorIdx, ktRefreshOff,
} from './cloud-resilience.js';
import { testHookAdd } from '../dev/test-hook.js';
import { stopTransport } from '../session/transport.js';

testHookAdd({
  // Starts voice tracking the way Listen does (the notice first, if it is not accepted yet).
  startVoice: () => startVoice(),
  // Stops the session the way the transport does.
  stopVoice: () => stopTransport(),
  // The keyterms of the whole script, of the reading position, and of a given text.
  vocab: () => buildVocab(),
  contextVocab: () => buildContextVocab(),
  // The cloud engine's connection state.
  cloud: () => ({
    live: dgLive,
    socket: waSocket ? waSocket.readyState : null,
    sidecars: dgSidecars.size,
    attempts: dgUnadmittedTries,
    reconnecting: dgReconnecting,
    anchor: ktAnchorIdx,
    refreshOff: ktRefreshOff,
  }),
  vocabOf: (text) => mergeKeyterms(buildVocabFromText(String(text || '')), rareTermsFromText(String(text || ''))),
});
