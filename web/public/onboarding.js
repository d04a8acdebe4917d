// Onboarding script: the first-run setup of the desktop host.
(function () {
  'use strict';
})();
