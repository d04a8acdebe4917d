// ---- Script library state: the scripts, the next free id and the selected script ----

// Longest script name kept, in UTF-16 code units.
const MAX_SCRIPT_NAME = 100;
let library = [];
let nextId = 1;
let selectedId = null;

// A script's name as the library keeps it: trimmed, at most MAX_SCRIPT_NAME characters, never empty.
function cleanScriptName(name) {
  let text = (name === null || name === undefined || name === '' ? 'Untitled script' : String(name)).trim();
  if (text.length > MAX_SCRIPT_NAME) {
    text = text.slice(0, MAX_SCRIPT_NAME);
    // Never leave half of a surrogate pair at the cut.
    if (/[\uD800-\uDBFF]$/.test(text)) text = text.slice(0, -1);
  }
  return text || 'Untitled script';
}
