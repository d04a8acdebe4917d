// The phone's controller: the pairing's id and the phone's key come in the address's fragment
// ("#room=…&key=SV-…"), which never reaches the server. Every second it asks the service for the
// reading device's status; the buttons send commands. The key travels only as a bearer header.
(function () {
  'use strict';
  const POLL_MS = 1000;
  const REQUEST_MS = 5000;
  // A status older than this means the reading device stopped answering (it posts every 4 s at most).
  const QUIET_MS = 12000;
  const COMMANDS = ['play', 'pause', 'restart', 'up', 'down'];
  const MODES = { voice: 'voice', auto: 'auto-scroll', off: 'manual' };

  const $ = (id) => document.getElementById(id);
  const params = new URLSearchParams(location.hash.replace(/^#/, ''));
  const room = params.get('room') || '';
  const key = params.get('key') || '';
  let ended = false;
  let timer = null;

  function say(text, bad) {
    $('msg').textContent = text;
    $('msg').className = bad ? 'msg bad' : 'msg';
  }

  // fetch with its own deadline; resolves {status, json} or rejects.
  async function call(method, body) {
    const ctrl = new AbortController();
    const t = setTimeout(() => ctrl.abort(), REQUEST_MS);
    try {
      const init = { method, headers: { authorization: 'Bearer ' + key }, signal: ctrl.signal, cache: 'no-store' };
      if (body !== undefined) {
        init.headers['content-type'] = 'application/json';
        init.body = JSON.stringify(body);
      }
      const res = await fetch('/api/remote/' + encodeURIComponent(room), init);
      let json = null;
      try {
        json = await res.json();
      } catch {
        json = null;
      }
      return { status: res.status, json };
    } finally {
      clearTimeout(t);
    }
  }

  function end(message) {
    ended = true;
    clearTimeout(timer);
    for (const c of COMMANDS) $(c).disabled = true;
    $('state').textContent = 'This pairing has ended.';
    say((message || 'This pairing has ended.') + ' Pair again on the reading computer.', true);
  }

  function show(answer) {
    const s = answer.status;
    let text;
    if (!s) text = 'Waiting for the reading computer…';
    else if (answer.seen_ms_ago > QUIET_MS) text = 'The reading computer has not answered for a while.';
    else if (!s.active) text = 'The reading computer has no script open in the reader.';
    else text = (s.running ? 'Reading' : 'Paused') + ' · ' + (MODES[s.mode] || s.mode);
    $('state').textContent = text;
    const pct = s && typeof s.progress === 'number' ? Math.round(s.progress) : 0;
    $('progress').textContent = pct + '%';
    $('progressBar').style.width = pct + '%';
    document.body.dataset.running = s && s.running ? 'true' : 'false';
  }

  function failed(r) {
    if (r.status === 401 || r.status === 403 || r.status === 404) {
      end(r.json && typeof r.json.message === 'string' ? r.json.message : '');
      return true;
    }
    return false;
  }

  async function poll() {
    if (ended) return;
    try {
      const r = await call('GET');
      if (ended) return;
      if (r.status === 200 && r.json) show(r.json);
      else if (!failed(r)) $('state').textContent = 'The service did not answer. Trying again…';
    } catch {
      if (!ended) $('state').textContent = 'No connection to the service. Trying again…';
    }
    if (!ended) timer = setTimeout(poll, POLL_MS);
  }

  async function send(command) {
    if (ended) return;
    say('Sending…');
    try {
      const r = await call('POST', { command });
      if (ended) return;
      if (r.status === 200) say('Sent: ' + command + '.');
      else if (!failed(r)) say((r.json && r.json.message) || 'The command was not taken. Try again.', true);
    } catch {
      if (!ended) say('No connection to the service. Try again.', true);
    }
  }

  if (!room || !key) return;
  $('unpaired').hidden = true;
  $('paired').hidden = false;
  for (const c of COMMANDS) $(c).addEventListener('click', () => send(c));
  poll();
})();
