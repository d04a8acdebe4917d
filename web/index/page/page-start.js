// Page start: the version badge and the note for web views without speech recognition.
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
    'Voice tracking needs a browser with built-in speech recognition, such as Chrome, Edge or Safari. Auto and Manual modes still work.';
  note.classList.add('bad');
}
