// Bytes in a mebibyte, for the sizes the page reports and limits.
export const MIB = 1048576;

// The page's durable key-value store over local storage. Values are kept as their JSON text under
// the plain key. A read never throws; a write says whether the value really reached storage.
export function openStore() {
  let ok = false;
  try {
    localStorage.setItem('__kv_t', '1');
    localStorage.removeItem('__kv_t');
    ok = true;
  } catch (_) {
    ok = false;
  }

  function get(key, fallback) {
    if (!ok) return fallback;
    try {
      const raw = localStorage.getItem(key);
      if (raw === null) return fallback;
      const value = JSON.parse(raw);
      return value === null ? fallback : value;
    } catch (_) {
      return fallback;
    }
  }

  // Stores a value's JSON text as it is.
  function setText(key, text) {
    if (!ok || typeof text !== 'string') return false;
    try {
      localStorage.setItem(key, text);
      return true;
    } catch (_) {
      // Quota exceeded or storage refused: the key keeps its previous value.
      return false;
    }
  }

  function set(key, value) {
    if (!ok) return false;
    let text;
    try {
      text = JSON.stringify(value);
    } catch (_) {
      return false;
    }
    // undefined, functions and symbols have no JSON text: nothing can be stored for them.
    return setText(key, text);
  }

  const api = { get, set, setText };
  Object.defineProperty(api, 'ok', { value: ok, enumerable: true, writable: false, configurable: false });
  return api;
}
export const store = openStore();

// Developer flag: ?kv_dev=1 turns it on for this and later loads, ?kv_dev=0 turns it off.
export function keepDevFlag(into = store) {
  try {
    const devParam = new URLSearchParams(location.search).get('kv_dev');
    if (devParam === '1') into.set('kv_dev', true);
    else if (devParam === '0') into.set('kv_dev', false);
  } catch (_) {
    /* an unreadable address leaves the flag as it was */
  }
}
keepDevFlag();
