// The phone remote outside the page: the session controls with the remote's fragment over a manual
// clock and a stand-in web service behind `fetch` (the pairing's requests, queued commands, answers
// held back or never given).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { sessionPage } from './fixtures/session-page.mjs';
import { fakeMedia, settle } from './fixtures/voice-page.mjs';

const ACTIVE = 'Pairing is active. Keep this device open. Allow the microphone here before starting it remotely.';
const ID = 'room 1/x';
const PATH = '/api/remote/room%201%2Fx';

// A held answer: `release(answer)` gives it.
function held() {
  let release;
  const promise = new Promise((resolve) => (release = resolve));
  return { promise, release };
}

function response({ status = 200, json = {} } = {}) {
  return { status, ok: status >= 200 && status < 300, text: async () => JSON.stringify(json) };
}

// `answer(call)`: {status, json}, a promise of one, or undefined for the stand-in's own answer.
// `apiBase`: the build's web-service origin ('' for a build that starts its own service); `desktop`: the
// desktop handle's `invoke` for such a build (it knows the own service's address).
function remotePage({ answer = () => undefined, expiresIn = 2 * 3600 * 1000, clipboard = null, apiBase = 'https://svc.test', desktop, ...options } = {}) {
  const calls = [];
  const commands = [];
  let clock = null;
  const service = {
    calls,
    commands,
    queue(command) {
      commands.push({ id: commands.length + 1, command });
    },
    statuses: () => calls.filter((c) => c.method === 'POST' && c.path === PATH).map((c) => JSON.parse(c.body)),
    kinds: () => calls.map((c) => `${c.method} ${c.path}`),
  };
  function own(call) {
    if (call.path === '/api/remote') return { json: { id: ID, host: 'h1', controller: 'c1', expires: clock.now() + expiresIn } };
    if (call.method === 'GET') {
      const after = Number(/after=(\d+)/.exec(call.path)[1]);
      return { json: { commands: commands.filter((c) => c.id > after) } };
    }
    return { json: { ok: true } };
  }
  const fetch = async (path, init) => {
    const call = { path, method: init.method, headers: init.headers, body: init.body };
    calls.push(call);
    const given = answer(call);
    return response((given === undefined ? undefined : await given) || own(call));
  };
  const page = sessionPage({
    ...options,
    more: {
      files: ['controllers/phone-remote.js'],
      names: ['pairRemote', 'endRemote', 'copyRemoteLink', 'REMOTE_HEARTBEAT_MS'],
      ids: ['pairRemoteBtn', 'copyRemoteLink', 'endRemoteBtn', 'remotePairLink', 'remotePairDetails', 'remotePairStatus', 'remoteControllerLink'],
      globals: (c, els, win) => {
        clock = c;
        els.remotePairDetails.hidden = true;
        if (desktop) win.__KV_DESKTOP__ = { invoke: desktop };
        return {
          fetch,
          readerProgressPct: () => 37,
          BUILD_SETTINGS: { apiBase },
          navigator: { mediaDevices: fakeMedia().mediaDevices, clipboard },
        };
      },
    },
  });
  const said = () => page.els.remotePairStatus.textContent;
  // Runs the clock `ms` on, one second at a time, letting every answer arrive.
  async function run(ms) {
    for (let t = 0; t < ms; t += 1000) {
      page.clock.tick(Math.min(1000, ms - t));
      await settle();
    }
  }
  return { ...page, service, said, run };
}

async function paired(options) {
  const p = remotePage(options);
  await p.pairRemote();
  await settle();
  return p;
}

test('pairing shows the phone link and polls at once; an unchanged status waits 4 s, a changed one goes next tick', async () => {
  const p = await paired();
  assert.equal(p.els.remotePairLink.value, 'https://svc.test/remote#room=room%201%2Fx&key=SV-c1');
  assert.deepEqual([p.els.remotePairDetails.hidden, p.els.pairRemoteBtn.disabled, p.said()], [false, true, ACTIVE]);
  assert.equal(p.els.remoteControllerLink.getAttribute('href'), 'https://svc.test/remote');
  assert.deepEqual(p.service.kinds(), ['POST /api/remote', `POST ${PATH}`, `GET ${PATH}?after=0`]);
  const [create, status] = p.service.calls;
  assert.equal(create.headers.authorization, undefined, 'the proxy adds the device key');
  assert.equal(create.body, '{}');
  assert.deepEqual(status.headers, { authorization: 'Bearer SV-h1', 'content-type': 'application/json' });
  assert.deepEqual(p.service.statuses(), [{ active: true, running: false, mode: 'voice', progress: 37 }]);

  await p.run(3000);
  assert.equal(p.service.statuses().length, 1, 'not re-sent within 4 s');
  assert.equal(p.service.calls.filter((c) => c.method === 'GET').length, 4, 'commands polled every second');
  await p.run(1000);
  assert.equal(p.service.statuses().length, 2, 're-sent after 4 s');
  p.set('running', true);
  await p.run(1000);
  assert.deepEqual(p.service.statuses().at(-1), { active: true, running: true, mode: 'voice', progress: 37 });
  p.set('running', false);
  p.set('cuePending', true);
  await p.run(1000);
  assert.equal(p.service.statuses().length, 3, 'a countdown counts as running');
  await p.pairRemote();
  assert.equal(p.service.calls.filter((c) => c.path === '/api/remote').length, 1, 'no second pairing while one exists');
});

test('a build without a web-service origin links the phone to the program\'s own service, once its address is known', async () => {
  const asked = [];
  let known = null;
  const p = remotePage({
    apiBase: '',
    desktop: (cmd, args) => {
      asked.push(cmd);
      return known ? Promise.resolve(known) : Promise.reject('Scrollvane\'s built-in service is still starting.');
    },
  });
  await settle();
  assert.equal(p.els.remoteControllerLink.getAttribute('href'), null, 'no address yet: the page link is left alone');
  known = 'http://127.0.0.1:43123/';
  await p.pairRemote();
  await settle();
  assert.equal(p.els.remotePairLink.value, 'http://127.0.0.1:43123/remote#room=room%201%2Fx&key=SV-c1');
  assert.equal(p.els.remoteControllerLink.getAttribute('href'), 'http://127.0.0.1:43123/remote');
  assert.deepEqual(asked, ['api_base_url', 'api_base_url']);
  assert.equal(p.said(), ACTIVE);
});

test('401, 403 and 404 end the pairing with the service\'s words; other failures are shown and polling goes on', async () => {
  const cases = [
    [404, 'The phone closed this pairing.', 'The phone closed this pairing. Pair again to use a controller.', true],
    [401, undefined, 'This pairing has ended. Pair again to use a controller.', true],
    [403, '<b>Refused</b>', '<b>Refused</b> Pair again to use a controller.', true],
    [500, 'Service busy.', 'Service busy.', false],
    [502, undefined, 'Controller connection interrupted.', false],
  ];
  for (const [status, message, shown, ends] of cases) {
    let fail = false;
    const p = await paired({ answer: (c) => (fail && c.method === 'GET' ? { status, json: message === undefined ? {} : { message } } : undefined) });
    fail = true;
    await p.run(1000);
    assert.equal(p.said(), shown, String(status));
    const before = p.service.calls.length;
    fail = false;
    await p.run(3000);
    if (ends) {
      assert.equal(p.service.calls.length, before, `${status}: no request after the end`);
      assert.ok(!p.service.kinds().some((k) => k.startsWith('DELETE')), `${status}: the service ended it, no End sent`);
      assert.deepEqual([p.els.remotePairDetails.hidden, p.els.remotePairLink.value, p.els.pairRemoteBtn.disabled], [true, '', false]);
    } else {
      assert.ok(p.service.calls.length > before, `${status}: polling goes on`);
      assert.equal(p.said(), ACTIVE);
    }
  }
});

test('End while Create is on its way: the late pairing is deleted and never used', async () => {
  const create = held();
  const p = remotePage({ answer: (c) => (c.path === '/api/remote' ? create.promise : undefined) });
  const pairing = p.pairRemote();
  assert.equal(p.els.pairRemoteBtn.disabled, true);
  p.els.endRemoteBtn.click();
  assert.deepEqual([p.said(), p.els.pairRemoteBtn.disabled], ['Pairing ended.', false]);
  create.release({ json: { id: ID, host: 'late', controller: 'c', expires: p.clock.now() + 60000 } });
  await pairing;
  await settle();
  assert.deepEqual(p.service.kinds(), ['POST /api/remote', `DELETE ${PATH}`]);
  assert.equal(p.service.calls[1].headers.authorization, 'Bearer SV-late');
  await p.run(3000);
  assert.deepEqual([p.said(), p.els.remotePairDetails.hidden, p.els.remotePairLink.value, p.service.calls.length], ['Pairing ended.', true, '', 2]);
});

test('End sends End; past `expires` the next tick ends without it; a failed End says so', async () => {
  const user = await paired();
  await user.endRemote();
  assert.deepEqual(user.service.kinds().at(-1), `DELETE ${PATH}`);
  assert.equal(user.said(), 'Pairing ended.');

  const p = await paired({ expiresIn: 2500 });
  await p.run(2000);
  assert.equal(p.said(), ACTIVE);
  await p.run(1000);
  assert.equal(p.said(), 'Pairing ended.');
  assert.ok(!p.service.kinds().some((k) => k.startsWith('DELETE')), 'no End for an expired pairing');
  const count = p.service.calls.length;
  await p.run(3000);
  assert.equal(p.service.calls.length, count);

  const refused = await paired({ answer: (c) => (c.method === 'DELETE' ? { status: 500 } : undefined) });
  await refused.endRemote();
  assert.equal(refused.said(), 'Pairing ended on this device. Server cleanup is unavailable; the link expires automatically within two hours.');

  // With nothing paired (a sign-out, say) the pane keeps what it said and nothing is sent.
  const idle = remotePage({ answer: () => ({ status: 401, json: {} }) });
  await idle.pairRemote();
  await idle.endRemote();
  assert.deepEqual([idle.said(), idle.service.calls.length], ['Sign in to pair a controller.', 1]);

  // The session teardown waits for the End.
  const end = held();
  const torn = await paired({ answer: (c) => (c.method === 'DELETE' ? end.promise : undefined) });
  let done = false;
  const teardown = torn.teardownSession(1000).then(() => (done = true));
  await settle();
  assert.deepEqual([torn.service.kinds().at(-1), done], [`DELETE ${PATH}`, false]);
  end.release({ json: { ok: true } });
  await teardown;
  assert.equal(done, true);
});

test('play acts only from rest: ignored while counting down or while a voice start connects; pause cancels', async () => {
  const p = await paired({ settings: { cueSecs: 3 } });
  p.setMode('auto');
  await p.onGoClick();
  assert.equal(p.get('cuePending'), true);
  p.service.queue('play');
  await p.run(1000);
  assert.deepEqual([p.get('cuePending'), p.els.goBtn.textContent, p.reader.cd.style.display], [true, 'Cancel countdown', 'flex'], 'play ignored');
  p.service.queue('pause');
  await p.run(1000);
  assert.deepEqual([p.get('cuePending'), p.els.goBtn.textContent, p.reader.cd.style.display], [false, 'Play', 'none'], 'pause cancels');
  await p.run(5000);
  assert.equal(p.get('running'), false, 'the cancelled countdown never starts');

  const v = await paired({ settings: { engine: 'browser' } });
  const starting = { pending: true };
  v.set('voiceStarting', starting);
  v.els.goBtn.textContent = 'Cancel';
  v.service.queue('play');
  await v.run(1000);
  assert.deepEqual([v.get('voiceStarting'), v.els.goBtn.textContent], [starting, 'Cancel'], 'a connecting start goes on');
  v.service.queue('pause');
  await v.run(1000);
  assert.deepEqual([v.get('voiceStarting'), v.els.goBtn.textContent], [null, 'Listen'], 'pause stops the start');

  const a = await paired();
  a.setMode('auto');
  a.service.queue('play');
  await a.run(1000);
  assert.deepEqual([a.get('running'), a.els.goBtn.textContent], [true, 'Pause'], 'play from rest starts');
  a.service.queue('play');
  await a.run(1000);
  assert.equal(a.get('running'), true, 'a second play does not pause');
  for (const [command, look] of [['down', { top: 480, behavior: 'smooth' }], ['up', { top: -480, behavior: 'smooth' }]]) {
    a.service.queue(command);
    await a.run(1000);
    assert.deepEqual(a.reader.scroll.smooth.at(-1), look, command);
  }
  a.reader.scroll.scrollTop = 900;
  a.service.queue('restart');
  a.service.queue('dance');
  await a.run(1000);
  assert.deepEqual([a.reader.scroll.scrollTop, a.get('running')], [0, true]);
  a.service.queue('pause');
  await a.run(1000);
  assert.equal(a.get('running'), false);
});

test('commands that arrive while the library is shown are consumed, not replayed later', async () => {
  const p = await paired();
  p.setMode('auto');
  p.els.controlView.classList.remove('active');
  p.service.queue('play');
  p.service.queue('down');
  await p.run(1000);
  assert.equal(p.get('running'), false);
  assert.equal(p.service.statuses().at(-1).active, false);
  p.els.controlView.classList.add('active');
  await p.run(2000);
  assert.deepEqual([p.get('running'), p.reader.scroll.smooth], [false, []]);
  assert.equal(p.service.calls.at(-1).path, `${PATH}?after=2`);
});

test('a request that never answers gives up at 5 s and polling goes on', async () => {
  let hang = false;
  const p = await paired({ answer: (c) => (hang && c.method === 'POST' ? new Promise(() => {}) : undefined) });
  p.set('running', true); // a changed status, so that the next tick posts it
  hang = true;
  await p.run(1000);
  const sent = p.service.calls.length;
  await p.run(4000);
  assert.equal(p.service.calls.length, sent, 'nothing more while the status waits');
  assert.equal(p.said(), ACTIVE);
  await p.run(1000);
  assert.equal(p.said(), 'Controller connection interrupted.');
  hang = false;
  await p.run(1000);
  assert.ok(p.service.calls.length > sent, 'the next tick runs');
  assert.equal(p.said(), ACTIVE);
});

test('Copy pairing link: the clipboard, else the link selected', async () => {
  const copied = [];
  const ok = await paired({ clipboard: { writeText: async (t) => copied.push(t) } });
  await ok.copyRemoteLink();
  assert.deepEqual([copied, ok.said()], [['https://svc.test/remote#room=room%201%2Fx&key=SV-c1'], 'Pairing link copied. Open it on your controller phone.']);
  const refused = await paired({ clipboard: { writeText: async () => Promise.reject(new Error('denied')) } });
  let selected = 0;
  refused.els.remotePairLink.focus = () => {};
  refused.els.remotePairLink.select = () => (selected += 1);
  await refused.copyRemoteLink();
  assert.deepEqual([selected, refused.said()], [1, 'Select and copy the pairing link.']);
});

test('a Create that answers after 5 s fails here, and the pairing it made is deleted', async () => {
  const create = held();
  const p = remotePage({ answer: (c) => (c.path === '/api/remote' ? create.promise : undefined) });
  const pairing = p.pairRemote();
  await p.run(5000);
  await pairing;
  assert.deepEqual([p.said(), p.els.pairRemoteBtn.disabled, p.els.remotePairDetails.hidden], ['Controller connection interrupted.', false, true]);
  create.release({ json: { id: ID, host: 'late', controller: 'c', expires: p.clock.now() + 60000 } });
  await settle();
  assert.deepEqual(p.service.kinds(), ['POST /api/remote', `DELETE ${PATH}`]);
  assert.equal(p.service.calls[1].headers.authorization, 'Bearer SV-late');
  assert.equal(p.get('remotePairing'), null);
});
