import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startHarness } from './harness.mjs';

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  await h.close();
});

const VERSION_JS = "window.KV_VERSION = '1.5.15'; window.KV_CHANNEL = 'beta';";

// Opens the workspace. `version`: body of /version.js (null: the file is missing); `storage`: key →
// raw text put into local storage before the page script runs; `init`: more code run before it.
async function openWorkspace({ query = '', version = VERSION_JS, storage, init, viewport } = {}) {
  const errors = [];
  const page = await h.openPage('/index.html' + query, {
    viewport,
    beforeLoad: async (p) => {
      p.on('pageerror', (e) => errors.push(String(e)));
      await p.setRequestInterception(true);
      p.on('request', (req) => {
        // The account check is left unanswered: these tests look at the page before it knows who is signed in.
        if (new URL(req.url()).pathname === '/api/auth/me') return undefined;
        if (new URL(req.url()).pathname !== '/version.js') return req.continue();
        if (version === null) return req.respond({ status: 404, contentType: 'text/plain', body: '' });
        return req.respond({ status: 200, contentType: 'text/javascript', body: version });
      });
      if (storage) {
        await p.evaluateOnNewDocument((entries) => {
          if (sessionStorage.getItem('seeded')) return;
          sessionStorage.setItem('seeded', '1');
          for (const [k, v] of entries) localStorage.setItem(k, v);
        }, Object.entries(storage));
      }
      if (init) await p.evaluateOnNewDocument(init);
    },
  });
  page.errors = errors;
  return page;
}

// Every id of the page's contract, by region.
const IDS = {
  appbar: ['appbar', 'abAccount', 'abSignin', 'abSignout', 'verBadge'],
  library: ['libraryView', 'legalNotice', 'dismissLegalNotice', 'videosBtn', 'workspaceBtn', 'libSort', 'libraryCount', 'selectModeBtn',
    'newFolderMenuBtn', 'backupLibraryBtn', 'restoreLibraryBtn', 'libraryBackupFile', 'libFilter', 'guestBanner', 'guestBannerDemo',
    'libraryState', 'folderPanel', 'folderToggle', 'newFolderBtn', 'folderTree', 'folderCrumbs', 'selectBar', 'selectCount',
    'selectAllBtn', 'moveSelBtn', 'exportSelBtn', 'deleteSelBtn', 'selectDoneBtn', 'scriptList', 'noMatch', 'emptyLib', 'uploadBtn',
    'uploadFolderBtn', 'newBtn', 'demoBtn', 'starterTemplate', 'fileInput', 'folderInput', 'undoBar', 'undoText', 'undoBtn',
    'selectedScriptLabel', 'startBtn'],
  folderDialog: ['folderDialog', 'folderDialogTitle', 'folderDialogText', 'folderPickWrap', 'folderPick', 'folderNameWrap', 'folderName',
    'folderDialogError', 'folderDialogOk', 'folderDialogAlt', 'folderDialogCancel'],
  guestGate: ['guestGate', 'guestGateTitle', 'guestGateBody', 'guestGateWhy', 'guestGateLocal', 'guestGateSignup', 'guestGateSignin', 'guestGateClose'],
  voiceNotice: ['voiceNotice', 'voiceNoticeTitle', 'voiceNoticeBody', 'voiceNoticeEngine', 'voiceNoticeFallback', 'voiceNoticeAccept', 'voiceNoticeCancel'],
  recordStudio: ['recordStudio', 'recordTitle', 'closeRecordStudio', 'recordPreview', 'recordReadiness', 'recordStatus', 'studioCamera',
    'studioEnableCamera', 'studioMic', 'recordDestination', 'recBtn', 'studioVideos', 'studioCameraOff'],
  cameraSettings: ['cameraSettings', 'cameraSettingsTitle', 'cameraSettingsClose', 'bridgeSetup', 'bridgeBuiltInStatus', 'bridgeBuiltIn',
    'bridgeAddress', 'bridgeToken', 'bridgeConnect', 'bridgeDisconnect', 'bridgeStatus', 'bridgeStart', 'bridgeStop', 'bridgeCommandStatus',
    'bridgeCameras', 'bridgePreviewWrap', 'bridgePreview', 'bridgePreviewStatus', 'bridgePreviewStop'],
  videoLibrary: ['videoLibrary', 'videoLibraryTitle', 'closeVideoLibrary', 'videoSearch', 'videoImportBtn', 'videoImport', 'videoPersist',
    'videoStorage', 'takePlayer', 'videoMessage', 'videoList'],
  editor: ['editorModal', 'editorBox', 'edTitle', 'edName', 'edToolbar', 'writingTools', 'edCount', 'writingOptionsBtn', 'writingOptions',
    'editorSize', 'editorLine', 'editorWidth', 'edArea', 'edCancel', 'edSave'],
  workspace: ['controlView', 'backBtn', 'scriptName', 'editLiveBtn', 'reopenBtn', 'recordSetupBtn', 'customizeBtn', 'inspectorBackdrop',
    'previewWrap', 'preview', 'previewText', 'pvEyeline', 'resyncChip', 'resyncBtn', 'transport', 'goBtn', 'transportProMode', 'restartBtn',
    'focusBtn', 'micState', 'micDot', 'micLabel', 'engineBadge', 'cueWrap', 'cueSel', 'stats', 'transportVoiceHint', 'pvHint', 'progressWrap',
    'progressBar', 'progressFill', 'progressPct', 'shortcutHome', 'shortcutDetails', 'ctlHint', 'note'],
  inspector: ['inspector', 'setHead', 'closeInspector', 'settingsCategory', 'settingsSearch', 'settingsResults', 'setTabs', 'settings',
    'pane-basics', 'grp-mode', 'modeSeg', 'speedCtl', 'speedOut', 'timedBtn', 'timedRow', 'timedMin', 'timedSec', 'fsCtl', 'fsOut', 'fsMinus',
    'fsPlus', 'schemeSel', 'schemeSaveBtn', 'schemeDelBtn', 'schemeOut',
    'pane-reading', 'textAlign', 'letterSpace', 'wordSpace', 'paragraphSpace', 'textWeight', 'letterSpaceOut', 'wordSpaceOut',
    'paragraphSpaceOut', 'lhCtl', 'mxCtl', 'eyeCtl', 'satCtl', 'sabCtl', 'glideCtl', 'leadCtl', 'lhOut', 'mxOut', 'eyeOut', 'satOut', 'sabOut',
    'glideOut', 'leadOut', 'fontSel',
    'pane-look', 'ccInk', 'ccInkHex', 'ccCur', 'ccCurHex', 'ccBg', 'ccBgHex', 'ccDim', 'ccDimHex', 'ccLine', 'ccLineHex', 'ccWarn', 'mirrorBtn',
    'flipBtn', 'capsBtn', 'dimBtn', 'markBtn', 'lineBtn', 'tightBtn', 'saveDefBtn', 'loadDefBtn', 'resetDefBtn', 'defOut',
    'pane-behavior', 'cueDuration', 'cueSeg', 'loopBtn', 'padBtn', 'padStatus', 'smoothBtn', 'parenBtn',
    'pane-voice', 'engineSel', 'fallbackSel', 'fallbackHint', 'voiceNoticeShow', 'proModeSet', 'proModeSel', 'proModeHint', 'micSel', 'camSel',
    'camHint', 'camPermBtn', 'mirrorCamBtn', 'recordSettingsBtn', 'endpointSet', 'deepgramUrl', 'diagCopyBtn', 'diagOut',
    'pane-workspace', 'uiTheme', 'uiDensity', 'phonePairHint', 'pairRemoteBtn', 'remotePairDetails', 'remotePairLink', 'copyRemoteLink',
    'endRemoteBtn', 'remotePairStatus',
    'pane-setups', 'setupName', 'saveSetupBtn', 'savedSetup', 'applySetupBtn', 'deleteSetupBtn', 'exportSetupBtn', 'importSetupBtn',
    'setupFile', 'setupStatus'],
};

// The developer set: removed from the page without the developer flag.
const DEV_ONLY = ['endpointSet', 'deepgramUrl', 'diagCopyBtn', 'diagOut'];

test('the built page: head scripts in order, one inline script, the body starts with the version script', () => {
  const html = fs.readFileSync(path.join(h.dist, 'index.html'), 'utf8');
  const head = html.slice(0, html.indexOf('</head>'));
  const srcs = [...head.matchAll(/<script src="([^"]+)"><\/script>/g)].map((m) => m[1]);
  assert.deepEqual(srcs, ['/desktop.js', '/auth.js', '/account.js', '/onboarding.js', '/camera-settings.js']);
  assert.ok(head.indexOf('<style>') > head.lastIndexOf('<script'), 'the stylesheet follows the five scripts');
  assert.equal([...html.matchAll(/<script>/g)].length, 1, 'exactly one inline script');
  assert.match(html, /<body data-ui-theme="night">\s*<script src="\/version\.js"><\/script>\s*<link rel="modulepreload" href="\/audio-capture\.js\?v=2">/);
  assert.doesNotMatch(html, /\son[a-z]+="/i, 'no inline event-handler attributes');
  for (const f of ['desktop.js', 'auth.js', 'account.js', 'onboarding.js', 'camera-settings.js', 'audio-capture.js', 'document-import-worker.js']) {
    assert.ok(fs.existsSync(path.join(h.dist, f)), f);
  }
  const table = JSON.parse(fs.readFileSync(path.join(h.dist, 'shortcuts.json'), 'utf8'));
  assert.equal(table.shortcuts.filter((r) => r.where === 'menu').length, 6);
  assert.ok(table.shortcuts.every((r) => ['prompter', 'menu'].includes(r.where) && r.keys && r.does));
});

test('every id of the workspace exists once; the page starts in the library', async () => {
  const page = await openWorkspace();
  const all = Object.values(IDS).flat();
  const counts = await page.evaluate((ids) => ids.map((id) => document.querySelectorAll('[id="' + id + '"]').length), all);
  const wrong = all.filter((id, i) => counts[i] !== (DEV_ONLY.includes(id) ? 0 : 1));
  assert.deepEqual(wrong, [], 'ids missing or repeated (the developer set only with the developer flag)');
  const dev = await openWorkspace({ query: '?kv_dev=1' });
  const devCounts = await dev.evaluate((ids) => ids.map((id) => document.querySelectorAll('[id="' + id + '"]').length), DEV_ONLY);
  assert.deepEqual(devCounts, DEV_ONLY.map(() => 1));
  await dev.evaluate(() => localStorage.removeItem('kv_dev'));
  await dev.close();

  const state = await page.evaluate(() => ({
    title: document.title,
    theme: document.body.dataset.uiTheme,
    library: getComputedStyle(document.getElementById('libraryView')).display,
    control: getComputedStyle(document.getElementById('controlView')).display,
    openDialogs: document.querySelectorAll('dialog[open]').length,
    editorShown: getComputedStyle(document.getElementById('editorModal')).display,
    panes: [...document.querySelectorAll('.tabpane')].filter((p) => getComputedStyle(p).display !== 'none').map((p) => p.id),
    startDisabled: document.getElementById('startBtn').disabled,
    heading: getComputedStyle(document.querySelector('h1')).display,
    appbarHeight: document.getElementById('appbar').getBoundingClientRect().height,
  }));
  assert.deepEqual(state, {
    title: 'Scrollvane — Voice-Tracking Teleprompter',
    theme: 'night',
    library: 'flex',
    control: 'none',
    openDialogs: 0,
    editorShown: 'none',
    panes: ['pane-basics'],
    startDisabled: true,
    heading: 'none',
    appbarHeight: 56,
  });
  assert.deepEqual(page.errors, []);
  await page.close();
});

// The page's own texts, by id: the element's text (a switch: its label), or a CSS selector's.
const TEXTS = {
  abAccount: 'Account', abSignin: 'Sign in', abSignout: 'Sign out', videosBtn: 'Recordings', workspaceBtn: 'Preferences',
  selectModeBtn: 'Select', newFolderMenuBtn: 'New folder', backupLibraryBtn: 'Back up', restoreLibraryBtn: 'Restore',
  guestBannerDemo: 'Try the demo', libraryState: 'Loading your scripts…', selectCount: '0 selected', selectAllBtn: 'Select all',
  moveSelBtn: 'Move to…', exportSelBtn: 'Export (.zip)', deleteSelBtn: 'Delete', selectDoneBtn: 'Done', uploadBtn: 'Upload scripts',
  uploadFolderBtn: 'Upload folder', newBtn: 'New script', demoBtn: 'Try a sample', undoBtn: 'Undo', selectedScriptLabel: 'Choose a script',
  startBtn: 'Open prompter →',
  folderDialogTitle: 'New folder', folderDialogOk: 'Create', folderDialogAlt: 'Delete', folderDialogCancel: 'Cancel',
  guestGateTitle: 'Create a free account to keep going', guestGateSignup: 'Create free account', guestGateSignin: 'Sign in',
  guestGateClose: 'Keep trying the demo',
  voiceNoticeTitle: 'Before Scrollvane listens', voiceNoticeAccept: 'Start listening', voiceNoticeCancel: 'Not now',
  recordTitle: 'Set up your next take.', recordStatus: 'Turn on your camera to frame your shot.', studioEnableCamera: 'Turn on camera',
  recBtn: 'Start recording', studioVideos: 'View recordings', studioCameraOff: 'Turn off camera',
  cameraSettingsTitle: 'Camera recording', bridgeSetup: 'Add or manage cameras', bridgeBuiltIn: 'Reconnect built-in service',
  bridgeStart: 'Record selected cameras', bridgeStop: 'Stop selected cameras', bridgePreviewStop: 'Close camera preview',
  videoLibraryTitle: 'Your recordings', videoImportBtn: 'Import video', videoPersist: 'Protect local storage',
  edTitle: 'Edit script', writingOptionsBtn: 'Text & canvas',
  backBtn: '← Scripts', editLiveBtn: 'Edit script', reopenBtn: 'Pop out', recordSetupBtn: '● Record', customizeBtn: 'Customize',
  resyncBtn: 'Jump there (R)', goBtn: 'Listen', restartBtn: 'Restart', focusBtn: 'Focus', micLabel: 'standby',
  pvHint: 'Scroll to move · click a word to jump · R to resync', progressPct: '0%',
  speedOut: '60 px/s', schemeSaveBtn: 'Save as scheme…', schemeDelBtn: 'Delete',
  saveDefBtn: 'Save as my default', loadDefBtn: 'Restore my default', resetDefBtn: 'Factory reset',
  mirrorBtn: 'Mirror ↔', flipBtn: 'Flip ↕', capsBtn: 'CAPS', dimBtn: 'Dim read text', markBtn: 'Word highlight', lineBtn: 'Reading line',
  tightBtn: 'Tight paragraphs', loopBtn: 'Loop (auto)', padBtn: 'Game controller', smoothBtn: 'Smooth follow', parenBtn: 'Dim stage directions',
  mirrorCamBtn: 'Mirror Preview', timedBtn: 'Use a target time',
  voiceNoticeShow: 'About voice processing', camPermBtn: 'Allow camera access', recordSettingsBtn: 'Recording studio →',
  diagCopyBtn: 'Copy diagnostics', pairRemoteBtn: 'Pair another phone', copyRemoteLink: 'Copy pairing link', endRemoteBtn: 'End pairing',
  saveSetupBtn: 'Save setup', applySetupBtn: 'Apply', deleteSetupBtn: 'Delete setup', exportSetupBtn: 'Export setup', importSetupBtn: 'Import setup',
  '#setHead h2': 'Customize', '#appbar .ab-label': 'Workspace', '#shortcutDetails > summary': 'Keyboard shortcuts & tips',
  // The heading holds the version badge.
  'h1': 'Scrollvane · voice-tracking teleprompter 1.5.15 · beta',
};

// Select options as [value, text]; null text: only the values are the contract.
const OPTIONS = {
  libSort: [['recent', 'Recently updated'], ['name', 'Name A–Z'], ['length', 'Shortest first']],
  starterTemplate: [['', 'Use a template…'], ['lesson', 'Teach a lesson'], ['video', 'Record a short video'], ['talk', 'Give a talk']],
  recordDestination: [['library', 'Recordings library on this device'], ['file', 'Choose a file / device export']],
  fontSel: [['sans', 'Sans (Helvetica)'], ['serif', 'Serif (Georgia)'], ['mono', 'Mono (Consolas)']],
  uiTheme: [['night', 'Dark'], ['paper', 'Light']],
  textAlign: [['left', 'Left'], ['center', 'Center'], ['right', 'Right']],
  voiceNoticeEngine: [['auto'], ['deepgram'], ['browser']],
  engineSel: [['auto'], ['deepgram'], ['browser']],
  voiceNoticeFallback: [['basic'], ['never']],
  fallbackSel: [['basic'], ['never']],
  proModeSel: [['instant'], ['quick'], ['thinking']],
  transportProMode: [['instant'], ['quick'], ['thinking']],
  uiDensity: [['comfortable'], ['compact']],
  settingsCategory: [['pane-basics', 'Start here'], ['pane-reading', 'Text & layout'], ['pane-look', 'Colors & reading aids'],
    ['pane-behavior', 'Playback'], ['pane-voice', 'Microphone & camera'], ['pane-workspace', 'Workspace & devices'], ['pane-setups', 'Saved setups']],
};
const FIRST_OPTION = { studioMic: 'System default', micSel: 'System default', camSel: 'Off (no camera)', savedSetup: 'Choose a setup' };

// Ranges as min, max, step, and the starting value where it is part of the contract.
const RANGES = {
  speedCtl: [10, 300, 1], fsCtl: [18, 160, 0.5], timedMin: [0, 180, 1, 5], timedSec: [0, 59, 1, 0],
  letterSpace: [-1, 8, 0.1], wordSpace: [0, 24, 0.5], paragraphSpace: [0, 3, 0.1], textWeight: [400, 700, 100],
  lhCtl: [0.9, 2.2, 0.01], mxCtl: [4, 22, 1], eyeCtl: [20, 60, 1], satCtl: [0, 15, 1], sabCtl: [0, 15, 1], glideCtl: [1, 3, 1], leadCtl: [0, 8, 1],
  cueDuration: [0, 5, 1], editorSize: [14, 36, 1, 20], editorLine: [1.2, 2.5, 0.1, 1.8], editorWidth: [40, 100, 1, 80],
};

const ATTRS = {
  abAccount: { href: '/account' }, abSignin: { href: '/login' },
  guestGateSignup: { href: '/signup?next=%2Fapp%2F' }, guestGateSignin: { href: '/login?next=%2Fapp%2F' },
  libraryBackupFile: { type: 'file', accept: '.json,application/json' }, videoImport: { type: 'file', accept: 'video/*,.webm,.mp4,.mov' },
  setupFile: { type: 'file', accept: 'application/json,.json' }, folderName: { maxlength: '200' }, edName: { maxlength: '100' },
  setupName: { maxlength: '60' }, bridgeToken: { type: 'password' }, legalNotice: { 'data-notice-copy': /./ },
  bridgeAddress: { value: /^http:\/\/(127\.0\.0\.1|localhost):8088\/?$/ }, edArea: { contenteditable: 'true' },
};
const HIDDEN = ['abAccount', 'abSignin', 'abSignout', 'legalNotice', 'selectModeBtn', 'libraryBackupFile', 'libFilter', 'guestBanner', 'folderPanel',
  'fileInput', 'folderInput', 'undoBar', 'folderDialogAlt', 'guestGateLocal', 'bridgePreviewWrap', 'videoImport', 'takePlayer',
  'writingOptions', 'resyncChip', 'cueWrap', 'settingsResults', 'remotePairDetails', 'setupFile'];
const DISABLED = ['startBtn', 'bridgeDisconnect', 'bridgeStart', 'bridgeStop'];

test('the page texts, options, ranges and starting states', async () => {
  // With the developer flag, so that the developer set's texts are there too.
  const page = await openWorkspace({ query: '?kv_dev=1' });
  const got = await page.evaluate((texts, options, first, ranges, attrs, hidden, disabled) => {
    const el = (key) => document.getElementById(key) || document.querySelector(key);
    const textOf = (e) => (e.querySelector('.swlbl') || e).textContent.trim();
    const opts = (e) => [...e.options].map((o) => [o.value, o.textContent.trim()]);
    const attr = (e, name) => (name === 'value' ? e.value : e.getAttribute(name));
    return {
      texts: Object.fromEntries(Object.keys(texts).map((k) => [k, el(k) ? textOf(el(k)).replace(/\s+/g, ' ') : null])),
      options: Object.fromEntries(Object.keys(options).map((k) => [k, opts(el(k))])),
      first: Object.fromEntries(Object.keys(first).map((k) => [k, opts(el(k))[0]])),
      ranges: Object.fromEntries(Object.keys(ranges).map((k) => {
        const e = el(k);
        return [k, [e.type, Number(e.min), Number(e.max), Number(e.step), Number(e.value)]];
      })),
      attrs: Object.fromEntries(Object.entries(attrs).map(([k, a]) => [k, Object.fromEntries(Object.keys(a).map((n) => [n, attr(el(k), n)]))])),
      hidden: hidden.filter((k) => !el(k).hidden),
      disabled: disabled.filter((k) => !el(k).disabled),
      fileInput: { multiple: el('fileInput').multiple, accept: el('fileInput').accept.split(','), dir: el('folderInput').webkitdirectory },
      folderButtonShown: !el('uploadFolderBtn').hidden,
      preview: { muted: el('recordPreview').muted, inline: el('recordPreview').playsInline, tag: el('recordPreview').tagName },
      stats: [...el('stats').children].map((s) => [...s.children].map((c) => c.textContent.trim()).concat(s.classList.contains('hot'))),
      modes: [...el('modeSeg').querySelectorAll('button')].map((b) => [b.dataset.mode, b.textContent.trim()]),
      cues: [...el('cueSeg').querySelectorAll('button')].map((b) => [b.dataset.cue, b.textContent.trim()]),
      tabs: [...el('setTabs').querySelectorAll('button')].map((b) => [b.dataset.pane, b.textContent.trim()]),
      toolbar: [...el('edToolbar').querySelectorAll('button')].map((b) => b.dataset.cmd || 'block:' + b.dataset.block).sort(),
      // The chip's first child carries the words heard further on; the button follows it.
      chip: (() => {
        const first = el('resyncChip').firstElementChild;
        return { separate: !!first && first.id !== 'resyncBtn' && !first.contains(el('resyncBtn')), empty: !!first && first.textContent === '' };
      })(),
      links: [...document.querySelectorAll('#appbar a')].filter((a) => !a.id).map((a) => [a.getAttribute('href'), a.textContent.trim()]),
    };
  }, TEXTS, OPTIONS, FIRST_OPTION, RANGES, ATTRS, HIDDEN, DISABLED);

  assert.deepEqual(got.texts, TEXTS);
  assert.deepEqual(got.options, Object.fromEntries(Object.entries(OPTIONS).map(([k, list]) =>
    [k, list.map(([v, t], i) => [v, t === undefined ? got.options[k][i]?.[1] : t])])));
  assert.deepEqual(got.first, Object.fromEntries(Object.entries(FIRST_OPTION).map(([k, t]) => [k, ['', t]])));
  for (const [k, [min, max, step, value]] of Object.entries(RANGES)) {
    const [type, ...rest] = got.ranges[k];
    assert.equal(type, 'range', k);
    assert.deepEqual(value === undefined ? rest.slice(0, 3) : rest, value === undefined ? [min, max, step] : [min, max, step, value], k);
  }
  for (const [k, a] of Object.entries(ATTRS)) {
    for (const [n, want] of Object.entries(a)) {
      if (want instanceof RegExp) assert.match(String(got.attrs[k][n]), want, `${k} ${n}`);
      else assert.equal(got.attrs[k][n], want, `${k} ${n}`);
    }
  }
  assert.deepEqual(got.hidden, [], 'hidden at load');
  assert.deepEqual(got.disabled, [], 'disabled at load');
  assert.equal(got.fileInput.multiple, true);
  assert.equal(got.fileInput.dir, true, 'folderInput picks a directory');
  assert.equal(got.folderButtonShown, true, 'a desktop web view that picks folders shows Upload folder');
  for (const a of ['.docx', '.pdf', '.rtf', '.html', '.htm', '.txt', '.md', 'text/plain', 'text/html', 'application/pdf', 'text/markdown']) {
    assert.ok(got.fileInput.accept.includes(a), 'fileInput accepts ' + a);
  }
  assert.deepEqual(got.preview, { muted: true, inline: true, tag: 'VIDEO' });
  assert.deepEqual(got.stats, [['Time', '00:00', false], ['WPM', '—', true], ['Left', '—', false]]);
  assert.deepEqual(got.modes, [['voice', 'Voice'], ['auto', 'Auto'], ['off', 'Manual']]);
  assert.deepEqual(got.cues, [['0', 'Off'], ['1', '1s'], ['2', '2s'], ['3', '3s'], ['4', '4s'], ['5', '5s']]);
  assert.deepEqual(got.tabs, OPTIONS.settingsCategory);
  assert.deepEqual(got.toolbar, ['block:h1', 'block:h2', 'block:p', 'bold', 'insertUnorderedList', 'italic', 'removeFormat', 'underline']);
  assert.deepEqual(got.chip, { separate: true, empty: true });
  assert.deepEqual(got.links, [['/', 'Scrollvane'], ['/help', 'Help']]);
  // The developer flag stays in the profile's storage: later pages start without it.
  await page.evaluate(() => localStorage.removeItem('kv_dev'));
  await page.close();
});

test('controls: every switch has its parts and a state that agrees with aria-checked; buttons are 44 px', async () => {
  const page = await openWorkspace();
  const wrong = await page.evaluate(() =>
    [...document.querySelectorAll('.sw')]
      .filter((b) => {
        const on = b.getAttribute('aria-checked');
        const state = b.querySelector('.swstate');
        return !(
          b.tagName === 'BUTTON' && b.getAttribute('role') === 'switch' && (on === 'true' || on === 'false') &&
          b.querySelector('.track > .knob') && b.querySelector('.swlbl') && state &&
          state.textContent === (on === 'true' ? 'On' : 'Off')
        );
      })
      .map((b) => b.id),
  );
  assert.deepEqual(wrong, []);
  // Buttons are at least 44 px each way; help marks are 28 px and segments share their row equally.
  const small = await page.evaluate(() =>
    [...document.querySelectorAll('button, a.btn')]
      .filter((b) => !b.classList.contains('q'))
      .filter((b) => {
        const cs = getComputedStyle(b);
        return parseFloat(cs.minHeight) < 44 || (!b.parentElement.classList.contains('seg') && parseFloat(cs.minWidth) < 44);
      })
      .map((b) => b.id || b.outerHTML.slice(0, 60)),
  );
  assert.deepEqual(small, []);
  await page.close();
});

test('each dialog opens modally by its id, and the editor shows with class open', async () => {
  const page = await openWorkspace();
  const dialogs = [
    ['folderDialog', 'workspace-dialog'],
    ['guestGate', 'media-dialog'],
    ['voiceNotice', 'media-dialog'],
    ['recordStudio', 'media-dialog'],
    ['cameraSettings', 'media-dialog'],
    ['videoLibrary', 'media-dialog'],
  ];
  for (const [id, cls] of dialogs) {
    const got = await page.evaluate((id) => {
      const d = document.getElementById(id);
      d.showModal();
      const r = d.getBoundingClientRect();
      const out = { tag: d.tagName, open: d.open, modal: d.matches(':modal'), cls: d.className, w: r.width, h: r.height };
      d.close();
      return out;
    }, id);
    assert.equal(got.tag, 'DIALOG', id);
    assert.ok(got.open && got.modal, id + ' opens modally');
    assert.ok(got.cls.split(' ').includes(cls), id + ' is a ' + cls);
    assert.ok(got.w > 200 && got.h > 100, id + ' has a visible size');
  }
  const editor = await page.evaluate(() => {
    const m = document.getElementById('editorModal');
    m.classList.add('open');
    const r = m.getBoundingClientRect();
    return { display: getComputedStyle(m).display, top: r.top, position: getComputedStyle(m).position };
  });
  assert.deepEqual(editor, { display: 'flex', top: 56, position: 'fixed' });
  await page.close();
});

const NIGHT = { '--bg': '#0E1830', '--panel': '#142240', '--panel2': '#18284A', '--panel3': '#1D2D52', '--edge': '#2C3F68', '--edge2': '#6F82A8',
  '--ink': '#E6EDF7', '--hud': '#A9B7CC', '--hud2': '#97A6BF', '--amber': '#FFE14D', '--on-amber': '#0E1830', '--onair': '#FF9C8C',
  '--onair-ink': '#0E1830', '--ok': '#8FE0B0', '--dim': '#6F82A8' };
const PAPER = { '--bg': '#DCE7F2', '--panel': '#FFFFFF', '--panel2': '#CFDDEB', '--panel3': '#C3D3E4', '--edge': '#A9BCD2', '--edge2': '#66768F',
  '--ink': '#17223A', '--hud': '#45506A', '--hud2': '#56607A', '--amber': '#1D3A8A', '--on-amber': '#FFFFFF', '--onair': '#A3271B',
  '--onair-ink': '#fff', '--ok': '#185733', '--dim': '#6B7589' };

test('the paper theme changes every workspace colour token and none of the reader', async () => {
  const page = await openWorkspace();
  const read = (theme) =>
    page.evaluate((theme, names) => {
      document.body.dataset.uiTheme = theme;
      const cs = getComputedStyle(document.body);
      const tokens = Object.fromEntries(names.map((n) => [n, cs.getPropertyValue(n).trim()]));
      const stage = getComputedStyle(document.getElementById('previewWrap')).backgroundColor;
      const text = getComputedStyle(document.getElementById('previewText')).color;
      return { tokens, stage, text, scheme: cs.colorScheme, page: cs.backgroundColor };
    }, theme, Object.keys(NIGHT));
  const night = await read('night');
  const paper = await read('paper');
  const back = await read('night');
  assert.deepEqual(night.tokens, NIGHT);
  assert.deepEqual(paper.tokens, PAPER);
  assert.deepEqual(back, night);
  assert.deepEqual([night.scheme, paper.scheme], ['dark', 'light']);
  assert.deepEqual([night.page, paper.page], ['rgb(14, 24, 48)', 'rgb(220, 231, 242)']);
  assert.equal(paper.stage, night.stage, 'reader background unchanged');
  assert.equal(paper.text, night.text, 'reader text unchanged');
  const fonts = await page.evaluate(() => {
    const cs = getComputedStyle(document.documentElement);
    return {
      faces: [...document.fonts].map((f) => `${f.family.replace(/"/g, '')} ${f.weight}`).sort(),
      fui: cs.getPropertyValue('--fui').trim(),
      fhud: cs.getPropertyValue('--fhud').trim(),
    };
  });
  assert.deepEqual(fonts.faces, ['Archivo 100 900', 'JetBrains Mono 100 800', 'Schibsted Grotesk 400 900']);
  assert.match(fonts.fui, /^'Schibsted Grotesk', ?Archivo,/);
  assert.equal(fonts.fhud, "'JetBrains Mono', monospace");
  await page.close();
});

test('layout rules: hidden wins, focus mode, the settings panel beside or over the stage', async () => {
  const cases = [
    { width: 1280, focus: false, expect: { inspectorPos: 'static', inspectorWidth: 360, backdrop: 'none' } },
    { width: 960, focus: false, expect: { inspectorPos: 'static', inspectorWidth: 330, backdrop: 'none' } },
    { width: 800, focus: false, expect: { inspectorPos: 'fixed', inspectorWidth: 390, backdrop: 'block' } },
  ];
  for (const c of cases) {
    const page = await openWorkspace({ viewport: { width: c.width, height: 800 } });
    const got = await page.evaluate(() => {
      document.getElementById('libraryView').style.display = 'none';
      const cv = document.getElementById('controlView');
      cv.classList.add('active', 'inspector-open');
      const insp = document.getElementById('inspector');
      return {
        inspectorPos: getComputedStyle(insp).position,
        inspectorWidth: Math.round(insp.getBoundingClientRect().width),
        backdrop: getComputedStyle(document.getElementById('inspectorBackdrop')).display,
      };
    });
    assert.deepEqual(got, c.expect, 'width ' + c.width);
    await page.close();
  }

  const page = await openWorkspace();
  const focus = await page.evaluate(() => {
    document.getElementById('libraryView').style.display = 'none';
    const cv = document.getElementById('controlView');
    cv.classList.add('active', 'inspector-open');
    const stage = document.getElementById('previewWrap');
    const before = stage.getBoundingClientRect().height;
    document.body.classList.add('focus-workspace');
    const shown = (id) => getComputedStyle(document.getElementById(id)).display !== 'none';
    return {
      grew: stage.getBoundingClientRect().height - before,
      appbar: shown('appbar'),
      header: getComputedStyle(document.querySelector('.ws-head')).display !== 'none',
      inspector: shown('inspector'),
      tally: shown('micState'),
      padding: getComputedStyle(document.body).paddingTop,
      transportRow: Math.round(document.querySelector('.transport-card').getBoundingClientRect().height) >= 88,
      hiddenBanner: (() => {
        const b = document.getElementById('guestBanner');
        return b.hidden && getComputedStyle(b).display === 'none';
      })(),
    };
  });
  assert.equal(focus.grew, 56 + 64, 'the stage takes the freed height');
  assert.deepEqual({ ...focus, grew: 0 }, { grew: 0, appbar: false, header: false, inspector: false, tally: false, padding: '0px', transportRow: true, hiddenBanner: true });
  await page.close();
});

test('old saved settings are migrated and written back at load', async () => {
  const cases = [
    { saved: { engine: 'legacy', proMode: 'fast', proFallback: 'x', countdown: true }, stored: { engine: 'auto', proMode: 'thinking', proFallback: 'basic', cueSecs: 3, dimParen: true } },
    { saved: { engine: 'legacy', cueSecs: 2, countdown: true, dimParen: false }, stored: { engine: 'auto', cueSecs: 2, dimParen: false } },
    { saved: { engine: 'legacy', cc: { bg: '#111111' } }, stored: { cc: { ink: '#f5f2e8', cur: '#e59c16', bg: '#111111', dim: '#5a5648', line: '#ffd23f' } } },
    { saved: { deepgramUrl: 'wss://old.example', fs: 80 }, stored: { deepgramUrl: /^wss:\/\/[^/]+/, fs: 80 } },
    { saved: { proMode: 'fast', fs: 70 }, stored: { proMode: 'fast', fs: 70 }, untouched: true },
  ];
  for (const c of cases) {
    const raw = JSON.stringify(c.saved);
    const page = await openWorkspace({ storage: { kv_settings: raw } });
    const text = await page.evaluate(() => localStorage.getItem('kv_settings'));
    if (c.untouched) assert.equal(text, raw, 'nothing to write back');
    const stored = JSON.parse(text);
    for (const [k, v] of Object.entries(c.stored)) {
      if (v instanceof RegExp) assert.match(stored[k], v, k);
      else assert.deepEqual(stored[k], v, `${raw}: ${k}`);
    }
    if (c.saved.deepgramUrl) assert.notEqual(stored.deepgramUrl, c.saved.deepgramUrl);
    // A reload reads the migrated form and finds nothing more to change.
    await page.reload({ waitUntil: 'load' });
    assert.equal(await page.evaluate(() => localStorage.getItem('kv_settings')), text, raw + ' after reload');
    assert.deepEqual(page.errors, []);
    await page.close();
  }
});

test('the developer flag is kept across reloads and keeps a developer relay endpoint', async () => {
  const saved = JSON.stringify({ deepgramUrl: 'wss://dev.example' });
  const page = await openWorkspace({ query: '?kv_dev=1', storage: { kv_settings: saved } });
  assert.equal(await page.evaluate(() => localStorage.getItem('kv_dev')), 'true');
  await page.goto(h.origin + '/index.html', { waitUntil: 'load' });
  assert.deepEqual(await page.evaluate(() => [localStorage.getItem('kv_dev'), localStorage.getItem('kv_settings')]), ['true', saved]);
  await page.goto(h.origin + '/index.html?kv_dev=0', { waitUntil: 'load' });
  const [flag, settings] = await page.evaluate(() => [localStorage.getItem('kv_dev'), localStorage.getItem('kv_settings')]);
  assert.equal(flag, 'false');
  assert.notEqual(JSON.parse(settings).deepgramUrl, 'wss://dev.example', 'without the flag the endpoint is reset');
  await page.close();
});

test('refused storage: the page runs on defaults and nothing is half-written', async () => {
  const saved = JSON.stringify({ engine: 'legacy', fs: 90 });
  const cases = [
    {
      name: 'quota exceeded on write',
      storage: { kv_settings: saved },
      init: () => {
        const setItem = Storage.prototype.setItem;
        Storage.prototype.setItem = function (k, v) {
          if (k === 'kv_settings') throw new DOMException('full', 'QuotaExceededError');
          return setItem.call(this, k, v);
        };
      },
      stored: saved,
    },
    {
      name: 'storage disabled',
      init: () => {
        Object.defineProperty(window, 'localStorage', {
          get() {
            throw new DOMException('denied', 'SecurityError');
          },
        });
      },
    },
  ];
  for (const c of cases) {
    const page = await openWorkspace({ storage: c.storage, init: c.init });
    // The page script ran to its end: the badge is filled.
    assert.equal(await page.evaluate(() => verBadge.textContent), '1.5.15 · beta', c.name);
    assert.deepEqual(page.errors, [], c.name + ': no page error');
    if (c.stored) {
      assert.equal(await page.evaluate(() => localStorage.getItem('kv_settings')), c.stored, c.name + ': the old value stays');
    }
    await page.close();
  }
});

test('version badge and the no-recogniser note', async () => {
  const NOTE = 'Basic voice recognition is unavailable: the speech model of the recogniser on this computer (the Debian package pocketsphinx-en-us) is not installed. Auto and Manual modes still work.';
  const cases = [
    { version: VERSION_JS, text: '1.5.15 · beta', title: 'Scrollvane 1.5.15 (beta)' },
    { version: "window.KV_VERSION = '1.5.15';", text: '1.5.15', title: 'Scrollvane 1.5.15' },
    { version: null, text: 'version unknown', title: /did not load/ },
  ];
  for (const c of cases) {
    const page = await openWorkspace({ version: c.version });
    const got = await page.evaluate(() => ({ text: verBadge.textContent, title: verBadge.title }));
    assert.equal(got.text, c.text);
    if (c.title instanceof RegExp) assert.match(got.title, c.title);
    else assert.equal(got.title, c.title);
    await page.close();
  }
  const recognisers = [
    { remove: false, note: '', bad: false },
    { remove: true, note: NOTE, bad: true },
  ];
  for (const r of recognisers) {
    const page = await openWorkspace({
      init: r.remove
        ? () => {
            delete window.SpeechRecognition;
            delete window.webkitSpeechRecognition;
          }
        : undefined,
    });
    const got = await page.evaluate(() => ({ note: note.textContent, bad: note.classList.contains('bad') }));
    assert.deepEqual(got, { note: r.note, bad: r.bad });
    await page.close();
  }
});

test('desktop layer in an ordinary browser: nothing patched, no handle', async () => {
  const page = await openWorkspace();
  const got = await page.evaluate(() => ({
    handle: typeof window.__KV_DESKTOP__,
    style: !!document.getElementById('kv-desktop-controls'),
    natives: [window.fetch, navigator.mediaDevices && navigator.mediaDevices.getUserMedia, window.AudioContext, window.WebSocket, window.open]
      .map((f) => /\[native code\]/.test(Function.prototype.toString.call(f))),
  }));
  assert.deepEqual(got, { handle: 'undefined', style: false, natives: [true, true, true, true, true] });
  await page.close();
});

// A stand-in for the shell's page bridge: records every command call in window.__calls.
function installFakeShell(opts) {
  window.__calls = [];
  const invoke = (cmd, args) => {
    window.__calls.push({ cmd, args });
    if (cmd === 'api_base_url') return Promise.resolve(opts.baseUrl);
    if (cmd === 'kv_log' && opts.refuseLog) return Promise.reject('kv_log refused');
    return Promise.resolve(null);
  };
  window.__SHELL_INTERNALS__ = { invoke };
  // The first-run setup is done here.
  localStorage.setItem('kv_onboarding', JSON.stringify({ step: 7, done: true, version: '' }));
  if (opts.api) window.__SHELL__ = { core: { invoke }, event: { emit() {}, emitTo() {}, listen: () => Promise.resolve(() => {}) } };
}

function openDesktop(opts) {
  return openWorkspace({ init: `(${installFakeShell.toString()})(${JSON.stringify(opts)})` });
}

const logs = (page) => page.evaluate(() => window.__calls.filter((c) => c.cmd === 'kv_log').map((c) => c.args));

test('desktop layer under the shell: base URL, page errors and rejections reach the native log once', async () => {
  fs.writeFileSync(path.join(h.dist, 'kv-test-throw.js'), '// a script that fails later\nsetTimeout(function () {\n  throw new Error("boom");\n}, 0);\n');
  for (const api of [true, false]) {
    const page = await openDesktop({ baseUrl: 'https://api.example.test', api });
    await page.waitForFunction(() => window.__KV_DESKTOP__ && window.__KV_DESKTOP__.baseUrl !== '');
    const handle = await page.evaluate(() => {
      const D = window.__KV_DESKTOP__;
      return { baseUrl: D.baseUrl, signedIn: D.signedIn, user: D.user, invoke: typeof D.invoke };
    });
    assert.deepEqual(handle, { baseUrl: 'https://api.example.test', signedIn: false, user: null, invoke: 'function' }, 'api=' + api);

    await page.addScriptTag({ url: '/kv-test-throw.js' });
    await page.waitForFunction(() => window.__calls.some((c) => c.cmd === 'kv_log'));
    await page.addScriptTag({ content: 'Promise.reject("plain reason");' });
    await page.waitForFunction(() => window.__calls.filter((c) => c.cmd === 'kv_log').length >= 2);
    await page.addScriptTag({ content: 'Promise.reject(new Error("bad thing"));' });
    await page.waitForFunction(() => window.__calls.filter((c) => c.cmd === 'kv_log').length >= 3);
    const got = await logs(page);
    assert.equal(got.length, 3);
    assert.equal(got[0].level, 'error');
    assert.equal(got[0].msg, `Uncaught Error: boom @ ${h.origin}/kv-test-throw.js:3`);
    assert.deepEqual(got[1], { level: 'error', msg: 'unhandled rejection: plain reason' });
    assert.equal(got[2].level, 'error');
    assert.match(got[2].msg, /^unhandled rejection: Error: bad thing\n\s+at /);
    await page.close();
  }
});

test('a refused native log does not feed back into itself', async () => {
  const page = await openDesktop({ baseUrl: '', refuseLog: true, api: true });
  await page.addScriptTag({ content: 'Promise.reject("first");' });
  await page.waitForFunction(() => window.__calls.some((c) => c.cmd === 'kv_log'));
  await page.addScriptTag({ content: 'Promise.reject("second");' });
  await page.waitForFunction(() => window.__calls.filter((c) => c.cmd === 'kv_log').length >= 2);
  assert.deepEqual((await logs(page)).map((a) => a.msg), ['unhandled rejection: first', 'unhandled rejection: second']);
  assert.equal(await page.evaluate(() => window.__KV_DESKTOP__.baseUrl), '', 'an empty answer leaves the empty text');
  await page.close();
});

test('desktop select styling: own caret per theme, after the page stylesheet', async () => {
  const page = await openDesktop({ baseUrl: 'x', api: true });
  const got = await page.evaluate(() => {
    const style = document.getElementById('kv-desktop-controls');
    const sel = document.getElementById('libSort');
    const dark = getComputedStyle(sel).backgroundImage;
    document.body.dataset.uiTheme = 'paper';
    const paper = getComputedStyle(sel).backgroundImage;
    const cs = getComputedStyle(sel);
    return {
      last: style.parentNode === document.body && !style.nextElementSibling?.matches('style'),
      afterPage: !!(document.querySelector('head style').compareDocumentPosition(style) & Node.DOCUMENT_POSITION_FOLLOWING),
      dark: dark.includes('A9B7CC'),
      paper: paper.includes('45506A'),
      appearance: cs.appearance,
      padRight: cs.paddingRight,
      position: cs.backgroundPosition,
      overflow: cs.textOverflow,
      fontSize: cs.fontSize,
    };
  });
  assert.deepEqual(got, { last: true, afterPage: true, dark: true, paper: true, appearance: 'none', padRight: '30px', position: 'calc(100% - 11px) 50%', overflow: 'ellipsis', fontSize: '11px' });
  await page.close();
});
