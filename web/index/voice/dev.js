// ---- Developer hook members of speech input (only with the developer flag kv_dev) ----

testHookAdd({
  // Starts voice tracking the way Listen does (the notice first, if it is not accepted yet).
  startVoice: () => startVoice(),
  // Stops the session the way the transport does.
  stopVoice: () => pageHooks.stopTransport(),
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
