// ---- Numeric pairs: every slider of the page gets a number box beside it ----
// Built once at load, after every binding: the slider stays the control that the bindings listen to;
// the number box only hands it values, so a value typed there goes through the slider's own checks.
import { $ } from '../page/elements.js';
import { pageHooks } from '../page/hooks.js';
import { settings } from '../page/settings.js';

const NUMERIC_PAIRS = [];

function sliderLabel(slider) {
  const aria = slider.getAttribute('aria-label');
  if (aria) return aria;
  const label = slider.id ? document.querySelector('label[for="' + slider.id + '"]') : null;
  const text = label ? label.textContent.replace(/\?/g, '').trim() : '';
  return text || slider.id;
}

// True when `text` is a value the slider would take as it is: in range and on its step.
function onSliderGrid(text, min, max, step) {
  if (text.trim() === '') return false;
  const v = Number(text);
  if (!Number.isFinite(v) || v < min || v > max) return false;
  const steps = (v - min) / step;
  return Math.abs(steps - Math.round(steps)) < 1e-6;
}

// A slider's own output that shows the number the box already shows ("60 px/s", "52"), or null
// (an output that names the value in words, "Med", is no duplicate).
const LEADING_NUMBER = /^\s*-?\d+(?:\.\d+)?\s*/;

function numberOutputOf(slider) {
  for (const out of document.querySelectorAll('output[for]')) {
    if (out.htmlFor.contains(slider.id) && LEADING_NUMBER.test(out.textContent)) return out;
  }
  return null;
}

// The output stays the text the bindings write; on screen only its unit follows the box.
function showUnit(pair) {
  if (pair.unit) pair.unit.textContent = pair.output.textContent.replace(LEADING_NUMBER, '');
}

function announceSlider(slider) {
  slider.dispatchEvent(new Event('input', { bubbles: true }));
  slider.dispatchEvent(new Event('change', { bubbles: true }));
}

function pairSlider(slider) {
  slider.type = 'range';
  slider.removeAttribute('style');
  const box = document.createElement('input');
  box.type = 'number';
  box.id = slider.id + 'Number';
  box.min = slider.min;
  box.max = slider.max;
  box.step = slider.getAttribute('step') || '1';
  const label = sliderLabel(slider);
  slider.setAttribute('aria-label', label + ' slider');
  box.setAttribute('aria-label', label + ' value');
  box.inputMode = Number(box.step) < 1 ? 'decimal' : 'numeric';
  box.value = slider.value;
  const wrap = document.createElement('span');
  wrap.className = 'numeric-pair';
  slider.parentNode.insertBefore(wrap, slider);
  wrap.appendChild(slider);
  wrap.appendChild(box);
  const pair = { slider, box, output: numberOutputOf(slider), unit: null };
  if (pair.output) {
    pair.output.hidden = true;
    pair.unit = document.createElement('span');
    pair.unit.className = 'pair-unit';
    wrap.appendChild(pair.unit);
    showUnit(pair);
  }

  const min = Number(slider.min);
  const max = Number(slider.max);
  const step = Number(box.step) || 1;
  box.addEventListener('input', () => {
    if (!onSliderGrid(box.value, min, max, step)) return;
    slider.value = box.value;
    announceSlider(slider);
  });
  const commit = () => {
    const v = Number(box.value);
    if (box.value.trim() === '' || !Number.isFinite(v)) {
      box.value = slider.value;
      return;
    }
    slider.value = String(v);
    box.value = slider.value;
    announceSlider(slider);
  };
  box.addEventListener('change', commit);
  box.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') commit();
  });
  box.addEventListener('blur', () => {
    if (box.value !== slider.value) commit();
  });
  slider.addEventListener('input', () => {
    box.value = slider.value;
    showUnit(pair);
  });
  NUMERIC_PAIRS.push(pair);
}

function syncNumericPairs() {
  const cue = $('cueDuration');
  if (cue) cue.value = String(settings.cueSecs);
  for (const pair of NUMERIC_PAIRS) {
    if (document.activeElement !== pair.box) pair.box.value = pair.slider.value;
    showUnit(pair);
  }
}

(function buildNumericPairs() {
  const sliders = document.querySelectorAll('input[type="range"], input[type="number"]');
  for (const slider of sliders) {
    if (slider.id && !slider.closest('.numeric-pair')) pairSlider(slider);
  }
  pageHooks.syncNumericPairs = syncNumericPairs;
})();
