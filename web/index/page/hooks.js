// Calls into later subsystems that stay late-bound. A subsystem fills in its member when it starts
// (several only when their controls are on the page: the settings panes, the reader's keys, the
// camera, the record studio, the game controller), and until then the member does nothing, so a
// caller never has to ask whether the other side exists; the page-script tests put stand-ins here
// for the subsystems they leave out. A call that a plain import serves is imported instead.
export const pageHooks = {
  // Session controls: stop a running session (before the reader moves between windows).
  stopTransport() {},
  // Session controls: apply the reader settings to a freshly written reader document.
  applySettings() {},
  // Session controls: a key pressed in the reader document.
  handleKeys(_event) {},
  // Settings panes: bring the paired number fields in line after the settings were saved.
  syncNumericPairs() {},
  // Settings panes: refresh the engine and tracking-mode controls (and the idle engine badge).
  syncProModeControls() {},
  // Account: true when the visitor is a confirmed guest, who never uses the cloud engine.
  guestNoPro() {
    return false;
  },
  // Account: the dialog that explains what a guest cannot use (`reason` "pro": the cloud engine).
  guestGate(_reason) {},
  // Camera: show the camera view in a reader that just opened.
  attachCamToPopup() {},
  // Recording: close the record studio along with the reader.
  closeRecordStudio() {},
  // Account gate: true when a signed-out preview refuses the action (never in the desktop shell).
  guestBlocked(_reason) {
    return false;
  },
  // Library sync: the account outbox runner.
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
  // Account check: ask the service who is signed in now and show that account's library; when it
  // will ask again by itself after the service could not be reached (epoch ms, or null).
  refreshAppBar() {},
  accountCheckRetryAt() {
    return null;
  },
  // Library: draw the list again (the library's view fills this in).
  renderLibrary() {},
  // Document import: cancelling a running import.
  cancelLibraryImport() {},
  // Recording: the phase of the take ("idle", "starting", "recording", "saving"); its failure text.
  recordingPhase() {
    return 'idle';
  },
  recordingError() {
    return '';
  },
  // Recording: stop the take in progress; close the recording set-up dialog.
  stopRecording() {},
  closeRecordSetup() {},
  // Camera: stop the camera; end the camera bridge's preview (a promise).
  stopCamera() {},
  endBridgePreview() {
    return Promise.resolve();
  },
  // Phone remote: end the pairing (a promise).
  endRemote() {
    return Promise.resolve();
  },
  // Customize panel: open or close it.
  setInspector(_open) {},
  // Game controller: the "Game controller" switch was clicked (the setting is already flipped).
  padSwitched() {},
};
