// Calls into subsystems that this version does not have yet. Each member does nothing until the
// fragment of its subsystem replaces it (`pageHooks.stopTransport = stopTransport;`), so a caller
// never has to ask whether the other side exists.
const pageHooks = {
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
  // Library: cancel a running import; show the library again.
  cancelImport() {},
  renderLibrary() {},
  // Phone remote: end the pairing (a promise).
  endRemote() {
    return Promise.resolve();
  },
  // Customize panel: open or close it.
  setInspector(_open) {},
};
