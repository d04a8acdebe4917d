// Calls into subsystems that this version does not have yet. Each member does nothing until the
// fragment of its subsystem replaces it (`pageHooks.stopTransport = stopTransport;`), so a caller
// never has to ask whether the other side exists.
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
  // Demo script: its text, which marks the demo item in the library ("" while there is none).
  demoScriptText() {
    return '';
  },
  // Account check: ask the service who is signed in now and show that account's library; when it
  // will ask again by itself after the service could not be reached (epoch ms, or null).
  refreshAppBar() {},
  accountCheckRetryAt() {
    return null;
  },
  // Library export: one script, or several as one archive.
  exportScript(_item) {},
  exportScripts(_items) {},
  // Library: draw the list again (the library's view fills this in).
  renderLibrary() {},
  // Document import: files dropped on a folder, and cancelling a running import.
  importDropped(_dataTransfer, _folder) {},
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
