// Element lookup and the status elements that many blocks write.
const $ = (id) => document.getElementById(id);
const note = $('note');
const micLabel = $('micLabel');
const micState = $('micState');

// The web view's speech recogniser, when it has one.
const SR = window.SpeechRecognition || window.webkitSpeechRecognition || null;

// An element hidden for any of several reasons (the reading mode, the settings search) shows only
// once none applies: each owner sets or clears its own reason and never undoes another's.
const hiddenReasons = new WeakMap();

function hideFor(el, reason, hide) {
  let reasons = hiddenReasons.get(el);
  if (!reasons) {
    reasons = new Set();
    hiddenReasons.set(el, reasons);
  }
  if (hide) reasons.add(reason);
  else reasons.delete(reason);
  el.hidden = reasons.size > 0;
}
