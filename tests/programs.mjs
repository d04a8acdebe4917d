// Every outside program the tests and the build tools start, with the Debian package that brings it.
// tools/install-deps.sh installs each of these packages (tests/web/programs.test.mjs checks that), and
// a test that starts one calls `program(name)` first, so that a missing one fails with a sentence
// naming its package instead of an ENOENT stack.
import fs from 'node:fs';
import path from 'node:path';

export const PROGRAMS = {
  Xvfb: 'xvfb',
  openbox: 'openbox',
  xdotool: 'xdotool',
  unshare: 'util-linux',
  mount: 'mount',
  import: 'imagemagick',
  chromium: 'chromium',
  git: 'git',
  'dbus-run-session': 'dbus',
  'gnome-keyring-daemon': 'gnome-keyring',
  'secret-tool': 'libsecret-tools',
  gdbus: 'libglib2.0-bin',
  ctest: 'cmake',
  sox: 'sox',
  'espeak-ng': 'espeak-ng',
  flite: 'flite',
  t2p: 'flite',
  pulseaudio: 'pulseaudio',
  pactl: 'pulseaudio-utils',
  paplay: 'pulseaudio-utils',
  'dbus-daemon': 'dbus-daemon',
  unzip: 'unzip',
  minisign: 'minisign',
  b2sum: 'coreutils',
  ffprobe: 'ffmpeg',
  // Run as /usr/bin/python3 for python-dbusmock's mock system services.
  python3: 'python3-dbusmock',
};

function onPath(name) {
  if (name.includes('/')) return fs.existsSync(name) ? name : null;
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    const full = path.join(dir || '.', name);
    try {
      fs.accessSync(full, fs.constants.X_OK);
      return full;
    } catch {
      // not in this folder
    }
  }
  return null;
}

// The program's path; throws a readable error when it is not installed.
export function program(name, where = name) {
  const pkg = PROGRAMS[name];
  if (!pkg) throw new Error(`tests/programs.mjs does not list the program "${name}": add it with its Debian package`);
  const found = onPath(where);
  if (!found) {
    throw new Error(`${where} is not installed: the Debian package "${pkg}" brings it (tools/install-deps.sh installs it)`);
  }
  return found;
}
