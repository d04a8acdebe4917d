// The calls that stay late-bound. Modules import downwards, in the order main.js starts them
// (page, words, matcher, reader, voice, session, library, editor, import, settings, controllers,
// recording, camera, account); each call here runs the other way, from a lower module up into one
// that starts later. An import would pull that upper subsystem, with all it starts when it loads,
// into every module below it (and into every page-script test of one), and some of these run while
// the page starts, before their owner has. So the owner fills in its member when it runs, and until
// then the member does nothing: a caller never has to ask whether the other side exists. The page's
// developer hook hands this record to the browser tests, which stand in here for what they leave out.
export const pageHooks = {
  // Reader window (reader/window.js) -> session keys, reader settings, camera, record studio: a
  // reader that opens takes the reader settings, the reader's keys and the camera view; a reader
  // that closes closes the record studio.
  applySettings() {},
  handleKeys(_event) {},
  attachCamToPopup() {},
  closeRecordStudio() {},
  // Settings store (page/settings.js), reader settings, workspace preferences, automatic scrolling
  // -> numeric pairs: bring the paired number fields in line after the settings were saved. Settings
  // save and apply while the page starts, before the pairs are built (numeric-pairs.js runs after
  // every binding).
  syncNumericPairs() {},
  // Speech input (voice/engine-choice.js) -> settings panes: refresh the engine and tracking-mode
  // controls (and the idle engine badge).
  syncProModeControls() {},
  // Speech input, settings panes, library, editor, import -> account (account/guest.js): true when
  // the visitor is a confirmed guest, who never uses the cloud engine (the panes draw the engine
  // badge while they are wired, before the account has run); the dialog that explains what a guest
  // cannot use (`reason` "pro": the cloud engine); true when a signed-out preview refuses the
  // action (never in the desktop shell).
  guestNoPro() {
    return false;
  },
  guestGate(_reason) {},
  guestBlocked(_reason) {
    return false;
  },
  // Library -> library sync (library/sync.js): the account outbox runner, built on the library's
  // model, partitions and view; they only tell it that there is work, often while the library boots.
  libSync: {
    start() {},
    stop() {},
    kick() {},
    pullSoon() {},
    wake() {},
    retryAt() {
      return null;
    },
  },
  // Library -> account check (account/bar.js, which shows the library of the account it finds): ask
  // the service who is signed in now; when it will ask again by itself after the service could not
  // be reached (epoch ms, or null). The library asks while it boots, before the account bar has run.
  refreshAppBar() {},
  accountCheckRetryAt() {
    return null;
  },
  // Session controls (session/transport.js: Back and the teardown) -> library, import, settings
  // panel, phone remote, recording and camera. The voice input imports the transport (a failing
  // microphone stops the session), so these would sit under the speech input otherwise.
  renderLibrary() {},
  cancelLibraryImport() {},
  setInspector(_open) {},
  endRemote() {
    return Promise.resolve();
  },
  // Recording: the phase of the take ("idle", "starting", "recording", "saving"); its failure text;
  // stop the take in progress; close the recording set-up dialog.
  recordingPhase() {
    return 'idle';
  },
  recordingError() {
    return '';
  },
  stopRecording() {},
  closeRecordSetup() {},
  // Camera: stop the camera; end the camera bridge's preview (a promise).
  stopCamera() {},
  endBridgePreview() {
    return Promise.resolve();
  },
  // Settings panes (settings/bindings.js) -> game controller: the "Game controller" switch was
  // clicked (the setting is already flipped).
  padSwitched() {},
};
