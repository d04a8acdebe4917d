// A test microphone: a private PulseAudio server whose default input hears a null sink, and
// espeak-ng reading text into that sink. Qt lists no monitor sources as inputs, so the sink's
// monitor is remapped into an ordinary source. Give the program `env: { PULSE_SERVER: mic.server }`.
//
//   const mic = await startMicrophone();
//   await mic.say('Good evening and welcome.');       // resolves once the reading has been played
//   await mic.play('/tmp/reading.wav');               // a recording, played the same way
//   mic.recorders();                                  // who records from it: [{pid, bufferLatency}]
//   await mic.close();
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { program } from '../programs.mjs';
import { WAIT_MS, startProcess, stopProcess } from '../started.mjs';

function run(cmd, args, env) {
  return new Promise((resolve, reject) => {
    const p = spawn(cmd, args, { env: { ...process.env, ...env }, stdio: ['ignore', 'ignore', 'pipe'] });
    let err = '';
    p.stderr.on('data', (d) => (err += d));
    p.on('error', reject);
    p.on('exit', (code) => (code === 0 ? resolve() : reject(new Error(`${cmd} exited with ${code}: ${err}`))));
  });
}

// What a reader says of a script: its text without stage directions (in parentheses), one sentence
// at a time.
export function readerSentences(text) {
  return String(text)
    .split(/\n\s*\n/)
    .map((para) => para.replace(/\([^)]*\)/g, ' ').replace(/\s+/g, ' ').trim())
    .flatMap((para) => para.split(/(?<=[.!?])\s+/))
    .filter((s) => /[\p{L}\p{N}]/u.test(s));
}

export async function startMicrophone() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'sv-pulse-'));
  const socket = path.join(dir, 'native');
  const config = path.join(dir, 'default.pa');
  fs.writeFileSync(
    config,
    [
      'load-module module-null-sink sink_name=svmic rate=16000 channels=1',
      `load-module module-native-protocol-unix socket=${socket} auth-anonymous=1`,
      'load-module module-remap-source master=svmic.monitor source_name=svmicin channels=1',
      'set-default-sink svmic',
      'set-default-source svmicin',
      '',
    ].join('\n'),
  );
  const env = { HOME: dir, XDG_RUNTIME_DIR: dir, XDG_CONFIG_HOME: dir };
  const daemon = startProcess(
    program('pulseaudio'),
    ['-n', '-F', config, '--daemonize=no', '--exit-idle-time=-1', '--use-pid-file=no', '--disable-shm=yes'],
    { env: { ...process.env, ...env }, stdio: 'ignore' },
  );
  const server = `unix:${socket}`;
  const until = Date.now() + WAIT_MS;
  for (;;) {
    if (daemon.exitCode !== null) throw new Error(`pulseaudio exited with ${daemon.exitCode}`);
    if (spawnSync(program('pactl'), ['--server', server, 'info'], { stdio: 'ignore' }).status === 0) break;
    if (Date.now() > until) throw new Error('pulseaudio did not start');
    await new Promise((r) => setTimeout(r, 100));
  }
  let spoken = 0;
  return {
    server,
    // espeak-ng reads the text into a file, which is played into the microphone's sink.
    async say(text, { voice = 'en-us' } = {}) {
      const wav = path.join(dir, `say-${++spoken}.wav`);
      await run(program('espeak-ng'), ['-v', voice, '-w', wav, text]);
      await this.play(wav);
    },
    async play(wav) {
      await run(program('paplay'), ['--server', server, '-d', 'svmic', wav]);
    },
    // The streams recording from the microphone: the process that reads each, and how much sound
    // the server gathers before handing it over (its buffer latency, in seconds).
    recorders() {
      const text = spawnSync(program('pactl'), ['--server', server, 'list', 'source-outputs'], { encoding: 'utf8' }).stdout;
      return text.split(/^Source Output #/m).slice(1).map((block) => ({
        pid: Number((/application\.process\.id = "(\d+)"/.exec(block) || [])[1]),
        bufferLatency: Number((/Buffer Latency: (\d+) usec/.exec(block) || [])[1]) / 1e6,
      }));
    },
    async close() {
      await stopProcess(daemon);
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
}
