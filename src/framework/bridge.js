// The page side of the shell bridge. Injected into each window's main frame at document creation,
// before any page script runs, after qwebchannel.js and the lines that define __shellBoot
// ({ key, window, rawReplies }) and __shellPrivate (filled in here for the shell's own scripts).
(function () {
  'use strict';
  const boot = __shellBoot;
  const OriginalWebSocket = window.WebSocket;
  const originalFetch = window.fetch;

  let nextId = 1;
  const pending = new Map();
  const handlers = new Map(); // event name -> Map(id -> handler)
  const rawReplies = new Set(boot.rawReplies);

  // The channel's transport object appears shortly after the document is created; calls made
  // before then wait for it.
  const channel = new Promise((resolve) => {
    const connect = () => {
      const transport = window.qt && window.qt.webChannelTransport;
      if (!transport) {
        setTimeout(connect, 0);
        return;
      }
      new QWebChannel(transport, (ch) => {
        const shell = ch.objects.shell;
        shell.replied.connect((id, ok, json) => settle(id, ok, json));
        shell.delivered.connect((event, json) => deliver(event, json));
        resolve(shell);
      });
    };
    connect();
  });

  function parse(json) {
    try {
      return json === '' ? null : JSON.parse(json);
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

  function deliver(event, json) {
    const set = handlers.get(event);
    if (!set) return;
    const payload = parse(json);
    for (const [id, fn] of Array.from(set)) {
      try {
        fn({ event, id, payload });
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
    return channel.then(
      (shell) =>
        new Promise((resolve, reject) => {
          const id = nextId++;
          pending.set(id, { resolve, reject });
          let json;
          try {
            json = JSON.stringify(args === undefined ? {} : args);
          } catch (e) {
            pending.delete(id);
            reject(String(e && e.message ? e.message : e));
            return;
          }
          shell.invoke(boot.key, id, cmd, json);
        })
    );
  }

  // Raw bytes travel over a loopback socket that only this window can open: the ticket is issued
  // to this window's channel and is good for one connection.
  let socket = null;
  function openSocket() {
    if (socket) return socket;
    socket = channel.then(
      (shell) =>
        new Promise((resolve, reject) => {
          shell.ticket(boot.key, (answer) => {
            const t = parse(answer);
            if (!t || !t.url) {
              socket = null;
              reject('byte channel unavailable');
              return;
            }
            const ws = new OriginalWebSocket(t.url);
            ws.binaryType = 'arraybuffer';
            ws.onopen = () => {
              ws.send(t.ticket);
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
          });
        })
    );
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
          const headBytes = new TextEncoder().encode(JSON.stringify(head));
          const len = new Uint8Array(4);
          new DataView(len.buffer).setUint32(0, headBytes.length, true);
          const body = isBytes(args) ? args : new Uint8Array(0);
          pending.set(id, { resolve, reject, socket: true });
          // A Blob body goes out without being copied into script memory.
          ws.send(new Blob([len, headBytes, body]));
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
  Object.defineProperty(window, '__SHELL__', { value: api, enumerable: false });
  Object.defineProperty(window, '__SHELL_INTERNALS__', {
    value: Object.freeze({ invoke, windowLabel: boot.window }),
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
