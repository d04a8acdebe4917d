// The ZIP writer and the export's file names; the archive checked by a standard unzip.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import './fixtures/page-globals.mjs';
import { crc32, zipStore } from '../../web/index/export/zip.js';
import { archiveFiles, safeFileSegment } from '../../web/index/export/export.js';
import { program } from '../programs.mjs';


const bytesOf = async (blob) => Buffer.from(await blob.arrayBuffer());

test('crc32: the standard check value and the empty input', () => {
  assert.equal(crc32(new TextEncoder().encode('123456789')), 0xcbf43926);
  assert.equal(crc32(new Uint8Array(0)), 0);
});

test('zipStore: one empty script is a zero-length stored entry; the stamp of 1 January 00:00:00', async () => {
  const blob = zipStore([{ name: 'a.txt', data: new Uint8Array(0) }], new Date(2026, 0, 1, 0, 0, 0));
  assert.equal(blob.type, 'application/zip');
  const b = await bytesOf(blob);
  const date = (2026 - 1980) * 512 + 33;
  const hex = (n, w) => Buffer.from(n.toString(16).padStart(w * 2, '0'), 'hex').reverse().toString('hex');
  const local = '504b0304' + '1400' + '0008' + '0000' + '0000' + hex(date, 2) + '00000000' + '00000000' + '00000000' + '0500' + '0000';
  // Made by Unix 2.0, a plain file rw-r--r--: Info-ZIP's unzip then takes the names as the UTF-8 they are.
  const central = '504b0102' + '1403' + '1400' + '0008' + '0000' + '0000' + hex(date, 2) + '00000000' + '00000000' + '00000000' +
    '0500' + '0000' + '0000' + '0000' + '0000' + hex(0o100644 * 0x10000, 4) + '00000000';
  const end = '504b0506' + '0000' + '0000' + '0100' + '0100' + hex(51, 4) + hex(35, 4) + '0000';
  const name = Buffer.from('a.txt').toString('hex');
  assert.equal(b.toString('hex'), local + name + central + name + end);
  // Before 1980 the date is 1980's; the time halves its seconds.
  const old = await bytesOf(zipStore([{ name: 'b', data: new Uint8Array(1) }], new Date(1975, 5, 15, 13, 45, 59)));
  assert.deepEqual([old.readUInt16LE(10), old.readUInt16LE(12)], [13 * 2048 + 45 * 32 + 29, 6 * 32 + 15]);
});

test('an exported archive passes unzip -t and lists non-ASCII names as they are', async () => {
  const items = [
    { name: 'Intro', text: 'first', folder: 'Talks/2025' },
    { name: 'intro', text: 'second', folder: 'Talks/2025' },
    { name: 'Café “naïve”', text: 'drei Wörter — ja' },
    { name: '...', text: 'dots only' },
    { name: '<>:"|?*', text: 'removed only' },
    { name: 'Notes', rich: undefined, text: '' },
  ];
  const files = archiveFiles(items);
  assert.deepEqual(files.map((f) => f.name), [
    'Talks/2025/Intro.txt', 'Talks/2025/intro (2).txt', 'Café “naïve”.txt', 'script.txt', 'script (2).txt', 'Notes.txt',
  ]);
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'sv-zip-'));
  const file = path.join(dir, 'scrollvane-scripts.zip');
  fs.writeFileSync(file, await bytesOf(zipStore(files)));
  const unzip = program('unzip');
  const tested = execFileSync(unzip, ['-t', file], { encoding: 'utf8' });
  assert.match(tested, /No errors detected/);
  const listed = execFileSync(unzip, ['-Z1', file], { encoding: 'utf8', env: { ...process.env, LC_ALL: 'C.UTF-8' } }).trim().split('\n');
  assert.deepEqual(listed, files.map((f) => f.name));
  execFileSync(unzip, ['-q', file, '-d', path.join(dir, 'out')], { env: { ...process.env, LC_ALL: 'C.UTF-8' } });
  assert.equal(fs.readFileSync(path.join(dir, 'out', 'Café “naïve”.txt'), 'utf8'), 'drei Wörter — ja');
  assert.equal(fs.readFileSync(path.join(dir, 'out', 'Talks', '2025', 'intro (2).txt'), 'utf8'), 'second');
  fs.rmSync(dir, { recursive: true, force: true });
});

test('safeFileSegment', () => {
  const cases = [
    ['a/b\\c', 'abc'], ['  .hidden. ', 'hidden'], ['x'.repeat(120), 'x'.repeat(100)], ['\u0001\u007f', 'script'], ['', 'script'],
  ];
  for (const [input, expected] of cases) assert.equal(safeFileSegment(input), expected, JSON.stringify(input));
});
