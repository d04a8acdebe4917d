// ---- "Add to my account": guest drafts offered to the signed-in account ----
import { $ } from '../page/elements.js';
import { pageHooks } from '../page/hooks.js';
import { store } from '../page/store.js';
import { selectedId, setSelectedId } from './state.js';
import { newCid, prepItem } from './model.js';
import {
  acct, GUEST_OFFER_OFF, guestAll, guestItems, libAuth, persistAcct, persistGuest, rebuildLibrary,
} from './partitions.js';
import { partitionsBefore } from './mutations.js';
import { plural } from './folders.js';
import { el, renderLibrary } from './view.js';
import { showNote } from './actions.js';

let guestOfferBar = null;
export function setGuestOfferBar(value) {
  guestOfferBar = value;
}

function declinedCids(key) {
  const list = store.get(GUEST_OFFER_OFF + key, []);
  return Array.isArray(list) ? list.filter((c) => typeof c === 'string') : [];
}

// The guest drafts the signed-in account is offered.
function offeredGuestItems() {
  if (libAuth !== 'account' || !acct) return [];
  const declined = new Set(declinedCids(acct.key));
  return guestItems().filter((item) => !declined.has(item.cid));
}

function keepGuestOnDevice() {
  if (!acct) return;
  const cids = offeredGuestItems().map((item) => item.cid);
  if (!store.set(GUEST_OFFER_OFF + acct.key, declinedCids(acct.key).concat(cids))) {
    showNote('Could not save that choice: this browser could not save the change.', true);
  }
  renderLibrary();
}

function addGuestToAccount() {
  const offered = offeredGuestItems();
  if (!acct || !offered.length) return;
  const copies = offered.map((item) => {
    const copy = prepItem({ name: item.name, rich: item.rich, text: item.text, count: item.count, folder: item.folder,
      pinned: item.pinned, cid: newCid(), localUpdated: item.localUpdated, dirty: true, edits: 1 });
    return [item, copy];
  });
  const refused = 'This browser could not save the change, so the scripts stay on this device.';
  const putBack = partitionsBefore();
  for (const [, copy] of copies) acct.scripts.push(copy);
  if (!persistAcct()) {
    putBack();
    showNote(refused, true);
    return;
  }
  for (const [item] of copies) guestAll.splice(guestAll.indexOf(item), 1);
  if (!persistGuest()) {
    // Both stay as they were: the drafts on this device, the account without the copies.
    putBack();
    persistAcct();
    showNote(refused, true);
    return;
  }
  const chosen = copies.find(([item]) => item.id === selectedId);
  if (chosen) setSelectedId(chosen[1].id);
  rebuildLibrary();
  pageHooks.libSync.kick();
  renderLibrary();
  const n = copies.length;
  showNote(`Added ${n} script${plural(n)} to your account.`);
}

export function buildGuestOfferBar() {
  const text = el('p', { className: 'guest-offer-text' });
  const add = el('button', { type: 'button', className: 'primary', text: 'Add to my account' });
  const keep = el('button', { type: 'button', className: 'ghost', text: 'Keep on this device only' });
  add.addEventListener('click', addGuestToAccount);
  keep.addEventListener('click', keepGuestOnDevice);
  const bar = el('div', { className: 'guest-offer notice-bar', role: 'status', hidden: '' }, text, add, keep);
  $('libraryView').querySelector('.lib-body').insertAdjacentElement('beforebegin', bar);
  return bar;
}

export function renderGuestOffer() {
  if (!guestOfferBar) return;
  const n = offeredGuestItems().length;
  guestOfferBar.hidden = n === 0;
  guestOfferBar.firstChild.textContent = n === 1
    ? '1 script on this device isn’t in your account yet.'
    : `${n} scripts on this device aren’t in your account yet.`;
}
