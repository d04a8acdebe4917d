// Camera settings script: the camera setup dialog of the desktop host.
(function () {
  'use strict';
})();
