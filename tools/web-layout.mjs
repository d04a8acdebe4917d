// The order in which each page's fragments are joined: the one list the build, the page lint and the
// tests read. Paths are relative to web/<page>/. Scripts of one page share a closure, so a fragment
// may use what an earlier one declares; styles are joined in the same way into one style element.
//
// Workspace page (web/index/), one folder per subsystem:
//   page/         element lookup, hooks into later subsystems, the store, settings, page start
//   words/        canonical words, equality, readable text, the script build and word model
//   matcher/      the matcher, delivery, follower evidence, lost-position recovery
//   reader/       reader window, cue points, motion engine, preview wiring, pop out
//   voice/        speech input: recogniser, microphone, engine state
//   session/      reading mode, transport, automatic scrolling, session clock
//   library/      the script library: model, partitions, mutations, folders, view, undo
//   editor/       the script editor and downloads
//   import/       uploads, drops and document import (RTF reader, the document worker's client)
//   export/       scripts out as .txt and .zip
//   backup/       the library's backup file and its restore
//   settings/     the settings panes: applying the settings, the controls, the numeric pairs, the panel
//   controllers/  outside controllers of the reader: the game controller, the phone remote
//   recording/    recording
//   camera/       the camera recording panel (camera bridge)
//   diagnostics/  the page's rolling session log
//   account/      the account check, the app bar's account links and guest gating
//   dev/          the developer test hook
//   style/        the stylesheet by concern
// Each fragment declares the page state it owns; a subsystem still to come gets its own folder,
// placed here where its fragments must run, and fills in the hooks of page/hooks.js.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const webRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', 'web');

export const LAYOUT = {
  index: {
    script: [
      'page/elements.js',
      'page/hooks.js',
      'page/store.js',
      'page/settings.js',
      'page/page-start.js',
      'page/help-buttons.js',
      'words/normalise.js',
      'words/equality.js',
      'words/readable-text.js',
      'words/sanitize-rich.js',
      'words/script-build.js',
      'matcher/matcher.js',
      'matcher/advance.js',
      'matcher/follower-evidence.js',
      'matcher/recovery.js',
      'matcher/follower-page.js',
      'reader/window.js',
      'reader/cues.js',
      'reader/motion.js',
      'reader/wiring.js',
      'reader/dev.js',
      'reader/reopen.js',
      'voice/state.js',
      'voice/mic.js',
      'voice/capture.js',
      'voice/basic-engine.js',
      'voice/engine-choice.js',
      'voice/cloud-keyterms.js',
      'voice/cloud-transcript.js',
      'voice/cloud-engine.js',
      'voice/cloud-resilience.js',
      'voice/dev.js',
      'session/state.js',
      'session/transport.js',
      'session/auto-scroll.js',
      'session/session-timer.js',
      'session/dev.js',
      'library/state.js',
      'library/model.js',
      'library/partitions.js',
      'library/mutations.js',
      'library/folders.js',
      'library/view.js',
      'library/actions.js',
      'library/folder-dialog.js',
      'library/guest-offer.js',
      'library/sync.js',
      'library/wiring.js',
      'editor/download.js',
      'editor/editor.js',
      'library/dev.js',
      'import/ownership.js',
      'import/text.js',
      'import/rtf.js',
      'import/document.js',
      'import/pipeline.js',
      'import/sources.js',
      'export/zip.js',
      'export/export.js',
      'backup/backup.js',
      'backup/dev.js',
      'settings/apply.js',
      'settings/bindings.js',
      'settings/numeric-pairs.js',
      'settings/panel.js',
      'settings/keys.js',
      'settings/workspace.js',
      'settings/looks.js',
      'settings/looks-ui.js',
      'settings/setups.js',
      'controllers/gamepad.js',
      'controllers/phone-remote.js',
      'recording/state.js',
      'recording/camera.js',
      'recording/webm-cut.js',
      'recording/take-store.js',
      'recording/sinks.js',
      'recording/recorder.js',
      'recording/studio.js',
      'recording/library-dialog.js',
      'recording/dev.js',
      'camera/panel.js',
      'diagnostics/session-log.js',
      'account/bar.js',
      'account/guest.js',
      'dev/test-hook.js',
    ],
    style: [
      'style/tokens.css',
      'style/base.css',
      'style/appbar.css',
      'style/library.css',
      'style/workspace.css',
      'style/inspector.css',
      'style/dialogs.css',
      'style/motion.css',
    ],
  },
  // The prompter window's page; the reader's stylesheet (web/reader/reader.css) comes first.
  overlay: {
    script: ['mirror.js', 'camera.js', 'gamepad.js', 'boot.js'],
    style: ['prompter.css'],
  },
  // The desktop layer, dist/desktop.js.
  desktop: {
    script: ['core.js', 'durable-store.js', 'api-proxy.js', 'shadow-viewport.js', 'keep-awake.js', 'diagnostics.js', 'user-media.js', 'audio-context.js', 'speech-words.js', 'update-note.js', 'save.js', 'close-hold.js', 'camera.js', 'menu.js'],
    style: [],
  },
};

function filesUnder(dir, ext, prefix = '') {
  if (!fs.existsSync(dir)) return [];
  const found = [];
  for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
    if (entry.isDirectory()) found.push(...filesUnder(path.join(dir, entry.name), ext, `${prefix}${entry.name}/`));
    else if (entry.name.endsWith(ext)) found.push(prefix + entry.name);
  }
  return found.sort();
}

// The fragments of one page in joining order, as absolute paths. A fragment on disk that the list
// does not name, or a named one that is missing, is an error: nothing is silently left out.
export function fragmentPaths(page, kind, root = webRoot) {
  const named = LAYOUT[page]?.[kind];
  if (!named) throw new Error(`no ${kind} fragments are laid out for the page "${page}"`);
  const dir = path.join(root, page);
  const onDisk = filesUnder(dir, kind === 'script' ? '.js' : '.css');
  const unlisted = onDisk.filter((f) => !named.includes(f));
  const missing = named.filter((f) => !onDisk.includes(f));
  if (unlisted.length || missing.length) {
    const parts = [];
    if (unlisted.length) parts.push(`not in tools/web-layout.mjs: ${unlisted.join(', ')}`);
    if (missing.length) parts.push(`listed but missing: ${missing.join(', ')}`);
    throw new Error(`web/${page} ${kind} fragments — ${parts.join('; ')}`);
  }
  return named.map((f) => path.join(dir, f));
}

// Which page a fragment belongs to, and its path within the page's folder; null for other files.
export function pageOf(file, root = webRoot) {
  const rel = path.relative(root, path.resolve(file)).split(path.sep);
  if (rel.length < 2 || !LAYOUT[rel[0]]) return null;
  return { page: rel[0], name: rel.slice(1).join('/') };
}
