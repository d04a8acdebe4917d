// ---- API PROXY: the web service's "/api/" paths go through the native side ----
// Pages are served from the program's own origin, so their root-relative requests to the web
// service would never reach it. The page's `fetch` hands every "/api/" path to `api_fetch`, which
// sends it with the account's key (no page script ever sees the key), and turns the answer back
// into an ordinary Response. Everything else goes to the page's own fetch as it came.
import { invoke, log } from './core.js';

const API_PREFIX = '/api/';
// Statuses whose Response may carry no body.
const API_NULL_BODY_STATUS = [204, 205, 304];

function apiAddress(input) {
  if (typeof input === 'string') return input;
  if (input && typeof input.url === 'string') return input.url;
  return '';
}

function apiHeaders(input, init) {
  const out = {};
  try {
    const source = init && init.headers !== undefined ? init.headers : input && typeof input === 'object' ? input.headers : undefined;
    new Headers(source || undefined).forEach((value, name) => {
      out[name] = value;
    });
  } catch (_) {
    return {};
  }
  return out;
}

async function apiBody(init) {
  const body = init ? init.body : undefined;
  if (body === null || body === undefined) return null;
  if (typeof body === 'string') return body;
  if (typeof Blob !== 'undefined' && body instanceof Blob) return body.text();
  return String(body);
}

function apiResponse(result) {
  const status = result && result.status;
  const body = API_NULL_BODY_STATUS.includes(status) ? null : String((result && result.body) ?? '');
  return new Response(body, { status, headers: (result && result.headers) || {} });
}

async function apiFetch(address, input, init) {
  try {
    const method = String((init && init.method) || (input && typeof input === 'object' && input.method) || 'GET').toUpperCase();
    const req = { method, path: address, body: await apiBody(init), headers: apiHeaders(input, init) };
    return apiResponse(await invoke('api_fetch', { req }));
  } catch (e) {
    log('api_fetch failed', address, String(e));
    throw new TypeError('Network request failed: ' + String(e));
  }
}

// The page's own fetch, before the web-service route below replaced it (the app's own files).
export const nativeFetch = window.fetch;

// What this part of the page does when the page starts.
export function startApiProxy() {
  (function installApiProxy() {
    const pageFetch = nativeFetch;
    if (typeof pageFetch !== 'function') return;
    window.fetch = function fetch(...args) {
      const address = apiAddress(args[0]);
      if (!address.startsWith(API_PREFIX)) return pageFetch.apply(window, args);
      return apiFetch(address, args[0], args[1]);
    };
  })();
}
