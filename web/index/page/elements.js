// Element lookup and the status elements that many blocks write.
const $ = (id) => document.getElementById(id);
const note = $('note');
const micLabel = $('micLabel');
const micState = $('micState');

// The web view's speech recogniser, when it has one.
const SR = window.SpeechRecognition || window.webkitSpeechRecognition || null;
