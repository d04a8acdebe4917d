// Audio worklet module of the capture graph: the microphone processor.
(function () {
  'use strict';
})();
