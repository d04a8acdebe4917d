// ---- Imports: where files come from: the Upload buttons, folder uploads, drops, the sample ----
import { $ } from '../page/elements.js';
import { pageHooks } from '../page/hooks.js';
import { cleanFolder } from '../library/model.js';
import { addToLibrary } from '../library/mutations.js';
import { plural } from '../library/folders.js';
import { isTextTarget, newScriptFolder, showNote } from '../library/actions.js';
import { IMPORTABLE_FILE, loadFiles } from './pipeline.js';

const FOLDER_UPLOAD_MAX_FILES = 200;
const FOLDER_SCAN_MAX = 5000;
const DEMO_SCRIPT_NAME = 'Demo — how voice tracking works';
export const DEMO_SCRIPT = [
  'Welcome back to the channel. Today we are looking at how voice tracking actually works inside a teleprompter, and why word level matching beats a fixed scroll speed every single time.',
  'A fixed speed prompter forces you to chase the text. If you slow down for emphasis, the words run away from you. If you speed up, you end up waiting.',
  'This prompter listens instead. It follows nearby words first, and if you skip ahead, a longer spoken phrase helps it find the new section. If it ever loses you, scrolling either window by hand re-anchors it instantly.',
  'Keep reading at your natural pace, pause whenever you like, and watch the marker follow your voice all the way to the end.',
].join('\n\n');

// A folder upload: [{file, path, folder}] with each file's path and folder inside the upload, the
// folder it goes under, and whether the scan stopped early.
export function folderUpload(list, base, scanCapped) {
  const shown = list.filter((e) => !e.path.split('/').some((segment) => segment.startsWith('.')));
  const importable = [];
  let skipped = 0;
  for (const e of shown) {
    if (!e.file || !IMPORTABLE_FILE.test(e.file.name)) skipped++;
    else importable.push(e);
  }
  const chosen = importable.slice(0, FOLDER_UPLOAD_MAX_FILES);
  const capped = importable.length > chosen.length || scanCapped;
  if (!chosen.length) {
    const why = skipped
      ? `; skipped ${skipped} file${plural(skipped)} that ${skipped === 1 ? 'isn’t' : 'aren’t'} .docx, .pdf, .rtf, .html, .txt or .md.`
      : ': the folder has no files.';
    showNote('No scripts imported' + why, true);
    return Promise.resolve();
  }
  const folderOf = new Map(chosen.map((e) => [e.file, cleanFolder([base, e.folder].filter(Boolean).join('/'))]));
  const extra = capped
    ? ` Only the first ${FOLDER_UPLOAD_MAX_FILES} scripts of a folder upload are imported; upload the rest separately.`
    : '';
  return loadFiles(chosen.map((e) => e.file), { folderOf: (file) => folderOf.get(file), skipped, extra });
}

function folderOfPath(path) {
  const at = path.lastIndexOf('/');
  return at < 0 ? '' : path.slice(0, at);
}

// The chosen folder's files, each with its path inside the upload.
function uploadChosenFolder(files) {
  const list = Array.from(files, (file) => {
    const path = file.webkitRelativePath || file.name;
    return { file, path, folder: folderOfPath(path) };
  });
  return folderUpload(list, newScriptFolder(), false);
}

const entryFile = (entry) => new Promise((resolve) => entry.file(resolve, () => resolve(null)));
const entryBatch = (reader) => new Promise((resolve) => reader.readEntries(resolve, () => resolve([])));

// Walks dropped entries depth first; stops once more than FOLDER_SCAN_MAX entries were visited.
async function walkDropped(roots) {
  const list = [];
  let visited = 0;
  let capped = false;
  async function visit(entry, dir) {
    if (capped) return;
    if (++visited > FOLDER_SCAN_MAX) {
      capped = true;
      return;
    }
    if (entry.name.startsWith('.')) return;
    const path = dir ? dir + '/' + entry.name : entry.name;
    if (entry.isFile) {
      list.push({ file: await entryFile(entry), path, folder: dir });
      return;
    }
    if (!entry.isDirectory) return;
    const reader = entry.createReader();
    const children = [];
    for (;;) {
      const batch = await entryBatch(reader);
      if (!batch.length) break;
      children.push(...batch);
      if (children.length > FOLDER_SCAN_MAX) break;
    }
    for (const child of children) await visit(child, path);
  }
  for (const root of roots) await visit(root, '');
  return { list, capped };
}

// Files or folders dropped from the computer into `folder`. The entries must be taken while the drop
// event runs: they expire after it.
export function importDropped(dataTransfer, folder) {
  if (!dataTransfer) return Promise.resolve();
  const items = dataTransfer.items ? Array.from(dataTransfer.items) : [];
  const entries = items
    .map((item) => (item.kind === 'file' && typeof item.webkitGetAsEntry === 'function' ? item.webkitGetAsEntry() : null))
    .filter(Boolean);
  if (!entries.some((entry) => entry.isDirectory)) return loadFiles(Array.from(dataTransfer.files || []), { folder });
  if (pageHooks.guestBlocked('upload')) return Promise.resolve();
  return walkDropped(entries).then(({ list, capped }) => folderUpload(list, folder, capped));
}

export function addDemoScript() {
  try {
    addToLibrary({ name: DEMO_SCRIPT_NAME, text: DEMO_SCRIPT }, true);
  } catch (e) {
    showNote('Could not add the demo script: ' + ((e && e.message) || 'unknown error'), true);
  }
}

// Phones and tablets cannot pick folders the way a desktop can.
function folderPickingOffered(input) {
  const ua = navigator.userAgent || '';
  const mobile = /Android|iPhone|iPad|iPod/i.test(ua) || (/Macintosh/.test(ua) && navigator.maxTouchPoints > 1);
  return !!input && 'webkitdirectory' in input && !mobile && !window.__KV_PHONE_SHELL__;
}

// Files from the computer in a drag (not scripts dragged within the library, not text).
function carriesFiles(e) {
  return !!e.dataTransfer && Array.from(e.dataTransfer.types || []).includes('Files');
}

// The library's outline while files are dragged over the page. Entering and leaving the page's
// elements come in pairs, so a count of entries tells when the drag has left the page.
let fileDragDepth = 0;

function showFileDrag(on) {
  const view = $('libraryView');
  if (view) view.classList.toggle('dragging', on);
}

function onFileDragEnter(e) {
  if (!carriesFiles(e)) return;
  fileDragDepth += 1;
  showFileDrag(true);
}

function onFileDragLeave(e) {
  if (!carriesFiles(e) || fileDragDepth === 0) return;
  fileDragDepth -= 1;
  if (fileDragDepth === 0) showFileDrag(false);
}

function endFileDrag() {
  fileDragDepth = 0;
  showFileDrag(false);
}

// A file drag over the page, not over a field that takes the drop itself.
function pageFileDrag(e) {
  if (e.defaultPrevented || !carriesFiles(e)) return false;
  return !isTextTarget(e.target) && !(e.target.closest && e.target.closest('[contenteditable]'));
}

function wireImports() {
  const fileInput = $('fileInput');
  const folderInput = $('folderInput');
  $('uploadBtn').addEventListener('click', () => fileInput.click());
  fileInput.addEventListener('change', () => {
    const files = Array.from(fileInput.files || []);
    fileInput.value = '';
    loadFiles(files, { folder: newScriptFolder() });
  });
  $('uploadFolderBtn').hidden = !folderPickingOffered(folderInput);
  $('uploadFolderBtn').addEventListener('click', () => folderInput.click());
  folderInput.addEventListener('change', () => {
    const files = Array.from(folderInput.files || []);
    folderInput.value = '';
    uploadChosenFolder(files);
  });
  $('demoBtn').addEventListener('click', addDemoScript);
  // Files dropped anywhere else on the page go into the folder shown; folder targets handle their own.
  document.addEventListener('dragover', (e) => {
    if (pageFileDrag(e)) e.preventDefault();
  });
  document.addEventListener('dragenter', onFileDragEnter);
  document.addEventListener('dragleave', onFileDragLeave);
  // Ended anywhere (on a folder, on the page, or given up): no outline, whoever takes the drop.
  document.addEventListener('drop', endFileDrag, true);
  document.addEventListener('dragend', endFileDrag, true);
  document.addEventListener('drop', (e) => {
    if (!pageFileDrag(e)) return;
    e.preventDefault();
    importDropped(e.dataTransfer, newScriptFolder());
  });
}

wireImports();
