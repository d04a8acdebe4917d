// ---- Saved setups: named presentation snapshots, applied without a reload, exported and imported ----
// The list on the page is always the list in storage: a change is written first and kept only when
// the write went through.
import { $ } from '../page/elements.js';
import { store } from '../page/store.js';
import { settings } from '../page/settings.js';
import { fillTimedFields, paintSwitch } from '../session/auto-scroll.js';
import { downloadFile } from '../editor/download.js';
import { applySettings } from './apply.js';
import { paintCueSeg } from './bindings.js';
import {
  captureSetupFrom, cleanSetup, cleanSetupList, readSetupFile, SETUP_FILE_MAX_BYTES, SETUP_FILE_NAME,
  SETUP_NAME_MAX, setupFileText, SETUPS_KEY, SETUPS_MAX,
} from './looks.js';
import { STORAGE_REFUSED } from './looks-ui.js';
import { testHookAdd } from '../dev/test-hook.js';

// The saved setups as loaded (cleaned and written back at load).
let savedSetups = [];

function setupStatus(text, bad) {
  const out = $('setupStatus');
  if (!out) return;
  out.textContent = text;
  out.classList.toggle('bad', !!bad);
}

// Stores `list` and, when storage took it, makes it the page's list and rebuilds the select
// (selecting `selectIndex` when given). False when storage refused it.
function storeSetups(list, selectIndex = null) {
  if (!store.set(SETUPS_KEY, list)) return false;
  savedSetups = list;
  rebuildSetupSelect(selectIndex);
  return true;
}

function rebuildSetupSelect(selectIndex = null) {
  const sel = $('savedSetup');
  if (!sel) return;
  sel.textContent = '';
  const first = document.createElement('option');
  first.value = '';
  first.textContent = 'Choose a setup';
  sel.appendChild(first);
  savedSetups.forEach((entry, i) => {
    const option = document.createElement('option');
    option.value = String(i);
    option.textContent = entry.name;
    sel.appendChild(option);
  });
  sel.value = selectIndex === null ? '' : String(selectIndex);
}

function chosenSetup() {
  const sel = $('savedSetup');
  if (!sel || sel.value === '') return null;
  const i = Number(sel.value);
  return Number.isInteger(i) && savedSetups[i] ? { index: i, entry: savedSetups[i] } : null;
}

function captureSetup() {
  return captureSetupFrom(settings);
}

// Copies a setup into the settings and lets every control show and apply it. No reload.
function applySetup(values) {
  const clean = cleanSetup(values);
  if (!clean.ok) return clean;
  for (const key of Object.keys(clean.values)) {
    settings[key] = key === 'cc' ? { ...clean.values.cc } : clean.values[key];
  }
  const ranges = { speedCtl: 'speed', fsCtl: 'fs', lhCtl: 'lh', mxCtl: 'mx', eyeCtl: 'eye', satCtl: 'safeTop', sabCtl: 'safeBottom',
    glideCtl: 'glide', leadCtl: 'lead', letterSpace: 'letterSpace', wordSpace: 'wordSpace', paragraphSpace: 'paragraphSpace' };
  for (const id of Object.keys(ranges)) {
    const el = $(id);
    if (!el) continue;
    el.value = String(settings[ranges[id]]);
    el.dispatchEvent(new Event('input', { bubbles: true }));
  }
  const selects = { textAlign: 'textAlign', textWeight: 'textWeight', fontSel: 'font', schemeSel: 'scheme' };
  for (const id of Object.keys(selects)) {
    const el = $(id);
    if (!el) continue;
    el.value = String(settings[selects[id]]);
    el.dispatchEvent(new Event('change', { bubbles: true }));
  }
  const switches = { dimBtn: 'dim', markBtn: 'marker', lineBtn: 'eyeline', parenBtn: 'dimParen', smoothBtn: 'smoothFollow',
    tightBtn: 'tightPara', capsBtn: 'caps', mirrorBtn: 'mirror', flipBtn: 'flip', timedBtn: 'timedOn' };
  for (const id of Object.keys(switches)) paintSwitch($(id), settings[switches[id]]);
  fillTimedFields();
  paintCueSeg();
  const cue = $('cueDuration');
  if (cue) cue.value = String(settings.cueSecs);
  applySettings();
  return clean;
}

function onSaveSetup() {
  const field = $('setupName');
  const name = (field ? field.value : '').trim();
  if (!name) {
    setupStatus('Give this setup a name.', true);
    if (field) field.focus();
    return;
  }
  if (savedSetups.length >= SETUPS_MAX) {
    setupStatus('You have 50 setups. Delete one before adding another.', true);
    return;
  }
  const captured = captureSetup();
  if (!captured.ok) {
    setupStatus(captured.error, true);
    return;
  }
  const list = savedSetups.concat([{ name: name.slice(0, SETUP_NAME_MAX), values: captured.values }]);
  if (!storeSetups(list, list.length - 1)) {
    setupStatus('Could not save the setup.' + STORAGE_REFUSED, true);
    return;
  }
  setupStatus('Setup saved on this device.', false);
}

function onApplySetup() {
  const chosen = chosenSetup();
  if (!chosen) {
    setupStatus('Choose a saved setup first.', true);
    return;
  }
  const applied = applySetup(chosen.entry.values);
  setupStatus(applied.ok ? 'Reading setup applied.' : applied.error, !applied.ok);
}

function onDeleteSetup() {
  const chosen = chosenSetup();
  if (!chosen) return;
  const ask = 'Delete the saved setup \u201c' + chosen.entry.name + '\u201d? Your current settings stay as they are.';
  if (!window.confirm(ask)) return;
  const list = savedSetups.slice(0, chosen.index).concat(savedSetups.slice(chosen.index + 1));
  if (!storeSetups(list)) {
    setupStatus('Could not delete the setup.' + STORAGE_REFUSED, true);
    return;
  }
  setupStatus('Saved setup deleted.', false);
}

function onExportSetup() {
  const captured = captureSetup();
  if (!captured.ok) {
    setupStatus(captured.error, true);
    return;
  }
  const field = $('setupName');
  const text = setupFileText(field ? field.value : '', captured.values);
  downloadFile(SETUP_FILE_NAME, new Blob([text], { type: 'application/json' }));
  setupStatus('Setup exported.', false);
}

async function importSetupFile(file) {
  if (file.size > SETUP_FILE_MAX_BYTES) return { ok: false, error: 'Setup files must be smaller than 32 KB.' };
  const read = readSetupFile(await file.text(), savedSetups.length);
  if (!read.ok) return read;
  const list = savedSetups.concat([read.entry]);
  if (!storeSetups(list, list.length - 1)) return { ok: false, error: 'Could not import setup.' + STORAGE_REFUSED };
  return { ok: true };
}

async function onSetupFileChosen() {
  const input = $('setupFile');
  const file = input && input.files ? input.files[0] : null;
  if (!file) return;
  try {
    const result = await importSetupFile(file);
    if (result.ok) setupStatus('Imported. Choose Apply when you are ready.', false);
    else setupStatus(result.error || 'Could not import setup.', true);
  } catch (err) {
    setupStatus((err && err.message) || 'Could not import setup.', true);
  } finally {
    input.value = '';
  }
}

(function wireSetups() {
  savedSetups = cleanSetupList(store.get(SETUPS_KEY, []));
  store.set(SETUPS_KEY, savedSetups);
  rebuildSetupSelect();
  const buttons = [['saveSetupBtn', onSaveSetup], ['applySetupBtn', onApplySetup], ['deleteSetupBtn', onDeleteSetup],
    ['exportSetupBtn', onExportSetup]];
  for (const [id, fn] of buttons) {
    const btn = $(id);
    if (btn) btn.addEventListener('click', fn);
  }
  const input = $('setupFile');
  const importBtn = $('importSetupBtn');
  if (importBtn && input) importBtn.addEventListener('click', () => input.click());
  if (input) input.addEventListener('change', onSetupFileChosen);
  testHookAdd({ cleanSetup, captureSetup, applySetup: (values) => applySetup(values) });
})();
