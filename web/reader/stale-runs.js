// The runs of a reader's script whose look may not match the live run yet, shared by the workspace's
// reader and the prompter window's page. A move of the live run paints the old and the new live
// run and the runs near them at once; the runs between are left stale and painted a slice at a time
// while the page is idle (those nearest the live run first), or at once when a scroll brings them
// into view. So a jump of any length costs the same, and no colour transitions start in bulk.
//
//   const stale = staleRuns({ count: () => runs.length, liveRun: () => liveRun, setRunState, idleWindow });
//
// `setRunState(r, live)` gives run r its look with `live` as the live run; `idleWindow()` is the
// window whose idle callbacks drain the runs (none: all of them at once, after this task).

// Runs painted at once on each side of a run, and per idle slice.
export const NEAR_RUNS = 8;
export const SLICE_RUNS = 16;

export function staleRuns({ count, liveRun, setRunState, idleWindow }) {
  // Stale runs: [lo, hi], or lo > hi when none.
  let lo = 0;
  let hi = -1;
  let drainPending = false;

  function clear() {
    lo = 0;
    hi = -1;
  }

  // Paints the stale runs among [from, to].
  function paintBetween(from, to) {
    const a = Math.max(from, lo);
    const b = Math.min(to, hi, count() - 1);
    const live = liveRun();
    for (let r = a; r <= b; r++) setRunState(r, live);
    if (a > lo || b < hi) return;
    clear(); // every stale run is painted now
  }

  // One slice of stale runs per idle period (their words restyle in the next frame), those nearest
  // the live run first; without an idle period (no idle callbacks) all of them.
  function drain(deadline) {
    drainPending = false;
    if (lo > hi) return;
    do {
      const live = liveRun();
      if (hi - live >= live - lo) {
        const to = Math.min(hi, lo + SLICE_RUNS - 1);
        for (let r = lo; r <= to; r++) setRunState(r, live);
        lo = to + 1;
      } else {
        const from = Math.max(lo, hi - SLICE_RUNS + 1);
        for (let r = from; r <= hi; r++) setRunState(r, live);
        hi = from - 1;
      }
    } while (lo <= hi && !deadline);
    if (lo <= hi) schedule();
    else clear();
  }

  function schedule() {
    if (drainPending) return;
    drainPending = true;
    const win = idleWindow();
    if (win && typeof win.requestIdleCallback === 'function') win.requestIdleCallback(drain, { timeout: 500 });
    else setTimeout(() => drain(null), 0);
  }

  return {
    // True while some run is stale.
    any: () => lo <= hi,
    clear,
    // The live run moved from run `old` to run `live`: every run between them changes its look.
    // The runs near both are painted now, the rest in idle slices.
    moved(old, live) {
      const a = Math.min(old, live);
      const b = Math.min(Math.max(old, live), count() - 1);
      lo = lo > hi ? a : Math.min(lo, a);
      hi = Math.max(hi, b);
    },
    paintBetween,
    // The stale runs near run r.
    paintNear: (r) => paintBetween(r - NEAR_RUNS, r + NEAR_RUNS),
    // Drains the rest while the page is idle.
    drainLater() {
      if (lo <= hi) schedule();
    },
  };
}
