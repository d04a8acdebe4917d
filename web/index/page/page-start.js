// Page start: the version badge and the note for when the speech recogniser could not load.
import { $, note, SR } from './elements.js';
import { basicUnavailableText } from '../voice/engine-choice.js';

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

// The shell brings the recogniser only when its speech model is installed: without the model there
// is none, whatever the microphones (the sentence is the speech input's, a function it exports).
if (!SR && note) {
  note.textContent = basicUnavailableText() + ' Auto and Manual modes still work.';
  note.classList.add('bad');
}
