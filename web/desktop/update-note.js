// ---- Update note: a version staged at start-up shows once under the keep-above control ----
// The note says the update waits for a restart; it never restarts anything itself.
import { listenToShell } from './core.js';

function showUpdateNote(version) {
  const top = document.getElementById('kv-top');
  const row = top ? top.closest('.set') : null;
  if (!row || document.getElementById('kv-update-note')) return;
  const note = document.createElement('div');
  note.id = 'kv-update-note';
  note.style.color = 'var(--ok, #8FE0B0)';
  note.style.fontSize = '11px';
  note.style.marginTop = '4px';
  note.textContent = 'Version ' + String(version) + ' ready — restart to apply';
  row.appendChild(note);
}

// What this part of the page does when the page starts.
export function startUpdateNote() {
  if (listenToShell) {
    try {
      const pending = listenToShell('kv:update-ready', (e) => showUpdateNote(e.payload));
      if (pending && typeof pending.catch === 'function') pending.catch(() => {});
    } catch (_) {
      /* without events there is no note; the update is still staged */
    }
  }
}
