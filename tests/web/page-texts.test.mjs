// The pages' own texts, read from the sources: nothing sends the user to a browser's address bar,
// lock icon or speech service (the program has none of them), and the Basic engine has one name,
// said the same way in every place that shows it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import './fixtures/page-globals.mjs';
import { selectedEngineText } from '../../web/index/settings/bindings.js';
import { voicePage } from './fixtures/voice-page.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const BASIC = 'Basic (on this computer)';

function pageSources(dir = path.join(root, 'web')) {
  return fs.readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const file = path.join(dir, entry.name);
    if (entry.isDirectory()) return pageSources(file);
    return /\.(js|html|css|json)$/.test(entry.name) ? [file] : [];
  });
}

test('no text speaks of a browser window this program does not have', () => {
  const wrong = [/address bar/i, /lock icon/i, /this site\b/i, /speech service/i, /browser['’]s (own )?speech/i, /Basic \(browser\)/, /'Browser'/];
  const found = [];
  for (const file of pageSources()) {
    fs.readFileSync(file, 'utf8').split('\n').forEach((line, i) => {
      for (const re of wrong) if (re.test(line)) found.push(`${path.relative(root, file)}:${i + 1}: ${line.trim()}`);
    });
  }
  assert.deepEqual(found, []);
});

test('the Basic engine has one name: the selects, the notice, the badges and the hints', () => {
  const html = fs.readFileSync(path.join(root, 'web', 'pages', 'index.html'), 'utf8');
  const options = [...html.matchAll(/<option value="(browser|basic)">([^<]*)<\/option>/g)].map((m) => [m[1], m[2]]);
  assert.deepEqual(options, [
    ['browser', BASIC], ['basic', 'Switch to ' + BASIC],
    ['browser', BASIC], ['basic', 'Switch to ' + BASIC],
  ], 'the notice and the settings pane');
  assert.match(html, new RegExp(`<strong>${BASIC.replace(/[()]/g, '\\$&')}</strong>: your speech is turned into text on this computer`));

  const p = voicePage();
  p.setEngineBadge('browser');
  assert.equal(p.els.engineBadge.textContent, BASIC, 'the badge while Basic listens');

  assert.deepEqual([selectedEngineText('browser', 'quick', false), selectedEngineText('auto', 'quick', true)], [BASIC, BASIC],
    'the badge while nothing listens, for a user and for a guest');
});
