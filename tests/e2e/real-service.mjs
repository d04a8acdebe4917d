// The program's own web service (build/scrollvane-service) for end-to-end tests and benchmarks: on a
// free port of 127.0.0.1 with a data folder of its own, which a restart keeps (on the same port, so
// that a running program's KV_API_BASE still points at it). It ends with its standard input, so it
// never outlives the test.
//
//   const svc = await startService();
//   const { key, accountKey } = await svc.signUp('a@example.test', 'a long password');
//   await svc.call('POST', '/api/scripts', { key, body: {...} })   // { status, json }
//   await svc.rows(key)            // every row of the account, by paged pulls
//   await svc.kill(); await svc.start();   // SIGKILL, then the same port and data again
//   svc.output                     // everything it printed
//   await svc.close()
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
export const servicePath = process.env.SCROLLVANE_SERVICE_BIN || path.join(root, 'build', 'scrollvane-service');

export async function startService({ dataDir = null } = {}) {
  if (!fs.existsSync(servicePath)) throw new Error(`${servicePath} is missing: build it first (tools/build.sh)`);
  const data = dataDir || fs.mkdtempSync(path.join(os.tmpdir(), 'sv-service-'));
  let child = null;
  let exited = null;
  let port = 0;
  let output = '';

  async function start() {
    child = spawn(servicePath, ['--listen', `127.0.0.1:${port}`, '--data', data, '--exit-with-stdin'], {
      stdio: ['pipe', 'pipe', 'pipe'],
    });
    exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
    child.stderr.on('data', (d) => (output += d));
    const line = await new Promise((resolve, reject) => {
      let text = '';
      child.stdout.on('data', (d) => {
        output += d;
        text += d;
        if (text.includes('\n')) resolve(text.split('\n')[0]);
      });
      exited.then(({ code }) => reject(new Error(`scrollvane-service exited with ${code}: ${output}`)));
    });
    const m = /^listening http:\/\/127\.0\.0\.1:(\d+)$/.exec(line);
    if (!m) throw new Error(`unexpected first line: ${line}`);
    port = Number(m[1]);
  }

  async function end(signal) {
    if (!child || child.exitCode !== null || child.signalCode !== null) return exited;
    child.kill(signal);
    return exited;
  }

  async function call(method, route, { key = null, body, headers = {} } = {}) {
    const init = { method, headers: { ...headers } };
    if (key) init.headers.authorization = `Bearer ${key}`;
    if (body !== undefined) {
      init.headers['content-type'] = 'application/json';
      init.body = typeof body === 'string' ? body : JSON.stringify(body);
    }
    const res = await fetch(`http://127.0.0.1:${port}${route}`, init);
    const text = await res.text();
    let json = null;
    try {
      json = JSON.parse(text);
    } catch {
      json = null;
    }
    return { status: res.status, json, text };
  }

  async function signIn(email, password) {
    const r = await call('POST', '/api/auth/device-login', { body: { email, password, label: 'Test' } });
    if (r.status !== 200) throw new Error(`sign-in answered ${r.status}: ${r.text}`);
    return { key: r.json.key, accountKey: r.json.accountKey };
  }

  await start();
  return {
    get base() {
      return `http://127.0.0.1:${port}`;
    },
    get port() {
      return port;
    },
    get child() {
      return child;
    },
    get output() {
      return output;
    },
    dataDir: data,
    start,
    stop: () => end('SIGTERM'),
    kill: () => end('SIGKILL'),
    call,
    signIn,
    async signUp(email, password) {
      const r = await call('POST', '/api/auth/signup', { body: { email, password, name: '', consent: true } });
      if (r.status !== 201) throw new Error(`sign-up answered ${r.status}: ${r.text}`);
      return signIn(email, password);
    },
    // Every row of the key's account (deleted ones included), pulled page by page.
    async rows(key) {
      const out = [];
      let since = 0;
      for (;;) {
        const r = await call('GET', `/api/scripts?full=1&limit=100&since=${since}`, { key });
        if (r.status !== 200) throw new Error(`pull answered ${r.status}: ${r.text}`);
        out.push(...r.json.scripts);
        since = r.json.cursor;
        if (!r.json.has_more) return out;
      }
    },
    async close() {
      await end('SIGTERM');
      fs.rmSync(data, { recursive: true, force: true });
    },
  };
}
