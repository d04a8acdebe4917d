// ---- Downloads: a file handed to the browser (or, in the desktop shell, to its save dialog) ----

// How long the file's object URL stays valid for the download to read it.
const DOWNLOAD_URL_MS = 5000;

// Starts a download of the object under the name; the object URL is released after `revokeMs`.
function downloadBlob(blob, name, revokeMs) {
  const url = URL.createObjectURL(blob);
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  link.hidden = true;
  document.body.appendChild(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), revokeMs);
}

function downloadFile(name, blob) {
  downloadBlob(blob, name, DOWNLOAD_URL_MS);
}

// The desktop shell says when it could not write a download to the chosen file.
function listenForDownloadFailures() {
  const events = window.__SHELL__ && window.__SHELL__.event;
  if (!events || typeof events.listen !== 'function') return;
  const onFailed = (e) => {
    if (!e || e.fromShell !== true) return; // the shell's event only
    const p = e.payload || {};
    showNote(`Could not save “${p.name || 'the file'}”: ${p.reason || 'the file could not be written'}.`, true);
  };
  Promise.resolve(events.listen('kv:download-failed', onFailed)).catch(() => {});
}

listenForDownloadFailures();
