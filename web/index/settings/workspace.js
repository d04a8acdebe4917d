// ---- Workspace preferences (theme, control spacing, the editor's text and canvas), the library's
// sort order, starter templates, the editor's word count, the Preferences dialog and the layout
// moves made at load ----
import { $ } from '../page/elements.js';
import { pageHooks } from '../page/hooks.js';
import { store } from '../page/store.js';
import { isPlainRecord } from '../page/settings.js';
import { textToHtml } from '../words/sanitize-rich.js';
import { clampNum } from '../reader/motion.js';
import { renderLibrary } from '../library/view.js';
import { escapeHtmlText, openEditor } from '../editor/editor.js';
import { refilterSettings, selectedPane } from './panel.js';

const WORKSPACE_KEY = 'sv_workspace';
const LIBRARY_SORT_KEY = 'sv_library_sort';
const LIBRARY_SORTS = ['recent', 'name', 'length'];
const WORKSPACE_DEFAULTS = { theme: 'night', density: 'comfortable', editorSize: 20, editorLine: 1.8, editorWidth: 80 };
// The editor's numeric preferences: range, root variable and unit.
const EDITOR_PREFS = {
  editorSize: { min: 14, max: 36, cssVar: '--editor-size', unit: 'px' },
  editorLine: { min: 1.2, max: 2.5, cssVar: '--editor-line', unit: '' },
  editorWidth: { min: 40, max: 100, cssVar: '--editor-width', unit: '%' },
};
const EDITOR_WPM = 140;

const STARTER_TEMPLATES = {
  lesson: {
    name: 'A lesson worth sharing',
    paragraphs: [
      'Start with a question',
      'What is the one thing you want your audience to understand?',
      'Explain the idea',
      'Introduce your main point in a sentence. Give a clear example.',
      'Make it practical',
      'Walk through something your audience can try.',
      'Bring it home',
      'Recap the idea and leave them with one next step.',
    ],
  },
  video: {
    name: 'A short story',
    paragraphs: [
      'The opening',
      'Start with the detail that makes someone want to listen.',
      'The story',
      'What happened? Why does it matter? Keep one idea at the center.',
      'The takeaway',
      'Leave your viewer with something useful to remember.',
    ],
  },
  talk: {
    name: 'My next presentation',
    paragraphs: [
      'Welcome',
      'Introduce yourself and what we will explore together.',
      'The big idea',
      'Make your main point, then illustrate it with a story.',
      'Three things to remember',
      'First, the problem. Second, the possibility. Third, the next step.',
      'Thank you',
      'Summarize your message and invite questions.',
    ],
  },
};

// A template alternates section titles and what to say under them: the titles become subheadings.
function templateHtml(paragraphs) {
  return paragraphs
    .map((text, i) => (i % 2 === 0 ? '<h2>' + escapeHtmlText(text) + '</h2>' : textToHtml(text)))
    .join('');
}

// The stored preferences merged over the defaults.
let workspacePrefs = loadWorkspacePrefs();
// The Preferences dialog and where the Workspace & devices pane goes back to.
let workspaceDialog = null;
let workspacePaneHome = null;

function loadWorkspacePrefs() {
  const stored = store.get(WORKSPACE_KEY, {});
  return { ...WORKSPACE_DEFAULTS, ...(isPlainRecord(stored) ? stored : {}) };
}

// A numeric preference as applied: its default when not a number or 0, else kept within its range.
export function editorPrefValue(key, value) {
  const spec = EDITOR_PREFS[key];
  const n = Number(value);
  const v = value === '' || value === null || !Number.isFinite(n) || n === 0 ? WORKSPACE_DEFAULTS[key] : n;
  return clampNum(v, spec.min, spec.max);
}

export function wordCountText(text) {
  const trimmed = String(text).trim();
  const count = trimmed ? trimmed.split(/\s+/).length : 0;
  return count + ' words \u00b7 about ' + Math.max(1, Math.ceil(count / EDITOR_WPM)) + ' min at 140 wpm';
}

function applyWorkspacePrefs() {
  const body = document.body;
  body.dataset.uiTheme = workspacePrefs.theme === 'paper' ? 'paper' : 'night';
  body.dataset.density = workspacePrefs.density === 'compact' ? 'compact' : 'comfortable';
  for (const key of Object.keys(EDITOR_PREFS)) {
    const spec = EDITOR_PREFS[key];
    const v = editorPrefValue(key, workspacePrefs[key]);
    document.documentElement.style.setProperty(spec.cssVar, v + spec.unit);
    const ctl = $(key);
    if (ctl) ctl.value = String(v);
  }
  const theme = $('uiTheme');
  if (theme) theme.value = body.dataset.uiTheme;
  const density = $('uiDensity');
  if (density) density.value = body.dataset.density;
  store.set(WORKSPACE_KEY, workspacePrefs);
  pageHooks.syncNumericPairs();
}

function bindWorkspacePrefs() {
  const keys = { uiTheme: 'theme', uiDensity: 'density', editorSize: 'editorSize', editorLine: 'editorLine', editorWidth: 'editorWidth' };
  for (const id of Object.keys(keys)) {
    const el = $(id);
    if (!el) continue;
    el.addEventListener('input', () => {
      workspacePrefs[keys[id]] = el.type === 'range' ? Number(el.value) : el.value;
      applyWorkspacePrefs();
    });
  }
  const optionsBtn = $('writingOptionsBtn');
  const options = $('writingOptions');
  if (optionsBtn && options) {
    optionsBtn.addEventListener('click', () => {
      options.hidden = !options.hidden;
      optionsBtn.setAttribute('aria-expanded', options.hidden ? 'false' : 'true');
    });
  }
  const area = $('edArea');
  const count = $('edCount');
  if (area && count) area.addEventListener('input', () => {
    count.textContent = wordCountText(area.innerText || area.textContent || '');
  });
}

// ---- library sort and starter templates

function bindLibrarySort() {
  const sel = $('libSort');
  if (!sel) return;
  const stored = store.get(LIBRARY_SORT_KEY, 'recent');
  sel.value = LIBRARY_SORTS.includes(stored) ? stored : 'recent';
  sel.addEventListener('change', () => store.set(LIBRARY_SORT_KEY, sel.value));
  renderLibrary();
}

function useStarterTemplate(sel) {
  const tpl = STARTER_TEMPLATES[sel.value];
  sel.value = '';
  if (!tpl || pageHooks.guestBlocked('edit')) return;
  openEditor(null);
  const name = $('edName');
  const area = $('edArea');
  if (name) name.value = tpl.name;
  if (area) {
    area.innerHTML = templateHtml(tpl.paragraphs);
    area.dispatchEvent(new Event('input', { bubbles: true }));
  }
}

// ---- the Preferences dialog: the Workspace & devices pane, shared with the Customize panel

function buildWorkspaceDialog() {
  const dialog = document.createElement('dialog');
  dialog.className = 'workspace-dialog';
  dialog.setAttribute('aria-label', 'Workspace settings');
  const heading = document.createElement('h2');
  heading.textContent = 'Your workspace';
  const content = document.createElement('div');
  content.className = 'workspace-dialog-body';
  const done = document.createElement('button');
  done.type = 'button';
  done.className = 'primary';
  done.textContent = 'Done';
  done.addEventListener('click', () => dialog.close());
  dialog.append(heading, content, done);
  dialog.addEventListener('close', returnWorkspacePane);
  document.body.appendChild(dialog);
  return dialog;
}

function openWorkspaceDialog() {
  const pane = $('pane-workspace');
  if (!workspaceDialog || !pane || workspaceDialog.open) return;
  const search = $('settingsSearch');
  if (search && search.value) {
    search.value = '';
    refilterSettings();
  }
  workspacePaneHome = document.createComment('pane-workspace');
  pane.before(workspacePaneHome);
  workspaceDialog.querySelector('.workspace-dialog-body').appendChild(pane);
  // Shown here whichever category the panel shows; kv_pane stays as it is.
  pane.classList.add('on');
  workspaceDialog.showModal();
}

function returnWorkspacePane() {
  const pane = $('pane-workspace');
  if (pane && workspacePaneHome) {
    workspacePaneHome.replaceWith(pane);
    pane.classList.toggle('on', selectedPane === 'pane-workspace');
  }
  workspacePaneHome = null;
  const btn = $('workspaceBtn');
  if (btn) btn.focus();
}

// ---- layout moves at load

function moveLayout() {
  const details = $('shortcutDetails');
  const home = $('shortcutHome');
  if (details && home) home.appendChild(details);
  const actions = document.querySelector('.library-actions');
  const tools = document.querySelector('.library-tools');
  if (actions && tools) tools.before(actions);
}

(function wireWorkspace() {
  bindWorkspacePrefs();
  applyWorkspacePrefs();
  bindLibrarySort();
  const tpl = $('starterTemplate');
  if (tpl) tpl.addEventListener('change', () => useStarterTemplate(tpl));
  const btn = $('workspaceBtn');
  if (btn) {
    workspaceDialog = buildWorkspaceDialog();
    btn.addEventListener('click', openWorkspaceDialog);
  }
  moveLayout();
})();
