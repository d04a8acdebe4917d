// ---- The colour editor, the scheme list and my defaults (Colors & reading aids, Start here) ----
// The editor always describes what is on screen: choosing a scheme copies its colours into the
// settings, and editing a colour makes the scheme `custom`. Every stored list is written before the
// page says it is saved; a refused write changes nothing and says so.
import { $ } from '../page/elements.js';
import { store } from '../page/store.js';
import { isPlainRecord, saveSettings, schemeColors, settings, SETTINGS_DEFAULTS } from '../page/settings.js';
import { closeReader } from '../reader/window.js';
import { teardownSession } from '../session/transport.js';
import { showNote } from '../library/actions.js';
import { applySettings } from './apply.js';
import { setTextOf } from './bindings.js';
import {
  BUILT_IN_SCHEMES, CC_KEYS, contrastReport, DEFAULTS_KEY, defaultsSnapshot, defaultsStatusText,
  editorColors, LOOK_KEYS, parseColor, schemeCountText, SCHEMES_KEY, storedSchemes, withSchemeDeleted,
} from './looks.js';

export const STORAGE_REFUSED = ' This device\u2019s storage is full or blocked.';

const CC_FIELDS = { ink: 'ccInk', cur: 'ccCur', bg: 'ccBg', dim: 'ccDim', line: 'ccLine' };

function paintColorEditor() {
  const colors = editorColors(settings);
  for (const key of CC_KEYS) {
    const picker = $(CC_FIELDS[key]);
    const hex = $(CC_FIELDS[key] + 'Hex');
    if (picker) picker.value = colors[key];
    if (hex) {
      if (document.activeElement !== hex) hex.value = colors[key].toUpperCase();
      hex.classList.remove('bad');
    }
  }
  const warn = $('ccWarn');
  if (!warn) return;
  warn.textContent = '';
  for (const line of contrastReport(colors)) {
    const div = document.createElement('div');
    div.className = line.ok ? 'ok' : 'warn';
    div.textContent = line.text;
    warn.appendChild(div);
  }
}

function rebuildSchemeList() {
  const sel = $('schemeSel');
  const saved = storedSchemes();
  if (sel) {
    sel.textContent = '';
    const add = (value, label) => {
      const option = document.createElement('option');
      option.value = value;
      option.textContent = label;
      sel.appendChild(option);
    };
    for (const [id, label] of BUILT_IN_SCHEMES) add(id, label);
    saved.forEach((entry, i) => add('user:' + i, isPlainRecord(entry) ? String(entry.name) : ''));
    add('custom', 'Custom colors');
    const values = [...sel.options].map((o) => o.value);
    sel.value = values.includes(settings.scheme) ? settings.scheme : 'custom';
  }
  const del = $('schemeDelBtn');
  if (del) del.disabled = !(sel && /^user:\d+$/.test(sel.value));
  setTextOf('schemeOut', schemeCountText(saved.length));
}

function editColor(key, color) {
  settings.cc = { ...editorColors(settings), [key]: color };
  if (settings.scheme !== 'custom') {
    settings.scheme = 'custom';
    rebuildSchemeList();
  }
  const sel = $('schemeSel');
  if (sel) sel.value = 'custom';
  applySettings();
  paintColorEditor();
}

function chooseScheme(id) {
  settings.scheme = id;
  const colors = id === 'custom' ? null : schemeColors(id);
  if (colors) settings.cc = { ...colors };
  applySettings();
  paintColorEditor();
  rebuildSchemeList();
}

function saveScheme() {
  const answer = window.prompt('Name this scheme', 'My scheme');
  const name = answer === null ? '' : String(answer).trim();
  if (!name) return;
  const list = storedSchemes().concat([{ name, cc: { ...editorColors(settings) } }]);
  if (!store.set(SCHEMES_KEY, list)) {
    showNote('Could not save the scheme \u201c' + name + '\u201d.' + STORAGE_REFUSED, true);
    return;
  }
  settings.scheme = 'user:' + (list.length - 1);
  saveSettings();
  rebuildSchemeList();
  showNote('Saved scheme "' + name + '".', false);
}

// Deletes the saved scheme at `pos`; every stored reference to a saved scheme is rewritten so that it
// still names the same colours. Returns the failure text, or '' when done.
function deleteSchemeAt(pos) {
  const list = storedSchemes();
  const entry = list[pos];
  const colors = entry && isPlainRecord(entry.cc) ? { ...entry.cc } : null;
  if (!store.set(SCHEMES_KEY, list.slice(0, pos).concat(list.slice(pos + 1)))) {
    return 'Could not delete the scheme.' + STORAGE_REFUSED;
  }
  const snap = withSchemeDeleted(store.get(DEFAULTS_KEY, null), pos, colors);
  const defaultsKept = !snap || store.set(DEFAULTS_KEY, snap);
  const next = withSchemeDeleted(settings, pos, colors);
  if (next) {
    settings.scheme = next.scheme;
    if (next.cc) settings.cc = next.cc;
  }
  const settingsKept = !next || store.set('kv_settings', settings);
  applySettings();
  return defaultsKept && settingsKept ? '' : 'The scheme was deleted, but your settings could not be updated.' + STORAGE_REFUSED;
}

function deleteScheme() {
  const sel = $('schemeSel');
  const m = sel ? /^user:(\d+)$/.exec(sel.value) : null;
  if (!m) return;
  const pos = Number(m[1]);
  const entry = storedSchemes()[pos];
  if (!entry) return;
  if (!window.confirm('Delete the scheme "' + String(entry.name) + '"? Your other settings are not affected.')) return;
  const failure = deleteSchemeAt(pos);
  rebuildSchemeList();
  paintColorEditor();
  if (failure) showNote(failure, true);
}

function bindColorEditor() {
  for (const key of CC_KEYS) {
    const picker = $(CC_FIELDS[key]);
    const hex = $(CC_FIELDS[key] + 'Hex');
    if (picker) picker.addEventListener('input', () => {
      const color = parseColor(picker.value);
      if (color) editColor(key, color);
    });
    if (hex) {
      hex.addEventListener('input', () => {
        const color = parseColor(hex.value);
        if (color) editColor(key, color);
        else hex.classList.toggle('bad', hex.value.trim() !== '');
      });
      hex.addEventListener('blur', paintColorEditor);
    }
  }
  const sel = $('schemeSel');
  if (sel) sel.addEventListener('change', () => chooseScheme(sel.value));
  const save = $('schemeSaveBtn');
  if (save) save.addEventListener('click', saveScheme);
  const del = $('schemeDelBtn');
  if (del) del.addEventListener('click', deleteScheme);
}

// ---- my defaults

function paintDefaults() {
  const snap = store.get(DEFAULTS_KEY, null);
  setTextOf('defOut', defaultsStatusText(snap));
  const load = $('loadDefBtn');
  if (load) load.disabled = !isPlainRecord(snap);
}

function saveMyDefault() {
  if (!store.set(DEFAULTS_KEY, defaultsSnapshot(settings, Date.now()))) {
    showNote('Could not save your default.' + STORAGE_REFUSED, true);
    return;
  }
  paintDefaults();
  showNote('Saved these settings as your default.', false);
}

// Ends whatever runs (a take in progress is saved, the prompter window closed), writes the settings
// with `look` copied in and reloads, so every control is rebuilt from the settings. A take that is
// still saving, or a refused write, changes nothing and says so.
async function reloadWithLook(look) {
  const ended = await teardownSession();
  if (!ended.recordingSaved) {
    showNote('Your recording is still being saved. Try again when it is done.', true);
    return false;
  }
  const next = { ...settings };
  for (const key of LOOK_KEYS) {
    if (look[key] === undefined) continue;
    next[key] = key === 'cc' && isPlainRecord(look.cc) ? { ...look.cc } : look[key];
  }
  if (!store.set('kv_settings', next)) {
    showNote('Could not change your settings.' + STORAGE_REFUSED, true);
    return false;
  }
  closeReader();
  location.reload();
  return true;
}

function restoreMyDefault() {
  const snap = store.get(DEFAULTS_KEY, null);
  if (!isPlainRecord(snap)) return;
  reloadWithLook(snap);
}

function factoryReset() {
  if (!window.confirm('Reset every appearance setting back to the Scrollvane defaults? Your scripts are not affected.')) return;
  reloadWithLook(SETTINGS_DEFAULTS);
}

(function wireLooks() {
  bindColorEditor();
  paintColorEditor();
  rebuildSchemeList();
  paintDefaults();
  const pairs = [['saveDefBtn', saveMyDefault], ['loadDefBtn', restoreMyDefault], ['resetDefBtn', factoryReset]];
  for (const [id, fn] of pairs) {
    const btn = $(id);
    if (btn) btn.addEventListener('click', fn);
  }
})();
