// ---- Export: scripts as plain-text files, one as a .txt, several as one .zip ----
import { plainTextOf } from '../words/readable-text.js';
import { cutWhole } from '../library/state.js';
import { plural } from '../library/folders.js';
import { showNote } from '../library/actions.js';
import { downloadBlob } from '../editor/download.js';
import { zipStore } from './zip.js';

const EXPORT_ZIP_NAME = 'scrollvane-scripts.zip';
const EXPORT_ZIP_MAX = 1073741824;
// The characters no file name may hold on common systems.
// eslint-disable-next-line no-control-regex
const UNSAFE_NAME_CHARS = /[\\/:*?"<>|\u0000-\u001f]/g;
// eslint-disable-next-line no-control-regex
const UNSAFE_SEGMENT_CHARS = /[\\/:*?"<>|\u0000-\u001f\u007f]/g;

// A name segment inside the archive.
export function safeFileSegment(text) {
  const cleaned = String(text === null || text === undefined ? '' : text).replace(UNSAFE_SEGMENT_CHARS, '')
    .replace(/^[.\s]+|[.\s]+$/g, '');
  return cutWhole(cleaned, 100) || 'script';
}

// The archive's files for the scripts, in order: folders become directories, names unique ignoring case.
export function archiveFiles(items) {
  const encoder = new TextEncoder();
  const used = new Set();
  return items.map((item) => {
    const dir = item.folder ? item.folder.split('/').map(safeFileSegment).join('/') : '';
    const base = (dir ? dir + '/' : '') + safeFileSegment(item.name);
    let name = base + '.txt';
    for (let n = 2; used.has(name.toLowerCase()); n++) name = `${base} (${n}).txt`;
    used.add(name.toLowerCase());
    return { name, data: encoder.encode(plainTextOf(item)) };
  });
}

export function exportScripts(items) {
  if (!items || !items.length) return;
  const files = archiveFiles(items);
  let total = 0;
  for (const file of files) total += file.data.length;
  if (total > EXPORT_ZIP_MAX) {
    showNote('That selection is too large for one .zip. Export fewer scripts at a time.', true);
    return;
  }
  let archive;
  try {
    archive = zipStore(files);
  } catch (e) {
    showNote(e.message, true);
    return;
  }
  downloadBlob(archive, EXPORT_ZIP_NAME, 60000);
  showNote(`Exported ${files.length} script${plural(files.length)} as ${EXPORT_ZIP_NAME}.`);
}

export function exportScript(item) {
  const name = (String(item.name).replace(UNSAFE_NAME_CHARS, '').trim() || 'script') + '.txt';
  downloadBlob(new Blob([plainTextOf(item)], { type: 'text/plain' }), name, 5000);
}

