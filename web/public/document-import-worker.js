// Document import worker: reads DOCX, PDF and RTF files off the page's thread.
(function () {
  'use strict';
})();
