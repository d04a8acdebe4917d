// ---- Recording sinks: where each chunk goes as it arrives, part rotation, finishing parts ----
// A sink has write(blob), close() → the saved path or name, abort(); null means memory. The native
// streamed save and a chosen file never rotate; the library and memory split a long take into parts
// that overlap by a moment (the next recorder starts before the last one stops).
import { downloadBlob } from '../editor/download.js';
import {
  failureText, mibText, recBase, recCurrentPart, recExt, recFailure, recLimits, recMixed, recMulti, recPart,
  recParts, recPhase, recRotating, recRotationWork, recSink, recType, recWarned, setMediaRec, setRecBytes,
  setRecCurrentPart, setRecFailure, setRecMulti, setRecPart, setRecRotating, setRecRotationWork, setRecSink,
  setRecWarned,
} from './state.js';
import { recordingNote } from './camera.js';
import { makeLibrarySink, newTakeId, putTake, saveVideoBlob, secondsSince } from './take-store.js';
import { createRecorder, settleTake, stopRecording } from './recorder.js';
import { diagEvent } from '../diagnostics/session-log.js';

const CANCELLED_SINK = Object.freeze({ cancelled: true });

export function partName(n) {
  return recBase + (recMulti && n > 1 ? '-part' + n : '') + '.' + recExt;
}

// The destination "file": the native streamed save, a chosen file, or memory (null).
export async function openFileSink(name) {
  const native = window.KV_STREAM_SAVE;
  if (native && typeof native.begin === 'function') {
    const path = await native.begin(name);
    if (path === null || path === undefined) return CANCELLED_SINK;
    return {
      native: true,
      path: String(path),
      write: (blob) => native.chunk(blob),
      close: () => native.end(),
      abort: () => native.abort(),
    };
  }
  if (typeof window.showSaveFilePicker === 'function') return openChosenFileSink(name);
  return null;
}

async function openChosenFileSink(name) {
  let handle;
  try {
    handle = await window.showSaveFilePicker({
      suggestedName: name,
      types: [{ description: 'Video', accept: { ['video/' + recExt]: ['.' + recExt] } }],
    });
  } catch (err) {
    if (err && err.name === 'AbortError') return CANCELLED_SINK;
    const detail = err && err.message ? ' (' + err.message + ')' : '';
    recordingNote('The file you chose could not be opened' + detail + '. This take will record to memory and download when you stop.', true);
    return null;
  }
  const writable = await handle.createWritable();
  let queue = Promise.resolve();
  return {
    handle,
    write(blob) {
      queue = queue.then(() => writable.write(blob));
      return queue;
    },
    async close() {
      let failure = null;
      try {
        await queue;
      } catch (e) {
        failure = e;
      }
      try {
        await writable.close();
      } catch (e) {
        if (failure === null) failure = e;
      }
      if (failure !== null) throw failure;
      return handle.name;
    },
    async abort() {
      await queue.catch(() => undefined);
      await writable.abort();
    },
  };
}

export async function discardSink(sink) {
  if (!sink || sink.cancelled) return;
  try {
    if (typeof sink.abort === 'function') await sink.abort();
    else await sink.close();
  } catch (_) {
    /* nothing more can be done for it */
  }
}

export function failTake(text) {
  if (!recFailure) setRecFailure(text);
  stopRecording();
}

// One chunk of a part, current or retired.
export function onPartData(part, data) {
  if (!data || !data.size) return;
  part.bytes += data.size;
  const current = part === recCurrentPart;
  if (current) setRecBytes(part.bytes);
  const limits = recLimits();
  if (part.sink) {
    Promise.resolve()
      .then(() => part.sink.write(data))
      .catch((e) => failTake('Storage write failed: ' + failureText(e)));
    if (current && part.sink.library && part.bytes > limits.libraryPart) rotatePart(part);
    return;
  }
  part.chunks.push(data);
  if (!current) return;
  if (!recWarned && part.bytes > limits.softWarn) {
    setRecWarned(true);
    recordingNote('Long recording: this browser saves big takes in parts. Part ' + recPart + ' will download automatically and recording will continue.', false);
  }
  if (part.bytes > limits.hardCap) rotatePart(part);
}

function rotatePart(part) {
  if (recRotating || part.noRotate || recPhase !== 'recording' || part !== recCurrentPart) return;
  setRecRotating(true);
  setRecMulti(true);
  setRecRotationWork((async () => {
    const oldPart = recPart;
    let nextSink = null;
    try {
      setRecPart(part.n + 1);
      nextSink = part.sink && part.sink.library ? await makeLibrarySink(partName(recPart)) : null;
      if (recPhase !== 'recording' || recFailure || !recMixed || part !== recCurrentPart) {
        setRecPart(oldPart);
        await discardSink(nextSink);
        return;
      }
      const oldSink = recSink;
      setRecSink(nextSink);
      setRecWarned(false);
      const next = createRecorder(part.type || recType, true);
      if (!next) {
        setRecSink(oldSink);
        setRecPart(oldPart);
        setRecCurrentPart(part);
        setMediaRec(part.recorder);
        part.noRotate = true;
        await discardSink(nextSink);
        return;
      }
      setRecBytes(0);
      diagEvent('recording-part', { part: recPart });
      try {
        part.recorder.stop();
      } catch (_) {
        /* already stopped */
      }
    } catch (e) {
      setRecPart(oldPart);
      part.noRotate = true;
      if (recPhase === 'recording' && part === recCurrentPart) {
        console.warn('recording rotation failed', e);
        recordingNote('Could not open storage for the next part; the current part keeps recording.', true);
      }
    } finally {
      setRecRotating(false);
    }
  })());
}

// Finishing a retired part runs in the background; the take's stop waits for it.
export function finishRetiredPart(part) {
  const work = finalisePart(part).catch(() => undefined);
  recParts.add(work);
  work.then(() => recParts.delete(work));
}

async function addFileRecord(part, path, status) {
  const record = {
    id: newTakeId(),
    name: part.name,
    filename: part.name,
    created: part.started,
    status,
    bytes: part.bytes,
    duration: secondsSince(part.started),
    mime: part.type || '',
  };
  if (part.sink.handle) record.handle = part.sink.handle;
  else record.path = path || part.sink.path || '';
  await putTake(record);
}

async function finaliseSinkPart(part, label) {
  const sink = part.sink;
  if (sink === recSink) setRecSink(null);
  let path;
  try {
    path = await sink.close();
  } catch (e) {
    if (!sink.library) {
      // The bytes that reached the file stay there: say where.
      try {
        await addFileRecord(part, sink.path, 'interrupted');
      } catch (_) {
        /* the failure below is the news */
      }
    }
    const text = label + ' could not be finalised: ' + failureText(e);
    setRecFailure(recFailure || text);
    recordingNote(text, true);
    if (recPhase === 'recording') stopRecording();
    return;
  }
  if (!sink.library) {
    try {
      await addFileRecord(part, path, 'saved');
    } catch (_) {
      recordingNote('Video saved to your file, but could not add it to the library.', true);
      return;
    }
  }
  if (recFailure) return;
  const where = sink.library ? ' saved to Recordings' : ' saved to your chosen file';
  recordingNote(label + where + ' (' + mibText(part.bytes, 1) + ' MB).', false);
}

async function finaliseMemoryPart(part, label) {
  if (!part.chunks.length) {
    if (!recMulti && !recFailure) setRecFailure('No video data was captured.');
    return;
  }
  const blob = new Blob(part.chunks, { type: part.type || 'video/webm' });
  part.chunks.length = 0;
  let kept = true;
  try {
    await saveVideoBlob(blob, part.name);
  } catch (_) {
    kept = false;
  }
  const size = mibText(blob.size, 0);
  const save = window.KV_NATIVE_SAVE;
  if (typeof save === 'function') {
    let handled = false;
    try {
      handled = await save(blob, part.name);
    } catch (e) {
      diagEvent('native-save-failed', { text: failureText(e) });
    }
    if (handled) {
      if (kept) recordingNote(label + ' saved (' + size + ' MB).', false);
      else recordingNote(label + ' saved (' + size + ' MB) \u2014 no copy was kept in Recordings (storage full).', true);
      return;
    }
    diagEvent('native-save-failed', { text: String(save.lastFailure || '') });
  }
  downloadBlob(blob, part.name, 30000);
  if (kept) recordingNote(label + ' is downloading as ' + part.name + ' (' + size + ' MB) and is kept in Recordings.', false);
  else recordingNote(label + ' is downloading as ' + part.name + ' (' + size + ' MB) \u2014 we could not keep a copy in Recordings (storage full), so check the download arrived.', true);
}

function finalisePart(part) {
  const label = recMulti ? 'Part ' + part.n : 'Recording';
  return part.sink ? finaliseSinkPart(part, label) : finaliseMemoryPart(part, label);
}

// The current recorder stopped (the user's stop, a failure or a disconnect): finish everything.
export async function takeStopWork(part) {
  try {
    await finalisePart(part);
  } catch (e) {
    if (!recFailure) setRecFailure('Could not finish saving: ' + failureText(e));
  }
  if (recRotationWork) await recRotationWork.catch(() => undefined);
  while (recParts.size) await Promise.all(Array.from(recParts));
  settleTake();
}
