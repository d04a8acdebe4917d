// ---- "Pop out" / "Read here": moves the open reader between the workspace and the prompter window ----
// The reading position and the finished state cross over with it.
import { $ } from '../page/elements.js';
import { activeScript, buildScript, currentIdx } from '../words/script-build.js';
import { followerFinished } from '../matcher/follower-evidence.js';
import {
  closeReader, detachedReader, ensureScreenDetails, openPrompterWindow, setDetachedReader,
} from './window.js';
import { jumpToCurrent, restoreReaderPosition } from './motion.js';
import { stopTransport } from '../session/transport.js';

function onReopenClick() {
  // Asking for screen placement must be the first call inside the gesture.
  if (!detachedReader) ensureScreenDetails();
  const idx = currentIdx;
  const finished = typeof followerFinished === 'function' && followerFinished();
  const wasDetached = detachedReader;
  stopTransport();
  closeReader();
  setDetachedReader(!wasDetached);
  if (!openPrompterWindow()) {
    setDetachedReader(false);
    if (!openPrompterWindow()) return;
  }
  if (activeScript) {
    buildScript(activeScript);
    restoreReaderPosition(idx, finished);
    jumpToCurrent(true);
  }
  focusReaderKeys();
}

// Keyboard focus leaves the button for the reader's stage, where the reader's keys work: a focused
// button would take the next Space for itself (and move the reader back) instead of starting the
// session.
function focusReaderKeys() {
  const stage = $('previewWrap');
  if (!stage) return;
  if (!stage.hasAttribute('tabindex')) stage.tabIndex = -1;
  stage.focus({ preventScroll: true });
}

function wireReopenButton() {
  const btn = $('reopenBtn');
  if (btn) btn.addEventListener('click', onReopenClick);
}

wireReopenButton();
