// ---- Imports: Word and PDF documents in a worker; HTML files ----
// The worker parses one document and is terminated when its answer, the deadline or a cancel comes,
// so a hostile or huge document never holds the page.
import { sanitizeRich, textToHtml } from '../words/sanitize-rich.js';
import { importCancelled } from './ownership.js';

const DOCUMENT_IMPORT_DEADLINE_MS = 15000;
const IMPORT_WORKER_URL = 'document-import-worker.js';
const DOCUMENT_TEXT_MAX = 2097152;
let documentParsing = false;

export function parseDocument(type, buffer, signal) {
  if (signal && signal.aborted) return Promise.reject(importCancelled());
  if (typeof Worker === 'undefined') {
    return Promise.reject(new Error('This browser cannot safely import Word or PDF files. Copy the text into a new script instead.'));
  }
  if (documentParsing) {
    return Promise.reject(new Error('Another document is being imported. Wait for it to finish before trying again.'));
  }
  documentParsing = true;
  return new Promise((resolve, reject) => {
    const unsafe = () => new Error('The document reader could not complete safely. Copy the text into a new script instead.');
    let worker = null;
    let timer = null;
    let settled = false;
    const onAbort = () => end(reject, importCancelled());
    function end(settle, value) {
      if (settled) return;
      settled = true;
      clearTimeout(timer);
      if (worker) worker.terminate();
      documentParsing = false;
      if (signal) signal.removeEventListener('abort', onAbort);
      settle(value);
    }
    try {
      worker = new Worker(IMPORT_WORKER_URL);
    } catch (_) {
      end(reject, unsafe());
      return;
    }
    timer = setTimeout(() => end(reject, new Error('Document import took too long. Split the document or copy its text into a new script.')),
      DOCUMENT_IMPORT_DEADLINE_MS);
    if (signal) signal.addEventListener('abort', onAbort);
    // The PDF library's own worker code announces itself too: only our answer counts.
    worker.onmessage = (e) => {
      const data = e.data;
      if (!data || typeof data !== 'object') return;
      if ('error' in data) {
        end(reject, new Error(String(data.error === undefined || data.error === null ? '' : data.error).slice(0, 500)));
      } else if ('value' in data) {
        if (typeof data.value !== 'string' || data.value.length > DOCUMENT_TEXT_MAX) end(reject, new Error('Document import returned too much text.'));
        else end(resolve, data.value);
      }
    };
    worker.onerror = (e) => {
      if (e && e.preventDefault) e.preventDefault();
      end(reject, unsafe());
    };
    worker.onmessageerror = () => end(reject, unsafe());
    try {
      worker.postMessage({ type, buffer }, [buffer]);
    } catch (_) {
      end(reject, unsafe());
    }
  });
}

// An HTML file as rich text: page furniture (navigation, headers, footers, asides) is not script.
export function htmlFileToRich(html) {
  const doc = new DOMParser().parseFromString(String(html), 'text/html');
  for (const node of doc.querySelectorAll('nav, footer, header, aside')) node.remove();
  if (!doc.body) return sanitizeRich(textToHtml(doc.documentElement ? doc.documentElement.textContent : ''));
  return sanitizeRich(doc.body.innerHTML);
}
