// The page side of the shell bridge. Injected into each window's main frame at document creation,
// before any page script runs, after the lines that define __shellBoot ({ key, window, rawReplies })
// and __shellPrivate (filled in here for the shell's own scripts injected after this one).
//
// The invoke key and the byte-channel tickets stay out of reach of the page's own script, which runs
// later and could replace anything it can reach: JSON, prototypes, the channel's transport.
// - What the bridge needs is taken now: the JSON functions, Reflect.apply, the socket's send.
// - The transport (window.qt.webChannelTransport) is fixed in place with this script's own message
//   handler; its send is held here, bound. The engine looks the handler up through window.qt for
//   every message, so none of the three can be swapped.
// - Messages that carry the key are written as text here, never built as objects: serialising an
//   object asks its prototype chain for toJSON. Answers are read from the parser's own properties.
// - The channel protocol (Qt WebChannel: init, connect to a signal, invoke) is spoken here directly.
(function () {
  'use strict';
  const boot = __shellBoot;
  const KEY = boot.key;
  const jsonParse = JSON.parse;
  const jsonStringify = JSON.stringify;
  const apply = Reflect.apply;
  const bind = Function.prototype.bind;
  const defineProperty = Object.defineProperty;
  const promiseThen = Promise.prototype.then;
  const OriginalWebSocket = window.WebSocket;
  const socketSend = OriginalWebSocket.prototype.send;
  const originalFetch = window.fetch;
  const originalPrompt = window.prompt;
  // Whether the user acted in the page a moment ago, as the engine judges it (the judgement that
  // lets a click open a link): taken with each call, through nothing page script can replace.
  const activation = navigator.userActivation || null;
  const activeDescriptor = activation
    ? Object.getOwnPropertyDescriptor(Object.getPrototypeOf(activation), 'isActive')
    : undefined;
  const activeGetter = activeDescriptor && activeDescriptor.get;
  function userActive() {
    try {
      return activeGetter ? apply(activeGetter, activation, []) === true : false;
    } catch {
      return false;
    }
  }

  let nextId = 1;
  const pending = new Map();
  const handlers = new Map(); // event name -> Map(id -> handler)
  const rawReplies = new Set(boot.rawReplies);

  // ---- the channel

  const MSG = { signal: 1, propertyUpdate: 2, init: 3, idle: 4, invokeMethod: 6, connectToSignal: 7, response: 10 };
  let nativeSend = null;
  let execId = 0;
  const answers = Object.create(null); // exec id -> callback
  const signals = { replied: -1, delivered: -1 };
  let ready = false;
  const waiting = [];

  function fix(object, name, value) {
    defineProperty(object, name, { value, writable: false, enumerable: true, configurable: false });
  }

  // Sends one message written as text; `fields` follow the type. The answer, if any, goes to `callback`.
  function send(type, fields, callback) {
    const id = execId++;
    if (callback) answers[id] = callback;
    nativeSend('{"type":' + type + ',"id":' + id + fields + '}');
  }

  // Calls a method of the native bridge object; `argsText` is its argument list as JSON text.
  function callShell(method, argsText, callback) {
    send(MSG.invokeMethod, ',"object":"shell","method":' + jsonStringify(method) + ',"args":[' + argsText + ']', callback);
  }

  function whenReady(fn) {
    if (ready) fn();
    else waiting.push(fn);
  }

  function onMessage(message) {
    let data;
    try {
      data = jsonParse(message.data);
    } catch {
      return;
    }
    if (!data || typeof data !== 'object') return;
    if (data.type === MSG.response) {
      const callback = answers[data.id];
      if (!callback) return;
      delete answers[data.id];
      callback(data.data);
    } else if (data.type === MSG.signal && data.object === 'shell') {
      const a = data.args;
      if (data.signal === signals.replied) settle(a[0], a[1], a[2]);
      else if (data.signal === signals.delivered) deliver(a[0], a[1], a[2] === true);
    } else if (data.type === MSG.propertyUpdate) {
      send(MSG.idle, '');
    }
  }

  function start(transport) {
    nativeSend = apply(bind, transport.send, [transport]);
    fix(transport, 'send', transport.send);
    fix(transport, 'onmessage', onMessage);
    send(MSG.init, '', (objects) => {
      const list = (objects && objects.shell && objects.shell.signals) || [];
      for (let i = 0; i < list.length; i++) {
        const name = list[i][0];
        if (name === 'replied' || name === 'delivered') {
          signals[name] = list[i][1];
          send(MSG.connectToSignal, ',"object":"shell","signal":' + jsonStringify(list[i][1]));
        }
      }
      send(MSG.idle, '');
      ready = true;
      for (let i = 0; i < waiting.length; i++) waiting[i]();
      waiting.length = 0;
    });
  }

  // The engine installs the transport before this script runs; should it come later, it is caught as
  // it arrives, before page script can see it.
  const qt = window.qt && typeof window.qt === 'object' ? window.qt : {};
  const transport = qt.webChannelTransport;
  if (transport && typeof transport.send === 'function') {
    fix(qt, 'webChannelTransport', transport);
    start(transport);
  } else {
    let installed = null;
    defineProperty(qt, 'webChannelTransport', {
      enumerable: true,
      configurable: false,
      get: () => installed,
      set: (t) => {
        if (installed || !t || typeof t.send !== 'function') return;
        installed = t;
        start(t);
      },
    });
  }
  fix(window, 'qt', qt);

  // ---- calls and events

  function parse(json) {
    try {
      return json === '' ? null : jsonParse(json);
    } catch {
      return json;
    }
  }

  function settle(id, ok, json) {
    const p = pending.get(id);
    if (!p) return;
    pending.delete(id);
    if (ok) p.resolve(parse(json));
    else p.reject(parse(json));
  }

  // `fromShell`: the native side sent the event; a page's events never carry it.
  function deliver(event, json, fromShell) {
    const set = handlers.get(event);
    if (!set) return;
    const payload = parse(json);
    for (const [id, fn] of Array.from(set)) {
      try {
        fn({ event, id, payload, fromShell });
      } catch (e) {
        setTimeout(() => {
          throw e;
        });
      }
    }
  }

  function isBytes(v) {
    return v instanceof ArrayBuffer || ArrayBuffer.isView(v) || (typeof Blob !== 'undefined' && v instanceof Blob);
  }

  function channelInvoke(cmd, args) {
    const active = userActive();
    const call = new Promise((resolve, reject) => {
      let rest; // the arguments after the key and the call's id
      try {
        const json = jsonStringify(args === undefined ? {} : args);
        rest =
          ',' + jsonStringify(String(cmd)) + ',' + jsonStringify(typeof json === 'string' ? json : '') + ',' + active;
      } catch (e) {
        reject(String(e && e.message ? e.message : e));
        return;
      }
      whenReady(() => {
        const id = nextId++;
        pending.set(id, { resolve, reject });
        callShell('invoke', jsonStringify(KEY) + ',' + id + rest);
      });
    });
    // The page gets a promise one step behind: its rejection then comes from the promise machinery,
    // not from this injected script, whose rejections the engine never reports as unhandled.
    return apply(promiseThen, call, [(value) => value]);
  }

  // Raw bytes travel over a loopback socket that only this window can open: the ticket is issued
  // to this window's channel and is good for one connection. It goes from the answer straight to
  // the socket, through nothing page script can reach.
  let socket = null;
  function openSocket() {
    if (socket) return socket;
    socket = new Promise((resolve, reject) => {
      whenReady(() =>
        callShell('ticket', jsonStringify(KEY), (answer) => {
          let t = null;
          try {
            t = jsonParse(answer);
          } catch {
            t = null;
          }
          if (!t || typeof t.url !== 'string' || typeof t.ticket !== 'string') {
            socket = null;
            reject('byte channel unavailable');
            return;
          }
          const ticket = t.ticket;
          const ws = new OriginalWebSocket(t.url);
          ws.binaryType = 'arraybuffer';
          ws.onopen = () => {
            apply(socketSend, ws, [ticket]);
            resolve(ws);
          };
          ws.onmessage = (m) => socketReply(m.data);
          ws.onerror = () => reject('byte channel failed');
          ws.onclose = () => {
            socket = null;
            for (const [id, p] of Array.from(pending)) {
              if (p.socket) {
                pending.delete(id);
                p.reject('byte channel closed');
              }
            }
          };
        })
      );
    });
    return socket;
  }

  function socketReply(data) {
    if (!(data instanceof ArrayBuffer) || data.byteLength < 4) return;
    const len = new DataView(data).getUint32(0, true);
    const head = parse(new TextDecoder().decode(new Uint8Array(data, 4, len)));
    if (!head || typeof head.id !== 'number') return;
    const p = pending.get(head.id);
    if (!p) return;
    pending.delete(head.id);
    if (!head.ok) p.reject(head.error);
    else if (head.raw) p.resolve(data.slice(4 + len));
    else p.resolve(head.value === undefined ? null : head.value);
  }

  function socketInvoke(cmd, args, options) {
    return openSocket().then(
      (ws) =>
        new Promise((resolve, reject) => {
          const id = nextId++;
          const headers = {};
          const given = options && options.headers;
          if (given) {
            const entries =
              typeof Headers !== 'undefined' && given instanceof Headers ? Array.from(given.entries()) : Object.entries(given);
            for (const [k, v] of entries) headers[String(k).toLowerCase()] = String(v);
          }
          const head = { id, cmd, headers };
          if (!isBytes(args)) head.args = args === undefined ? {} : args;
          const headBytes = new TextEncoder().encode(jsonStringify(head));
          const len = new Uint8Array(4);
          new DataView(len.buffer).setUint32(0, headBytes.length, true);
          const body = isBytes(args) ? args : new Uint8Array(0);
          pending.set(id, { resolve, reject, socket: true });
          // A Blob body goes out without being copied into script memory.
          apply(socketSend, ws, [new Blob([len, headBytes, body])]);
        })
    );
  }

  function invoke(cmd, args, options) {
    if (isBytes(args) || rawReplies.has(cmd)) return socketInvoke(cmd, args, options);
    return channelInvoke(cmd, args);
  }

  let nextHandler = 1;
  function listen(event, handler) {
    return invoke('plugin:event|listen', { event }).then(() => {
      const id = nextHandler++;
      if (!handlers.has(event)) handlers.set(event, new Map());
      handlers.get(event).set(id, handler);
      return function unlisten() {
        const set = handlers.get(event);
        if (!set || !set.delete(id)) return;
        if (set.size === 0) {
          handlers.delete(event);
          invoke('plugin:event|unlisten', { event }).catch(() => {});
        }
      };
    });
  }

  // The storage journal (a window granted it only): one local-storage write made durable before the
  // page goes on. The engine's prompt is the one call a page waits for: the shell answers it itself
  // when the message carries this window's token, with "ok" or the error text. The value's length
  // goes along, so that a value the engine cut short is refused, not journaled.
  const journal = boot.journal;
  // `cut` ({base, head, tail}, whole numbers) sends a change of the key's last journaled value.
  const journalHead = (op, key, length, cut) =>
    '{"token":' + jsonStringify(journal.token) + ',"op":' + jsonStringify(op) + ',"key":' + jsonStringify(key) +
    ',"length":' + (length >>> 0) +
    (cut ? ',"base":' + (cut.base >>> 0) + ',"head":' + (cut.head >>> 0) + ',"tail":' + (cut.tail >>> 0) : '') + '}';
  function journalWrite(op, key, value, cut) {
    try {
      const text = op === 'remove' ? '' : String(value);
      const head = journalHead(String(op), String(key), text.length, op === 'patch' ? cut : null);
      const answer = apply(originalPrompt, window, [head, text]);
      if (answer === 'ok') return true;
      return typeof answer === 'string' && answer ? answer : 'the storage journal did not answer';
    } catch {
      return 'the storage journal did not answer';
    }
  }

  const api = Object.freeze({
    core: Object.freeze({ invoke }),
    event: Object.freeze({
      listen,
      emit: (event, payload) => invoke('plugin:event|emit', { event, payload: payload === undefined ? null : payload }),
      emitTo: (target, event, payload) =>
        invoke('plugin:event|emit_to', { target, event, payload: payload === undefined ? null : payload }),
    }),
    window: Object.freeze({ label: boot.window, close: () => invoke('plugin:window|close', {}) }),
  });
  defineProperty(window, '__SHELL__', { value: api, enumerable: false });
  defineProperty(window, '__SHELL_INTERNALS__', {
    value: Object.freeze({ invoke, windowLabel: boot.window, journal: journal ? journalWrite : null }),
    enumerable: false,
  });

  // The shell's own page scripts injected after this one (the speech recogniser) reach the bridge
  // here: its invoke, and native events that no page can listen for or send ('|' in the name).
  __shellPrivate.invoke = invoke;
  __shellPrivate.onNative = (event, fn) => {
    if (!handlers.has(event)) handlers.set(event, new Map());
    handlers.get(event).set(nextHandler++, fn);
  };

  // Same-origin fetch of the app's own files: this web view fails fetch() on its custom scheme,
  // so such requests go through XMLHttpRequest, which works.
  if (originalFetch) {
    const sameOrigin = (url) => url.protocol === location.protocol && url.host === location.host;
    window.fetch = function (input, init) {
      let url;
      try {
        url = new URL(typeof input === 'string' || input instanceof URL ? String(input) : input.url, location.href);
      } catch {
        return originalFetch.apply(this, arguments);
      }
      const method = ((init && init.method) || (input && input.method) || 'GET').toUpperCase();
      if (!sameOrigin(url) || (method !== 'GET' && method !== 'HEAD')) return originalFetch.apply(this, arguments);
      return new Promise((resolve, reject) => {
        const xhr = new XMLHttpRequest();
        xhr.open(method, url.href);
        xhr.responseType = 'arraybuffer';
        xhr.onload = () => {
          const headers = new Headers();
          for (const line of xhr.getAllResponseHeaders().trim().split(/[\r\n]+/)) {
            const at = line.indexOf(':');
            if (at > 0) headers.append(line.slice(0, at).trim(), line.slice(at + 1).trim());
          }
          const status = xhr.status || 200;
          resolve(new Response(method === 'HEAD' ? null : xhr.response, { status, statusText: xhr.statusText, headers }));
        };
        xhr.onerror = () => reject(new TypeError('Failed to fetch'));
        xhr.send();
      });
    };
  }
})();
