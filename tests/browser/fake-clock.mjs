// @sinonjs/fake-timers for a page: `await installPageClock(page)` replaces the page's timers and
// Date from then on (timers set before keep running on the real clock); `window.__clock.tickAsync(ms)`
// moves it. With `{ performance: true }` performance.now() follows the same clock too, going on from
// where the real one stood. The package is CommonJS for Node; here it gets the few names it asks for.
import fs from 'node:fs';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const SOURCE = fs.readFileSync(require.resolve('@sinonjs/fake-timers'), 'utf8');

export const FAKE_TIMERS_SCRIPT = `(function () {
  const module = { exports: {} };
  const exports = module.exports;
  function require(name) {
    if (name === '@sinonjs/commons') return { global: globalThis };
    throw new Error('not in a page: ' + name);
  }
  ${SOURCE}
  window.__FakeTimers = module.exports;
})();`;

export async function installPageClock(page, { performance = false } = {}) {
  await page.evaluate(FAKE_TIMERS_SCRIPT);
  await page.evaluate((withPerformance) => {
    const clock = window.__FakeTimers.install({ now: Date.now(), toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] });
    window.__clock = clock;
    if (withPerformance) {
      const from = window.performance.now();
      const at = clock.now;
      Object.defineProperty(window.performance, 'now', { configurable: true, value: () => from + (clock.now - at) });
    }
  }, performance);
}
