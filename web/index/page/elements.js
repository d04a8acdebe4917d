// Element lookup and the status elements that many blocks write.
export const $ = (id) => document.getElementById(id);
export const note = $('note');
export const micLabel = $('micLabel');
export const micState = $('micState');

// The status line takes room at the bottom of the window only while it says something: the body's
// class `has-note` gives the layout its height.
if (note) {
  const fitNote = () => document.body.classList.toggle('has-note', note.textContent !== '');
  new MutationObserver(fitNote).observe(note, { childList: true, characterData: true, subtree: true });
  fitNote();
}

// The web view's speech recogniser, when it has one.
export const SR = window.SpeechRecognition || window.webkitSpeechRecognition || null;

// An element hidden for any of several reasons (the reading mode, the settings search) shows only
// once none applies: each owner sets or clears its own reason and never undoes another's.
const hiddenReasons = new WeakMap();

export function hideFor(el, reason, hide) {
  let reasons = hiddenReasons.get(el);
  if (!reasons) {
    reasons = new Set();
    hiddenReasons.set(el, reasons);
  }
  if (hide) reasons.add(reason);
  else reasons.delete(reason);
  el.hidden = reasons.size > 0;
}
