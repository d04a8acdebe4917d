// Camera preview frames: 200 `lensferry_frame` calls of 4 MiB JPEG frames from a local bridge
// (tests/fixtures/fake-bridge.mjs), through the real program into the page as an ArrayBuffer, timed
// in the page one after another.
// Targets: median under 100 ms, 95th percentile under 250 ms.
// Run: node bench/camera-frame.bench.mjs [calls, default 200]; SCROLLVANE_BIN picks another build,
// FRAME_BYTES another frame size.
/* global window, performance, process, console */
import { startApp } from '../tests/e2e/harness.mjs';
import { startFakeBridge } from '../tests/fixtures/fake-bridge.mjs';

const CALLS = Number(process.argv[2]) || 200;
const FRAME = Number(process.env.FRAME_BYTES) || 4 * 1024 * 1024;

const bridge = await startFakeBridge();
bridge.setReply({ jpeg: FRAME, headers: [['Content-Type', 'image/jpeg']] });
const app = await startApp();
try {
  const main = await app.page('main');
  const result = await main.evaluate(
    async (address, calls, size) => {
      const args = { address, token: 'bench', cameraId: 'cam-1' };
      const times = [];
      let bad = 0;
      for (let i = 0; i < calls + 5; i++) {
        const t0 = performance.now();
        const frame = await window.__SHELL__.core.invoke('lensferry_frame', args);
        const ms = performance.now() - t0;
        const bytes = new Uint8Array(frame);
        if (!(frame instanceof ArrayBuffer) || frame.byteLength !== size || bytes[0] !== 0xff || bytes[size - 1] !== 0xd9)
          bad++;
        if (i >= 5) times.push(ms); // the first few warm the path up
      }
      return { times, bad };
    },
    bridge.base,
    CALLS,
    FRAME,
  );
  const sorted = [...result.times].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  const median = at(0.5);
  const p95 = at(0.95);
  console.log(`lensferry_frame, ${CALLS} calls of ${FRAME} bytes: median ${median.toFixed(1)} ms, ` +
    `95th percentile ${p95.toFixed(1)} ms, min ${sorted[0].toFixed(1)} ms, max ${sorted.at(-1).toFixed(1)} ms, ` +
    `bad frames ${result.bad}`);
  const pass = median < 100 && p95 < 250 && result.bad === 0;
  console.log(pass ? 'PASS (median < 100 ms, p95 < 250 ms)' : 'FAIL (targets: median < 100 ms, p95 < 250 ms)');
  process.exitCode = pass ? 0 : 1;
} finally {
  await app.kill();
  await bridge.close();
}
