// ---- Script library state: the scripts, the next free id and the selected script ----

// Longest script name kept, in UTF-16 code units.
export const MAX_SCRIPT_NAME = 100;
export let library = [];
export function setLibrary(value) {
  library = value;
}
export let nextId = 1;
export function setNextId(value) {
  nextId = value;
}
// The id of a new item; the next one is one higher.
export function takeNextId() {
  return nextId++;
}
export let selectedId = null;
export function setSelectedId(value) {
  selectedId = value;
}

// The text cut to at most `max` UTF-16 units, never leaving half of a surrogate pair at the cut.
export function cutWhole(text, max) {
  if (text.length <= max) return text;
  const cut = text.slice(0, max);
  return /[\uD800-\uDBFF]$/.test(cut) ? cut.slice(0, -1) : cut;
}

// A script's name as the library keeps it: trimmed, at most MAX_SCRIPT_NAME characters, never empty.
export function cleanScriptName(name) {
  const text = (name === null || name === undefined || name === '' ? 'Untitled script' : String(name)).trim();
  return cutWhole(text, MAX_SCRIPT_NAME) || 'Untitled script';
}
