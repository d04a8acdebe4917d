// ---- Developer hook members of recording (only with the developer flag kv_dev) ----
import {
  camStream, recBase, recBytes, recExt, recFailure, recMulti, recPart, recParts, recPhase, recType,
} from './state.js';
import { liveVideoTrack, startCamera, stopCamera } from './camera.js';
import { webmWholeEnd } from './webm-cut.js';
import { allTakes, putTake, saveVideoBlob, takeBlob, takeChunks } from './take-store.js';
import { recordingBase, startRecording, stopRecording } from './recorder.js';
import { openVideoLibrary, takeRecovery } from './library-dialog.js';
import { testHookAdd } from '../dev/test-hook.js';

testHookAdd({
  recording: () => ({
    phase: recPhase,
    failure: recFailure,
    part: recPart,
    multi: recMulti,
    bytes: recBytes,
    ext: recExt,
    type: recType,
    base: recBase,
    camera: !!liveVideoTrack(camStream),
    parts: recParts.size,
  }),
  recordingBase: (name, iso) => recordingBase(name, iso ? new Date(iso) : new Date()),
  startCamera: (id) => startCamera(id || ''),
  stopCamera: () => stopCamera(),
  startRecording: () => startRecording(),
  stopRecording: () => stopRecording(),
  takes: () => allTakes(),
  takeRecovery: () => takeRecovery,
  // Where a take's data ends whole (the end of its last whole frame), for tests of recovery.
  takeWholeEnd: (id) => takeChunks(id).then((chunks) => webmWholeEnd(chunks.sort((a, b) => a.seq - b.seq).map((c) => c.blob))).then((cut) => cut && cut.end),
  takeBlob: (id) => allTakes().then((all) => takeBlob(all.find((t) => t.id === id))),
  takeBlobSize: (id) => allTakes().then((all) => takeBlob(all.find((t) => t.id === id))).then((b) => b.size),
  chunkCount: (id) => takeChunks(id).then((c) => c.length),
  openVideoLibrary: () => openVideoLibrary(),
  // The camera's tracks, for tests that end one as an unplugged device would.
  cameraTracks: () => (camStream ? camStream.getTracks() : []),
  putTake: (take) => putTake(take),
  saveVideoBlob: (size, name, type) => saveVideoBlob(new Blob([new Uint8Array(size)], { type: type || '' }), name).then((t) => t.id),
});
