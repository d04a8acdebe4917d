// ---- Developer hook members of the reader (only with the developer flag kv_dev) ----
import { currentIdx, words } from '../words/script-build.js';
import { closeReader, pdoc, popupAlive, scrollEl, setDetachedReader } from './window.js';
import { cues, jumpCue } from './cues.js';
import { eyeY, followReadPos, wordTop } from './motion.js';
import { mode, running } from '../session/state.js';
import { enterReader } from '../session/transport.js';
import { testHookAdd } from '../dev/test-hook.js';

testHookAdd({
  // Opens a script in the reader the way a session does: inline, or popped out when `popOut` is
  // true. `source`: plain text, or a library item {name, text} / {name, rich}. False when the
  // reader could not be opened.
  openScript(source, popOut = false) {
    const item = source !== null && typeof source === 'object'
      ? source
      : { name: 'Test script', text: source === undefined || source === null ? '' : String(source) };
    if (popupAlive()) closeReader();
    setDetachedReader(!!popOut);
    return enterReader(item);
  },
  readerDoc: () => pdoc,
  // With a direction, jumps to the previous (-1) or next (+1) cue; always returns the cue list.
  cue(dir) {
    if (dir !== undefined) jumpCue(dir);
    return { idx: currentIdx, cues: cues.map((c) => ({ index: c.index, label: c.label })) };
  },
  motion() {
    const open = popupAlive();
    return {
      top: open ? scrollEl.scrollTop : null,
      idx: currentIdx,
      pos: followReadPos,
      wordTop: open && words.length ? wordTop(currentIdx) : null,
      line: open ? eyeY() : null,
      running,
      mode,
    };
  },
});
