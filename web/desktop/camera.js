// Camera hook: how the pages reach the camera commands. The built-in service's own token never
// reaches a page: `bundled` answers with a placeholder that the commands swap back natively.
import { invoke } from './core.js';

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

// What this part of the page does when the page starts.
export function startCamera() {
  window.SV_LENSFERRY = SV_LENSFERRY;

  setTimeout(() => window.dispatchEvent(new Event('sv:lensferry-ready')), 0);
}
