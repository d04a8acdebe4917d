// A private Secret Service for end-to-end tests: gnome-keyring on the test's own session bus, with a
// home folder of its own (so that no keyring of the machine is read or written), unlocked with a
// password on its standard input, no display (so it never tries to show a prompt), ended by its pid.
//
//   const keyring = await startKeyring(bus.address);
//   keyring.store('key');  keyring.lookup();  keyring.count();  keyring.lock();
//   await keyring.restart();   // a new daemon on the same files: unlocked again
//   await keyring.close();
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { program } from '../programs.mjs';
import { WAIT_MS, startProcess, stopProcess } from '../started.mjs';

const SERVICE = 'net.glassorchard.desktop';
const ATTRS = ['service', SERVICE, 'user', 'device-key'];

export async function startKeyring(busAddress, { password = 'test-keyring' } = {}) {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'sv-keyring-'));
  const env = {
    ...process.env,
    DBUS_SESSION_BUS_ADDRESS: busAddress,
    HOME: home,
    XDG_DATA_HOME: path.join(home, 'data'),
    XDG_CONFIG_HOME: path.join(home, 'config'),
    XDG_RUNTIME_DIR: home,
  };
  delete env.DISPLAY;
  let daemon = null;

  const gdbus = (...args) => spawnSync(program('gdbus'), ['call', '--session', ...args], { env, encoding: 'utf8', timeout: 10000 });

  async function start() {
    daemon = startProcess(program('gnome-keyring-daemon'), ['--foreground', '--unlock', '--components=secrets'], {
      env,
      stdio: ['pipe', 'ignore', 'ignore'],
    });
    daemon.stdin.end(password);
    const until = Date.now() + WAIT_MS;
    while (Date.now() < until) {
      const r = gdbus('--dest', 'org.freedesktop.DBus', '--object-path', '/org/freedesktop/DBus', '--method',
        'org.freedesktop.DBus.NameHasOwner', 'org.freedesktop.secrets');
      if (r.stdout && r.stdout.includes('true')) return;
      if (daemon.exitCode !== null) throw new Error('gnome-keyring-daemon exited with ' + daemon.exitCode);
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
    throw new Error('the keyring did not appear on the bus');
  }

  const stop = () => stopProcess(daemon);

  await start();
  return {
    env,
    store(key) {
      execFileSync(program('secret-tool'), ['store', '--label=Scrollvane device key', ...ATTRS], { env, input: key });
    },
    // The stored key, or null (also null while locked: use count() to see locked items).
    lookup() {
      const r = spawnSync(program('secret-tool'), ['lookup', ...ATTRS], { env, encoding: 'utf8', timeout: 10000 });
      return r.status === 0 ? r.stdout : null;
    },
    // Items with the program's attributes, locked ones included.
    count() {
      const r = spawnSync(program('secret-tool'), ['search', '--all', ...ATTRS], { env, encoding: 'utf8', timeout: 10000 });
      return (r.stdout.match(/^\[\//gm) || []).length;
    },
    lock() {
      const r = gdbus('--dest', 'org.freedesktop.secrets', '--object-path', '/org/freedesktop/secrets', '--method',
        'org.freedesktop.Secret.Service.Lock', "['/org/freedesktop/secrets/collection/login']");
      if (r.status !== 0) throw new Error('could not lock the keyring: ' + r.stderr);
    },
    async restart() {
      await stop();
      await start();
    },
    async close() {
      await stop();
      fs.rmSync(home, { recursive: true, force: true });
    },
  };
}
