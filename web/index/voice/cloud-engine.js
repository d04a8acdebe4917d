// ---- Cloud engine "Orvalyn Pro": not in this version ----
// The start says so and gives up, so the engine choice falls back to Basic (or stops, as the user
// chose); the stop is the engine's stop without a connection: the session's end is announced and
// the capture graph taken down.

// Resolves false: the cloud engine could not start (its reason is in the status line).
function startDeepgram(_gen) {
  voiceNote('Orvalyn Pro is not available in this version.', true);
  return Promise.resolve(false);
}

// Ends the cloud engine; safe at any time. Every stop of the transport passes here, so the end of
// a session is announced also when nothing was running.
function stopWhisper() {
  dgLive = false;
  announce('kv-session-end');
  stopAudioCapture();
}
