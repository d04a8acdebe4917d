// ---- Account bar: who is signed in, the app bar's links, the legal notice, the pairing hint ----
// `refreshAppBar` is the page's one authority on who is signed in: it asks the web service and tells
// the library which partition to show. Checks may overlap (page load, focus, session end); the
// newest one wins. Only 401, 403 or an answer without a user means signed out: an unreachable
// service keeps the last confirmed account's library.
import { $ } from '../page/elements.js';
import { pageHooks } from '../page/hooks.js';
import { store } from '../page/store.js';
import { voiceNote } from '../voice/mic.js';
import { acctVisible, libAccount } from '../library/partitions.js';

const LEGAL_NOTICE_KEY = 'sv_legal_notice';
const LEGAL_NOTICE_COPY_KEY = 'sv_legal_notice_copy';
const PAIR_HINT_SIGNED_IN =
  'You are signed in. Choose Pair another phone on this reading device, then open the private link on your controller phone. Keep the reader open.';
const PAIR_HINT_SIGNED_OUT =
  'Sign in on this reading device to create a private pairing. Open a script \u2192 Customize \u2192 Workspace & devices \u2192 Phone controller \u2192 Pair another phone.';
const RECORDING_SAVING_TEXT = 'Your recording is still being saved. Sign out again once it has finished.';
const SESSION_END_RECHECK_MS = 1500;
// After the service could not be reached the check asks again by itself: 2 s, doubling to 5 min.
const CHECK_RETRY_FIRST_MS = 2000;
const CHECK_RETRY_MAX_MS = 300000;

// Number of the newest account check.
let appBarSeq = 0;
// The check's own retry after an unreachable service: its timer, when it runs, the last wait.
let checkRetryTimer = null;
let checkRetryAt = null;
let checkRetryWait = 0;
// The service answered that nobody is signed in (or a sign-out ran); false after a confirmed user.
export let guestConfirmed = false;
export function setGuestConfirmed(value) {
  guestConfirmed = value;
}

export function showEl(id, shown) {
  const node = $(id);
  if (node) node.hidden = !shown;
}

function showLegalNotice(revision) {
  const notice = $('legalNotice');
  if (!notice) return;
  const copy = notice.getAttribute('data-notice-copy') || '';
  const seen = store.get(LEGAL_NOTICE_KEY, null) === revision && store.get(LEGAL_NOTICE_COPY_KEY, null) === copy;
  notice.hidden = seen;
}

function dismissLegalNotice() {
  const notice = $('legalNotice');
  if (!notice) return;
  const revision = notice.dataset.revision;
  try {
    if (revision !== undefined) store.set(LEGAL_NOTICE_KEY, revision);
    store.set(LEGAL_NOTICE_COPY_KEY, notice.getAttribute('data-notice-copy') || '');
  } catch (_) {
    /* hidden for this page all the same */
  }
  notice.hidden = true;
}

function setPairHint(text) {
  const hint = $('phonePairHint');
  if (hint) hint.textContent = text;
}

class AppBarCheckError extends Error {
  constructor(status) {
    super('account check failed (' + status + ')');
    this.status = status;
  }
}

// The bar shows one state: signed in (Account, Sign out) or signed out (Sign in).
function showBarState(signedIn) {
  showEl('abAccount', signedIn);
  showEl('abSignout', signedIn);
  showEl('abSignin', !signedIn);
  if (!signedIn) showEl('legalNotice', false);
  setPairHint(signedIn ? PAIR_HINT_SIGNED_IN : PAIR_HINT_SIGNED_OUT);
}

// Under the desktop host the device's own sign-in (its key in the keyring) stands while the service
// cannot be reached.
function deviceSignedIn() {
  const desktop = window.__KV_DESKTOP__;
  return !!desktop && desktop.signedIn === true;
}

function cancelCheckRetry() {
  clearTimeout(checkRetryTimer);
  checkRetryTimer = null;
  checkRetryAt = null;
}

function scheduleCheckRetry() {
  cancelCheckRetry();
  checkRetryWait = checkRetryWait ? Math.min(checkRetryWait * 2, CHECK_RETRY_MAX_MS) : CHECK_RETRY_FIRST_MS;
  checkRetryAt = Date.now() + checkRetryWait;
  checkRetryTimer = setTimeout(() => {
    checkRetryTimer = null;
    checkRetryAt = null;
    refreshAppBar();
  }, checkRetryWait);
}

export async function refreshAppBar() {
  const mine = ++appBarSeq;
  cancelCheckRetry();
  try {
    const res = await fetch('/api/auth/me', { credentials: 'same-origin' });
    if (mine !== appBarSeq) return;
    if (res.status < 200 || res.status > 299) throw new AppBarCheckError(res.status);
    const answer = await res.json();
    if (mine !== appBarSeq) return;
    const user = answer && answer.user;
    if (user) {
      const revision = answer.legal && answer.legal.revision;
      if (revision !== undefined && revision !== null) {
        const notice = $('legalNotice');
        if (notice) notice.dataset.revision = revision;
        showLegalNotice(revision);
      }
      checkRetryWait = 0;
      showBarState(true);
      libAccount.signedIn(user);
    } else {
      checkRetryWait = 0;
      libAccount.signedOut();
      showBarState(false);
    }
  } catch (e) {
    if (mine !== appBarSeq) return;
    if (e && (e.status === 401 || e.status === 403)) {
      checkRetryWait = 0;
      libAccount.signedOut();
      showBarState(false);
      return;
    }
    // Unreachable: nobody was signed out. The bar stays with the account whose library is still
    // shown (or the device's sign-in), and says "Sign in" only when there is none.
    scheduleCheckRetry();
    libAccount.unreachable();
    showBarState(acctVisible() || deviceSignedIn());
  }
}
pageHooks.refreshAppBar = refreshAppBar;
pageHooks.accountCheckRetryAt = () => checkRetryAt;

// The bar's own sign-out, for hosts without the desktop layer (whose account script stops this
// click before it gets here and runs its ordered sign-out instead).
async function onBarSignOut(e) {
  e.preventDefault();
  if (typeof window.SV_TEARDOWN === 'function') {
    const r = await window.SV_TEARDOWN();
    if (r && r.recordingSaved === false) {
      voiceNote(RECORDING_SAVING_TEXT, true);
      return;
    }
  }
  await libAccount.signOutData();
  try {
    await fetch('/api/auth/logout', { method: 'POST', credentials: 'same-origin' });
  } catch (_) {
    /* the navigation below ends the page either way */
  }
  window.location.href = '/';
}

export function wireAccountBar() {
  const dismiss = $('dismissLegalNotice');
  if (dismiss) dismiss.addEventListener('click', dismissLegalNotice);
  const signOut = $('abSignout');
  if (signOut) signOut.addEventListener('click', onBarSignOut);
  window.addEventListener('focus', () => refreshAppBar());
  // Back online: a check that waits to try again tries now.
  window.addEventListener('online', () => {
    if (checkRetryTimer !== null) refreshAppBar();
  });
  window.addEventListener('kv-session-end', () => setTimeout(() => refreshAppBar(), SESSION_END_RECHECK_MS));
}
