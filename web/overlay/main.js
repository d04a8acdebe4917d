// The prompter window's page: the one module the build bundles into the page's inline script.
import './mirror.js';
import './camera.js';
import './gamepad.js';
import './boot.js';
