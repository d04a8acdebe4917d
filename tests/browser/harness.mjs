// Browser test harness: builds dist/ once into a temp folder, serves it on 127.0.0.1 and drives
// headless Chromium through puppeteer-core.
//
//   const h = await startHarness();                 // build, serve, launch
//   const page = await h.openPage('/index.html', { beforeLoad: async (p) => { ... } });
//   ...
//   await h.close();
//
// Unknown paths are answered with index.html, as the desktop shell does. `args` adds Chromium flags
// (fake media devices, for instance). With `apiBase` (the local web service stand-in,
// tests/fake-service/) every "/api/" request is forwarded there as it came.
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import puppeteer from 'puppeteer-core';
import { build } from '../../tools/build-web.mjs';
import { program } from '../programs.mjs';
import { track } from '../started.mjs';

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.ico': 'image/x-icon',
  '.woff2': 'font/woff2',
  '.txt': 'text/plain; charset=utf-8',
  '.md': 'text/markdown; charset=utf-8',
  '.wasm': 'application/wasm',
};

export const CHROMIUM = process.env.KV_CHROMIUM || program('chromium', '/usr/bin/chromium');

function forward(req, res, apiBase) {
  const target = new URL(req.url, apiBase);
  const headers = { ...req.headers, host: target.host };
  const out = http.request(target, { method: req.method, headers }, (answer) => {
    res.writeHead(answer.statusCode, answer.headers);
    answer.pipe(res);
  });
  out.on('error', () => res.destroy());
  req.pipe(out);
}

function serve(root, apiBase) {
  const server = http.createServer((req, res) => {
    if (apiBase && req.url.startsWith('/api/')) {
      forward(req, res, apiBase);
      return;
    }
    let rel;
    try {
      rel = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    } catch (_) {
      rel = '/';
    }
    let file = path.join(root, path.normalize(rel));
    if (!file.startsWith(root) || !fs.existsSync(file) || fs.statSync(file).isDirectory()) {
      file = path.join(root, 'index.html');
    }
    res.writeHead(200, {
      'content-type': TYPES[path.extname(file)] || 'application/octet-stream',
      'cache-control': 'no-store',
    });
    fs.createReadStream(file).pipe(res);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

export async function startHarness({ args = [], apiBase = null } = {}) {
  const temp = fs.mkdtempSync(path.join(os.tmpdir(), 'kv-browser-'));
  const dist = build(path.join(temp, 'dist'));
  const server = await serve(dist, apiBase);
  const origin = `http://127.0.0.1:${server.address().port}`;
  const browser = await puppeteer.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: [
      '--headless=new',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-background-networking',
      '--no-first-run',
      `--user-data-dir=${path.join(temp, 'profile')}`,
      ...args,
    ],
  });
  track(browser.process());

  async function openPage(urlPath = '/index.html', { beforeLoad, viewport = { width: 1280, height: 860 } } = {}) {
    const page = await browser.newPage();
    await page.setViewport(viewport);
    if (beforeLoad) await beforeLoad(page);
    await page.goto(origin + urlPath, { waitUntil: 'load' });
    return page;
  }

  async function close() {
    await browser.close().catch(() => {});
    await new Promise((resolve) => server.close(resolve));
    fs.rmSync(temp, { recursive: true, force: true });
  }

  return { origin, dist, browser, openPage, close };
}
