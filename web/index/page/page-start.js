// Page start: the version badge and the note for when the speech recogniser could not load.
function fillVersionBadge() {
  const badge = $('verBadge');
  if (!badge) return;
  const version = window.KV_VERSION;
  const channel = window.KV_CHANNEL;
  if (!version) {
    badge.textContent = 'version unknown';
    badge.title = 'The version script did not load.';
    return;
  }
  badge.textContent = channel ? version + ' · ' + channel : String(version);
  badge.title = 'Scrollvane ' + version + (channel ? ' (' + channel + ')' : '');
}
fillVersionBadge();

if (!SR && note) {
  note.textContent =
    'Voice tracking is unavailable: the speech recogniser on this computer could not start (no speech model or no microphone found). Auto and Manual modes still work.';
  note.classList.add('bad');
}
