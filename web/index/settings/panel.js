// ---- Customize panel: seven categories as tabs (and a select), a ranked search, and the panel's
// opening and closing (a sidebar, or a modal dialog in a window 840 px wide or less) ----
import { $, hideFor } from '../page/elements.js';
import { pageHooks } from '../page/hooks.js';
import { store } from '../page/store.js';
import { helpMark, helpShown } from '../page/help-buttons.js';
import { popupAlive, setDetachedReader } from '../reader/window.js';
import { testHookAdd } from '../dev/test-hook.js';

const PANE_KEY = 'kv_pane';
const DEFAULT_PANE = 'pane-basics';
const MODAL_MAX_WIDTH = 840;
const NO_SETTINGS_FOUND =
  'No settings found. Try \u201cdelay\u201d, \u201caccuracy\u201d, \u201cfont\u201d, \u201ccamera\u201d or \u201cspacing\u201d, or choose a category above.';

// The selected category, the setting groups ({el, pane, home}) and whether the panel is open.
export let selectedPane = DEFAULT_PANE;
let settingGroups = [];
export let inspectorOpen = false;

// ---- search ranking (pure: works on the texts of a group)

function searchWords(text) {
  return String(text).toLowerCase().split(/[^a-z0-9]+/).filter(Boolean);
}

export function normQuery(q) {
  return String(q).trim().toLowerCase().replace(/\s+/g, ' ');
}

// True when q has a word and each of its words begins some word of the texts.
function everyWordMatches(q, texts) {
  const qw = searchWords(q);
  if (!qw.length) return false;
  const have = texts.flatMap(searchWords);
  return qw.every((w) => have.some((h) => h.startsWith(w)));
}

// Rank 0 (best) to 6 of a group for a normalised query, or null when it does not match.
// `g`: { titles: [label, ...aliases], names: [...], body: [...] }, all lower case.
export function rankGroup(q, g) {
  if (!q) return null;
  if (g.titles.some((t) => t === q)) return 0;
  if (g.titles.some((t) => t.startsWith(q))) return 1;
  if (everyWordMatches(q, g.titles)) return 2;
  if (g.names.some((n) => n.startsWith(q))) return 3;
  if (everyWordMatches(q, g.titles.concat(g.names))) return 4;
  if (everyWordMatches(q, g.body)) return 5;
  if (g.body.some((b) => b.includes(q))) return 6;
  return null;
}

// ---- the texts of a group in the page

function ownText(el) {
  const copy = el.cloneNode(true);
  for (const x of copy.querySelectorAll('.q, output, .setting-result-category')) x.remove();
  return copy.textContent.replace(/\s+/g, ' ').trim().toLowerCase();
}

function groupTexts(el) {
  const label = [...el.children].find((c) => c.tagName === 'LABEL');
  const aliases = (el.getAttribute('data-aliases') || '').split(',').map((a) => a.trim().toLowerCase()).filter(Boolean);
  const titles = (label ? [ownText(label)] : []).concat(aliases);
  const names = [...el.querySelectorAll('label, .swlbl, .sub-label, .cc-row > label')]
    .filter((n) => n !== label)
    .map(ownText)
    .filter(Boolean);
  const labelled = [...el.querySelectorAll('[aria-label]')].map((n) => n.getAttribute('aria-label').toLowerCase());
  const body = [ownText(el), (el.getAttribute('data-search') || '').toLowerCase()].concat(labelled).filter(Boolean);
  return { titles, names, body };
}

// ---- categories

function paneTabs() {
  return [...document.querySelectorAll('#setTabs [role="tab"]')];
}

function paneName(paneId) {
  const tab = paneTabs().find((t) => t.dataset.pane === paneId);
  return tab ? tab.textContent.trim() : '';
}

function showPane(paneId, focusTab = false) {
  const tabs = paneTabs();
  const id = tabs.some((t) => t.dataset.pane === paneId) ? paneId : DEFAULT_PANE;
  selectedPane = id;
  const search = $('settingsSearch');
  if (search) search.value = '';
  refilterSettings();
  for (const t of tabs) {
    const on = t.dataset.pane === id;
    t.classList.toggle('on', on);
    t.setAttribute('aria-selected', on ? 'true' : 'false');
    t.tabIndex = on ? 0 : -1;
    if (on && focusTab) t.focus();
  }
  revealTab(tabs.find((t) => t.dataset.pane === id));
  for (const p of document.querySelectorAll('#settings .tabpane')) p.classList.toggle('on', p.id === id);
  const sel = $('settingsCategory');
  if (sel) sel.value = id;
  store.set(PANE_KEY, id);
  const area = $('settings');
  if (area) area.scrollTop = 0;
}

// The tab strip scrolls sideways without a scroll bar: the selected tab is brought fully into it.
function revealTab(tab) {
  const strip = tab ? tab.parentElement : null;
  if (!strip || !strip.clientWidth) return;
  const left = tab.getBoundingClientRect().left - strip.getBoundingClientRect().left + strip.scrollLeft;
  const right = left + tab.getBoundingClientRect().width;
  if (left < strip.scrollLeft) strip.scrollLeft = left;
  else if (right > strip.scrollLeft + strip.clientWidth) strip.scrollLeft = right - strip.clientWidth;
}

function onTabKey(e) {
  const tabs = paneTabs();
  const at = tabs.indexOf(e.currentTarget);
  const to = { ArrowRight: at + 1, ArrowLeft: at - 1, Home: 0, End: tabs.length - 1 }[e.key];
  if (to === undefined) return;
  e.preventDefault();
  showPane(tabs[(to + tabs.length) % tabs.length].dataset.pane, true);
}

// ---- refiltering

function resultButton(group) {
  let btn = group.el.querySelector(':scope > .setting-result-category');
  if (!btn) {
    btn = document.createElement('button');
    btn.type = 'button';
    btn.className = 'setting-result-category';
    btn.textContent = 'Open in ' + paneName(group.pane);
    btn.addEventListener('click', () => openGroup(group));
    group.el.insertBefore(btn, group.el.firstChild);
  }
  return btn;
}

function openGroup(group) {
  showPane(group.pane);
  group.el.scrollIntoView({ block: 'nearest' });
  const target = [...group.el.querySelectorAll('select, input, button')].find(
    (n) => !n.classList.contains('setting-result-category') && !n.classList.contains('q'),
  );
  if (target) target.focus();
}

export function refilterSettings() {
  const search = $('settingsSearch');
  const q = normQuery(search ? search.value : '');
  const area = $('settings');
  const tabs = $('setTabs');
  const hits = $('settingsHits');
  if (area) area.classList.toggle('searching', !!q);
  if (tabs) tabs.hidden = !!q;
  if (hits) hits.hidden = !q;
  for (const g of settingGroups) g.home.after(g.el);
  const matched = [];
  settingGroups.forEach((g, order) => {
    const rank = q ? rankGroup(q, g.texts) : 0;
    // A group the reading mode hides stays hidden: the search shows only what the mode allows.
    hideFor(g.el, 'search', rank === null);
    resultButton(g).hidden = !q;
    if (rank !== null) matched.push({ g, rank, order });
  });
  if (q && hits) {
    matched.sort((a, b) => a.rank - b.rank || a.order - b.order);
    for (const m of matched) hits.appendChild(m.g.el);
  }
  const status = $('settingsResults');
  if (!status) return;
  status.hidden = !q;
  if (!q) return;
  const shown = matched.filter((m) => !m.g.el.hidden && m.g.el.style.display !== 'none').length;
  status.textContent = shown ? shown + ' matching groups' : NO_SETTINGS_FOUND;
}

// ---- the panel

function inspectorModal() {
  return window.innerWidth <= MODAL_MAX_WIDTH;
}

export function setInspector(open, returnFocus = false) {
  const panel = $('inspector');
  const view = $('controlView');
  if (!panel || !view) return;
  const wasOpen = inspectorOpen;
  inspectorOpen = !!open;
  view.classList.toggle('inspector-open', inspectorOpen);
  const btn = $('customizeBtn');
  if (btn) btn.setAttribute('aria-expanded', inspectorOpen ? 'true' : 'false');
  panel.inert = !inspectorOpen;
  const modal = inspectorOpen && inspectorModal();
  for (const el of [$('appbar'), view.querySelector('.ws-head'), $('previewWrap'), $('transport')]) {
    if (el) el.inert = modal;
  }
  panel.setAttribute('role', modal ? 'dialog' : 'complementary');
  if (modal) panel.setAttribute('aria-modal', 'true');
  else panel.removeAttribute('aria-modal');
  if (wasOpen && !inspectorOpen) window.dispatchEvent(new Event('kv-customization-closed'));
  if (inspectorOpen) {
    if (!(wasOpen && panel.contains(document.activeElement))) {
      const cat = $('settingsCategory');
      if (cat) cat.focus();
    }
  } else if (returnFocus && btn) {
    btn.focus();
  }
}

// The panel's controls that Tab may reach.
function panelFocusables(panel) {
  return [...panel.querySelectorAll('button, input, select, a[href]')].filter(
    (el) => !el.disabled && el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden',
  );
}

function onPanelKey(e) {
  const panel = e.currentTarget;
  // A help mark showing its help takes the Escape (the help marks hide it at the document).
  if (e.key === 'Escape' && !e.defaultPrevented && !helpShown(helpMark(e.target))) {
    e.preventDefault();
    e.stopPropagation();
    setInspector(false, true);
    return;
  }
  if (e.key !== 'Tab' || !inspectorOpen || !inspectorModal()) return;
  const list = panelFocusables(panel);
  if (!list.length) return;
  const first = list[0];
  const last = list[list.length - 1];
  if (e.shiftKey && (document.activeElement === first || !panel.contains(document.activeElement))) {
    e.preventDefault();
    last.focus();
  } else if (!e.shiftKey && document.activeElement === last) {
    e.preventDefault();
    first.focus();
  }
}

function onSearchKey(e) {
  if (e.key !== 'Escape' || e.currentTarget.value === '') return;
  e.preventDefault();
  e.stopPropagation();
  showPane(selectedPane);
  e.currentTarget.focus();
}

(function wireCustomizePanel() {
  const area = $('settings');
  if (!area) return;
  const hits = document.createElement('div');
  hits.id = 'settingsHits';
  hits.className = 'grid';
  hits.hidden = true;
  area.insertBefore(hits, area.firstChild);
  for (const el of area.querySelectorAll('.tabpane .set')) {
    const home = document.createComment('setting group');
    el.before(home);
    settingGroups.push({ el, pane: el.closest('.tabpane').id, home, texts: groupTexts(el) });
  }
  for (const tab of paneTabs()) {
    tab.id = 'tab-' + tab.dataset.pane;
    tab.setAttribute('aria-controls', tab.dataset.pane);
    const pane = $(tab.dataset.pane);
    if (pane) {
      pane.setAttribute('role', 'tabpanel');
      pane.setAttribute('aria-labelledby', tab.id);
    }
    tab.addEventListener('click', () => showPane(tab.dataset.pane));
    tab.addEventListener('keydown', onTabKey);
  }
  const cat = $('settingsCategory');
  if (cat) cat.addEventListener('change', () => showPane(cat.value));
  const search = $('settingsSearch');
  if (search) {
    search.addEventListener('input', refilterSettings);
    search.addEventListener('keydown', onSearchKey);
  }
  const panel = $('inspector');
  if (panel) {
    panel.inert = true;
    panel.addEventListener('keydown', onPanelKey);
  }
  const btn = $('customizeBtn');
  if (btn) btn.addEventListener('click', () => setInspector(!inspectorOpen));
  const close = $('closeInspector');
  if (close) close.addEventListener('click', () => setInspector(false, true));
  const backdrop = $('inspectorBackdrop');
  if (backdrop) backdrop.addEventListener('click', () => setInspector(false, true));
  let wasModal = inspectorModal();
  window.addEventListener('resize', () => {
    const modal = inspectorModal();
    if (modal !== wasModal && inspectorOpen) setInspector(true);
    wasModal = modal;
  });
  const stored = store.get(PANE_KEY, DEFAULT_PANE);
  showPane(typeof stored === 'string' ? stored : DEFAULT_PANE);
  pageHooks.setInspector = setInspector;
  testHookAdd({
    setInspector: (open, returnFocus) => setInspector(open, returnFocus),
    // Where the reader opens next: "window" (the prompter window) or inline; an open reader stays.
    setReaderMode: (where) => {
      if (!popupAlive()) setDetachedReader(where === 'window');
    },
  });
})();
