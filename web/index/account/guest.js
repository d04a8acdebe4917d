// ---- Guest gating: a visitor without an account keeps to the demo script ----
// In a plain browser a confirmed guest gets the demo-only preview; under the desktop host (where the
// sign-in overlay is the gate) and in phone shells the preview never applies, and only the rule that
// a guest does not get the cloud engine remains. The library's account functions are wrapped, not
// changed, so that every answer of the account check also redraws the banner and enforces the rules.
import { $ } from '../page/elements.js';
import { pageHooks } from '../page/hooks.js';
import { settings } from '../page/settings.js';
import { wordCountOf } from '../words/readable-text.js';
import { sanitizeRich, textToHtml } from '../words/sanitize-rich.js';
import { activeScript } from '../words/script-build.js';
import { followerFinished } from '../matcher/follower-evidence.js';
import { dgLive } from '../voice/state.js';
import { voiceNote } from '../voice/mic.js';
import { proStarting } from '../voice/engine-choice.js';
import { stopTransport } from '../session/transport.js';
import { library, selectedId, setSelectedId } from '../library/state.js';
import { guestItems, libAccount, libAuth, persistGuest } from '../library/partitions.js';
import { libKeepUnsaved } from '../library/mutations.js';
import { byId, renderLibrary } from '../library/view.js';
import { closeEditor, editingItem, editorDraft } from '../editor/editor.js';
import { syncProModeControls } from '../settings/bindings.js';
import { guestConfirmed, refreshAppBar, setGuestConfirmed, showEl, wireAccountBar } from './bar.js';
import { DEMO_SCRIPT } from '../import/sources.js';

const GUEST_TEST_SWITCH = 'sv_test_guest_open';
const GUEST_WHY = {
  pro: 'Orvalyn Pro needs a free account. Without one you can try the demo script with Basic voice tracking.',
  end: 'That\u2019s the end of the demo. Create a free account to read your own scripts.',
  other: 'Without an account you can try the demo script with Basic voice tracking.',
};
const GUEST_DRAFT_KEPT_TEXT = 'Your unsaved draft was kept in this browser\u2019s library. Sign in to add it to your account.';
const GUEST_DRAFT_SESSION_TEXT = 'Your unsaved draft is kept for this session only \u2014 download a copy before closing.';
const DEMO_END_CHECK_MS = 1000;

// The end-of-demo offer was shown in this page.
let guestDemoEndShown = false;

function nativeShell() {
  return !!window.__SHELL__;
}

function guestTestSwitch() {
  try {
    return localStorage.getItem(GUEST_TEST_SWITCH) === JSON.stringify('library-suite');
  } catch (_) {
    return false;
  }
}

function guestPreview() {
  return guestConfirmed && libAuth === 'guest' && !nativeShell() && !guestTestSwitch();
}

function guestNoPro() {
  return guestConfirmed && libAuth === 'guest';
}

function isDemoItem(item) {
  const demo = DEMO_SCRIPT;
  return !!item && !!demo && item.text === demo && !item.rich;
}

function guestGate(reason) {
  const why = $('guestGateWhy');
  if (why) why.textContent = GUEST_WHY[reason === 'pro' || reason === 'end' ? reason : 'other'];
  showEl('guestGateLocal', guestItems().some((item) => !isDemoItem(item)));
  const dialog = $('guestGate');
  try {
    if (dialog && !dialog.open) dialog.showModal();
  } catch (_) {
    /* a dialog that cannot open leaves the page as it is */
  }
}

function guestBlocked(reason) {
  if (!guestPreview()) return false;
  guestGate(reason);
  return true;
}

function renderGuestPreview() {
  showEl('guestBanner', guestPreview());
  syncProModeControls();
}

function onGuestBannerDemo() {
  const demo = library.find(isDemoItem);
  if (demo) {
    setSelectedId(demo.id);
    renderLibrary();
  } else if ($('demoBtn')) {
    $('demoBtn').click();
  }
  const chosen = selectedId === null ? null : byId(selectedId);
  if (isDemoItem(chosen) && $('startBtn')) $('startBtn').click();
}

// True when the editor's draft differs from what it edits (a new draft counts only with words).
function guestDraftChanged(draft) {
  const item = editingItem;
  if (!item) return wordCountOf({ rich: draft.rich }) > 0;
  const stored = item.rich !== undefined ? sanitizeRich(item.rich) : textToHtml(item.text || '');
  return !(item.name === draft.name && stored === draft.rich);
}

function keepGuestDraft() {
  let draft;
  try {
    draft = editorDraft();
  } catch (_) {
    return;
  }
  if (!guestDraftChanged(draft)) return;
  const kept = editingItem ? libKeepUnsaved(editingItem, draft) : libKeepUnsaved(draft);
  if (!kept) return;
  const written = persistGuest();
  renderLibrary();
  voiceNote(written ? GUEST_DRAFT_KEPT_TEXT : GUEST_DRAFT_SESSION_TEXT, !written);
}

function editorIsOpen() {
  const modal = $('edModal');
  return !!modal && modal.classList.contains('open');
}

function prompterIsOpen() {
  const view = $('controlView');
  return !!view && view.classList.contains('active');
}

function enforceGuestPreview(keepDrafts) {
  let reason = null;
  if (guestNoPro() && settings.engine === 'deepgram' && (dgLive || proStarting)) {
    stopTransport();
    reason = 'pro';
  }
  if (guestPreview()) {
    if (editorIsOpen()) {
      try {
        if (keepDrafts) keepGuestDraft();
        closeEditor();
      } catch (_) {
        /* the gate below still opens */
      }
      reason = 'edit';
    } else if (prompterIsOpen() && !isDemoItem(activeScript)) {
      if ($('backBtn')) $('backBtn').click();
      reason = 'open';
    }
  }
  if (reason) guestGate(reason);
}

function followAccountState() {
  const { signedIn, signedOut, signOutData } = libAccount;
  libAccount.signedIn = (user) => {
    setGuestConfirmed(false);
    const done = signedIn(user);
    renderGuestPreview();
    return done;
  };
  libAccount.signedOut = () => {
    setGuestConfirmed(true);
    signedOut();
    renderGuestPreview();
    enforceGuestPreview(true);
  };
  libAccount.signOutData = () => {
    setGuestConfirmed(true);
    const done = signOutData();
    renderGuestPreview();
    enforceGuestPreview(false);
    return done;
  };
  // The sign-out hooks hold the function they were given: hand them the wrapped one.
  const hooks = window.SV_SIGNOUT_HOOKS;
  const at = Array.isArray(hooks) ? hooks.indexOf(signOutData) : -1;
  if (at >= 0) hooks[at] = libAccount.signOutData;
  window.scrollvaneSignOutData = libAccount.signOutData;
}

// Every way to add or open a script other than the demo, refused while the preview applies (the
// editor asks `pageHooks.guestBlocked` itself).
function gateGuestEntryPoints() {
  for (const id of ['uploadBtn', 'uploadFolderBtn', 'restoreLibraryBtn']) {
    const button = $(id);
    if (!button) continue;
    button.addEventListener(
      'click',
      (e) => {
        if (!guestBlocked('upload')) return;
        e.preventDefault();
        e.stopImmediatePropagation();
      },
      true,
    );
  }
  const start = $('startBtn');
  if (start) {
    start.addEventListener(
      'click',
      (e) => {
        const chosen = selectedId === null ? null : byId(selectedId);
        if (isDemoItem(chosen) || !guestBlocked('open')) return;
        e.preventDefault();
        e.stopImmediatePropagation();
      },
      true,
    );
  }
  const banner = $('guestBannerDemo');
  if (banner) banner.addEventListener('click', onGuestBannerDemo);
  const close = $('guestGateClose');
  if (close) {
    close.addEventListener('click', () => {
      try {
        $('guestGate').close();
      } catch (_) {
        /* already closed */
      }
    });
  }
  // The desktop program has no guest preview: there is nothing to watch for.
  if (nativeShell()) return;
  setInterval(() => {
    if (guestDemoEndShown || !guestPreview() || !isDemoItem(activeScript) || !followerFinished()) return;
    guestDemoEndShown = true;
    guestGate('end');
  }, DEMO_END_CHECK_MS);
}

// Service workers left behind by earlier web versions (nothing registers one under the desktop host).
function retireServiceWorkers() {
  if (!('serviceWorker' in navigator)) return;
  try {
    navigator.serviceWorker.addEventListener('message', (e) => {
      if (e.data && e.data.type === 'scrollvane-sw-retire' && e.ports && e.ports[0]) e.ports[0].postMessage({ current: true });
    });
    navigator.serviceWorker
      .getRegistrations()
      .then((regs) => Promise.all(regs.map((r) => r.unregister())))
      .catch(() => {});
    if (window.caches) {
      caches
        .keys()
        .then((names) => Promise.all(names.map((n) => caches.delete(n))))
        .catch(() => {});
    }
  } catch (_) {
    /* nothing to retire */
  }
}

pageHooks.guestNoPro = guestNoPro;
pageHooks.guestGate = guestGate;
pageHooks.guestBlocked = guestBlocked;
followAccountState();
gateGuestEntryPoints();
wireAccountBar();
libAccount.armOfflineFallback();
refreshAppBar();
retireServiceWorkers();
