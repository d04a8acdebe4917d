// The desktop shell's page interface, stood in for in headless Chromium: commands are recorded and
// answered (window.__calls(cmd)), events to other windows recorded (window.__sent(event)), events
// from them delivered by the test (window.__deliver(event, payload); the shell's own events marked
// `fromShell`, as the shell marks them, unless `fromShell` says otherwise). Handed to
// evaluateOnNewDocument, so it is self-contained; `window.__fake.holding` names an event whose sends
// stay unanswered until window.__release(); `settings` are stored as the page's settings.
// The first-run setup counts as finished unless `onboarding` gives another record (null: storage as
// the page left it).
/* global window, document, localStorage */
export function installFakeShell(bounds, settings = null, onboarding = { step: 7, done: true, version: '' }) {
  if (window.top !== window) return;
  const fake = { sent: [], listeners: {}, invokes: [], bounds, holding: null, held: [] };
  window.__fake = fake;
  const invoke = (cmd, args) => {
    fake.invokes.push({ cmd, args });
    if (cmd === 'overlay_bounds' || cmd === 'overlay_show') return Promise.resolve({ ...fake.bounds });
    if (cmd === 'api_base_url') return Promise.resolve('');
    return Promise.resolve(null);
  };
  window.__SHELL__ = {
    core: { invoke },
    event: {
      emitTo(label, event, payload) {
        fake.sent.push({ label, event, payload: JSON.parse(JSON.stringify(payload === undefined ? null : payload)) });
        // An event being held stays unanswered until window.__release(), as with a busy shell.
        if (fake.holding === event) return new Promise((resolve) => fake.held.push(resolve));
        return Promise.resolve();
      },
      listen(event, handler) {
        (fake.listeners[event] = fake.listeners[event] || []).push(handler);
        return Promise.resolve(() => {});
      },
    },
    window: { close() {} },
  };
  window.__SHELL_INTERNALS__ = { invoke, windowLabel: 'main' };
  window.__release = () => fake.held.splice(0).forEach((resolve) => resolve());
  const shellEvents = ['kv:menu', 'kv:update-ready', 'kv:overlay-close', 'kv:overlay-moved', 'kv:download-failed', 'kv:download-saved'];
  window.__deliver = (event, payload, fromShell = shellEvents.includes(event)) =>
    (fake.listeners[event] || []).forEach((fn) => fn({ event, payload, fromShell }));
  window.__sent = (event) => fake.sent.filter((m) => m.event === event).map((m) => m.payload);
  window.__calls = (cmd) => fake.invokes.filter((c) => c.cmd === cmd).map((c) => c.args);
  window.__shadow = () => document.getElementById('kv-shadow-viewport').contentDocument;
  try {
    localStorage.setItem('kv_dev', 'true');
    localStorage.removeItem('kv_wingeom');
    if (settings) localStorage.setItem('kv_settings', JSON.stringify(settings));
    if (onboarding) localStorage.setItem('kv_onboarding', JSON.stringify(onboarding));
  } catch (_) {
    /* storage is there in these tests */
  }
}
