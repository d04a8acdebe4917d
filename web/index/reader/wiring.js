// ---- Reader wiring in the workspace page: the preview's gestures, scrubbing and word clicks ----
import { $ } from '../page/elements.js';
import { onPreviewGesture, onPreviewScroll, onWordClick, wakeSync } from './motion.js';

function wirePreview() {
  const pv = $('preview');
  if (!pv) return;
  const passive = { passive: true };
  pv.addEventListener('wheel', onPreviewGesture, passive);
  pv.addEventListener('touchmove', onPreviewGesture, passive);
  pv.addEventListener('pointerdown', onPreviewGesture, passive);
  pv.addEventListener('scroll', onPreviewScroll, passive);
  const text = $('previewText');
  if (text) text.addEventListener('click', onWordClick);
  // A new size moves the preview's place for the same reading position.
  window.addEventListener('resize', wakeSync);
}

wirePreview();
