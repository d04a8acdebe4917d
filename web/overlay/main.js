// The prompter window's page: the one module the build bundles into the page's inline script.
// Without the shell's page interface it does nothing and keeps showing "Waiting for script…".
import { shell } from './mirror.js';
import { startCamera } from './camera.js';
import { startBoot } from './boot.js';

if (shell && shell.core && shell.event) {
  startCamera();
  startBoot();
}
