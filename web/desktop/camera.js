// Camera hook: how the pages reach the camera commands. The built-in service's own token never
// reaches a page: `bundled` answers with a placeholder that the commands swap back natively.
const SV_LENSFERRY = {
  bundled: () => invoke('lensferry_bundled', {}),
  // The camera settings dialog (web/public/camera-settings.js, loaded after this layer).
  open: () =>
    Promise.resolve().then(() => {
      const menu = window.SV_CAMERA_MENU;
      if (!menu || typeof menu.open !== 'function') throw new Error('Camera setup is built into Scrollvane desktop.');
      return menu.open();
    }),
  setup: (operation, payload = {}) => invoke('lensferry_setup', { operation, payload }),
  state: (address, token) => invoke('lensferry_state', { address, token }),
  frame: (address, token, cameraId) => invoke('lensferry_frame', { address, token, cameraId }),
  record: (address, token, cameraId, start) => invoke('lensferry_record', { address, token, cameraId, start }),
};
window.SV_LENSFERRY = SV_LENSFERRY;
setTimeout(() => window.dispatchEvent(new Event('sv:lensferry-ready')), 0);

// The application menu's "Camera settings" items, sent by the shell as `kv:menu` with the item's id.
const cameraMenuActions = {
  'camera-settings': () => {
    if (typeof window.SV_OPEN_CAMERA_SETTINGS === 'function') window.SV_OPEN_CAMERA_SETTINGS();
  },
  'camera-setup': () => {
    SV_LENSFERRY.open().catch((e) => console.error('[desktop] camera setup:', e && e.message ? e.message : e));
  },
};

if (listen) {
  try {
    const pending = listen('kv:menu', (e) => {
      const id = e ? e.payload : undefined;
      if (typeof id === 'string' && Object.prototype.hasOwnProperty.call(cameraMenuActions, id)) cameraMenuActions[id]();
    });
    if (pending && typeof pending.catch === 'function') pending.catch(() => {});
  } catch (_) {
    /* without events the menu cannot reach the camera dialogs */
  }
}
