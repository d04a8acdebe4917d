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
  // Camera: show the camera view in a reader that just opened.
  attachCamToPopup() {},
  // Recording: close the record studio along with the reader.
  closeRecordStudio() {},
};
