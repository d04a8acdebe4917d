// The service's home page: who this browser is signed in as (after the program's "Account settings"
// opened it), with a way to sign out here.
(function () {
  'use strict';
  const box = document.getElementById('who');
  const text = document.getElementById('whoText');
  const out = document.getElementById('signOut');

  async function show() {
    let me = null;
    try {
      const res = await fetch('/api/auth/me', { credentials: 'same-origin' });
      if (res.ok) me = await res.json();
    } catch {
      me = null;
    }
    const user = me && me.user;
    box.hidden = !user;
    if (user) text.textContent = 'This browser is signed in as ' + user.email + '.';
  }

  out.addEventListener('click', async () => {
    out.disabled = true;
    try {
      await fetch('/api/auth/logout', { method: 'POST', credentials: 'same-origin' });
    } catch {
      /* shown as still signed in below */
    }
    out.disabled = false;
    show();
  });

  show();
})();
