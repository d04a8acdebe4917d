// The local speech recogniser listens for the words of the open script. At each start it asks for
// them: the preview's word spans in reading order, stage directions (`paren`) left out. The page
// script stays as it is; this is the only place that knows the recogniser wants a vocabulary.
function previewSpokenWords() {
  const preview = document.getElementById('previewText');
  if (!preview) return [];
  const words = [];
  for (const span of preview.querySelectorAll('span.w:not(.paren)')) {
    const text = span.textContent.trim();
    if (text) words.push(text);
  }
  return words;
}

// What this part of the page does when the page starts.
export function startSpeechWords() {
  if (window.__SHELL_SPEECH__) window.__SHELL_SPEECH__.setWordSource(previewSpokenWords);
}
