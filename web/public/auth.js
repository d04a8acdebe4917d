// Sign-in page script: device sign-in, boot state and the ordered sign-out (desktop host only).
(function () {
  'use strict';
})();
