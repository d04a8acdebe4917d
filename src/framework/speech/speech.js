// The page side of the local speech recogniser: SpeechRecognition and webkitSpeechRecognition as a
// Web Speech client knows them, over the shell's plugin:speech commands. Injected after bridge.js,
// in its closure, only into windows that may use the recogniser and only when its model is
// installed; __shellPrivate gives the bridge's invoke and its native-only events.
//
// What a client gets: the properties continuous, interimResults, lang, maxAlternatives; the methods
// start() (throws InvalidStateError while a run is under way), stop(), abort(); the events start,
// audiostart, result (results: the run's whole result list, resultIndex), error (error, message),
// end, as events and as on-handlers.
//
// The words to expect: window.__SHELL_SPEECH__.setWordSource(fn). At each start, fn() is asked for
// the script's written words (an array of strings); the recogniser listens for those words. With
// no source, or no words, it listens for general English (slower to start).
(function () {
  'use strict';
  const invoke = __shellPrivate.invoke;
  const EVENTS = ['start', 'audiostart', 'result', 'error', 'end'];
  const STOP_GRACE_MS = 5000;

  const internals = new WeakMap();
  const running = new Map(); // session id -> recogniser with a run under way
  const sessionPrefix = Math.random().toString(36).slice(2, 10);
  let nextSession = 1;
  let wordSource = null;

  function state(rec) {
    const s = internals.get(rec);
    if (!s) throw new TypeError('Illegal invocation');
    return s;
  }

  function expectedWords() {
    if (typeof wordSource !== 'function') return [];
    try {
      const words = wordSource();
      if (!words || typeof words.length !== 'number') return [];
      return Array.from(words, (w) => String(w)).filter((w) => w.trim() !== '');
    } catch {
      return [];
    }
  }

  function item(list) {
    return (i) => (i >= 0 && i < list.length ? list[i] : null);
  }

  // The run's whole result list: list[i].isFinal, list[i][0].transcript, list[i][0].confidence.
  function resultList(results) {
    const list = (Array.isArray(results) ? results : []).map((r) => {
      const alternative = Object.freeze({ transcript: String(r.transcript || ''), confidence: Number(r.confidence) || 0 });
      const result = [alternative];
      Object.defineProperty(result, 'isFinal', { value: r.final === true });
      Object.defineProperty(result, 'item', { value: item(result) });
      return Object.freeze(result);
    });
    Object.defineProperty(list, 'item', { value: item(list) });
    return Object.freeze(list);
  }

  function fire(rec, type, fields) {
    const event = new Event(type);
    for (const [name, value] of Object.entries(fields || {})) {
      Object.defineProperty(event, name, { value, enumerable: true });
    }
    rec.dispatchEvent(event);
  }

  // The run is over: the recogniser may start again, then hears of it.
  function finish(rec) {
    const s = state(rec);
    if (s.phase === 'idle') return;
    clearTimeout(s.stopTimer);
    s.phase = 'idle';
    running.delete(s.session);
    fire(rec, 'end');
  }

  function failRun(rec, run, code, message) {
    const s = state(rec);
    if (s.run !== run || s.phase === 'idle') return;
    fire(rec, 'error', { error: code, message: message || '' });
    finish(rec);
  }

  function fromNative(payload) {
    const rec = payload && running.get(payload.session);
    if (!rec) return;
    const s = state(rec);
    if (payload.run !== s.run || s.phase === 'idle' || s.phase === 'aborting') return;
    switch (payload.type) {
      case 'start':
        if (s.phase === 'starting') s.phase = 'running';
        fire(rec, 'start');
        break;
      case 'audiostart':
        fire(rec, 'audiostart');
        break;
      case 'result':
        fire(rec, 'result', { resultIndex: Number(payload.index) || 0, results: resultList(payload.results) });
        break;
      case 'error':
        fire(rec, 'error', { error: String(payload.error), message: String(payload.message || '') });
        break;
      case 'end':
        finish(rec);
        break;
    }
  }
  __shellPrivate.onNative('plugin:speech', (e) => fromNative(e.payload));

  class SpeechRecognition extends EventTarget {
    constructor() {
      super();
      const s = {
        session: sessionPrefix + '-' + nextSession++,
        phase: 'idle', // idle, starting, running, stopping, aborting
        run: 0,
        stopTimer: 0,
        continuous: false,
        interimResults: false,
        lang: '',
        maxAlternatives: 1,
        handlers: {},
      };
      internals.set(this, s);
      for (const type of EVENTS) {
        this.addEventListener(type, (e) => {
          const handler = s.handlers[type];
          if (typeof handler === 'function') handler.call(this, e);
        });
      }
    }

    start() {
      const s = state(this);
      if (s.phase !== 'idle') {
        throw new DOMException("Failed to execute 'start' on 'SpeechRecognition': recognition has already started.", 'InvalidStateError');
      }
      s.phase = 'starting';
      s.run += 1;
      const run = s.run;
      running.set(s.session, this);
      const args = {
        session: s.session,
        run,
        words: expectedWords(),
        lang: s.lang,
        continuous: s.continuous,
        interimResults: s.interimResults,
      };
      invoke('plugin:speech|start', args).catch((e) => {
        const text = String(e);
        failRun(this, run, /not allowed/.test(text) ? 'not-allowed' : 'network', text);
      });
    }

    stop() {
      const s = state(this);
      if (s.phase !== 'starting' && s.phase !== 'running') return;
      s.phase = 'stopping';
      const run = s.run;
      invoke('plugin:speech|stop', { session: s.session, run }).catch(() => {});
      // The final result and the end come from the recogniser; should they not, the run still ends.
      s.stopTimer = setTimeout(() => {
        if (s.run !== run || s.phase !== 'stopping') return;
        invoke('plugin:speech|abort', { session: s.session }).catch(() => {});
        finish(this);
      }, STOP_GRACE_MS);
    }

    abort() {
      const s = state(this);
      // Between runs the recogniser may still hold the microphone for a quick restart: let it go.
      invoke('plugin:speech|abort', { session: s.session }).catch(() => {});
      if (s.phase === 'idle' || s.phase === 'aborting') return;
      s.phase = 'aborting';
      const run = s.run;
      setTimeout(() => {
        if (s.run !== run || s.phase !== 'aborting') return;
        fire(this, 'error', { error: 'aborted', message: '' });
        finish(this);
      }, 0);
    }
  }

  // The settings a client sets before start, each kept as the standard interface converts it.
  const SETTINGS = {
    continuous: Boolean,
    interimResults: Boolean,
    lang: String,
    maxAlternatives: (v) => Number(v) >>> 0,
  };
  for (const [name, convert] of Object.entries(SETTINGS)) {
    Object.defineProperty(SpeechRecognition.prototype, name, {
      get() {
        return state(this)[name];
      },
      set(v) {
        state(this)[name] = convert(v);
      },
      configurable: true,
      enumerable: true,
    });
  }
  for (const type of EVENTS) {
    Object.defineProperty(SpeechRecognition.prototype, 'on' + type, {
      get() {
        return state(this).handlers[type] || null;
      },
      set(fn) {
        state(this).handlers[type] = typeof fn === 'function' ? fn : null;
      },
      configurable: true,
      enumerable: true,
    });
  }

  const define = (name, value) => Object.defineProperty(window, name, { value, writable: true, configurable: true });
  define('SpeechRecognition', SpeechRecognition);
  define('webkitSpeechRecognition', SpeechRecognition);
  Object.defineProperty(window, '__SHELL_SPEECH__', {
    value: Object.freeze({
      setWordSource(fn) {
        wordSource = typeof fn === 'function' ? fn : null;
      },
    }),
    enumerable: false,
  });
})();
