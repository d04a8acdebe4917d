// The benchmarks' library: n scripts of `words` words, stored as the guest partition and loaded as
// the page does at start. Runs in the workspace page (pass it to page.evaluate).
/* global window, localStorage */
export function fillLibrary(n, words) {
  const vocab = 'the a and of to in we our you it is that this for on with as at by from be have today story people camera moment'.split(' ');
  const L = window.__KV_TEST__.library;
  localStorage.clear();
  localStorage.setItem('kv_dev', 'true');
  const scripts = [];
  for (let i = 0; i < n; i++) {
    const text = Array.from({ length: words }, (_, k) => vocab[(i * 7 + k * 13) % vocab.length]).join(' ');
    scripts.push({ cid: 'c' + String(i).padStart(24, '0'), name: `Talk ${i}`, text, count: words, localUpdated: 1e12 + i,
      folder: i % 3 ? `Folder ${i % 20}` : '' });
  }
  localStorage.setItem('kv_library', JSON.stringify(scripts));
  L.bootLibrary();
  L.renderLibrary();
  return { stored: localStorage.getItem('kv_library').length, listed: L.state().library.length };
}
