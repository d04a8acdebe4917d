// Account script: the Account panel of the desktop host.
(function () {
  'use strict';
})();
