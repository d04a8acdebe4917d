// Where a WebM recording cut short ends whole: the end of its last whole block, wherever the data
// stops, and the size fields of known-size containers rewritten to fit. Small files are built here
// element by element, in the shapes the web view's recorder writes (Segment and Clusters of unknown
// size) and in the known-size shapes of other muxers.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { webmWholeEnd } from '../../web/index/recording/webm-cut.js';

const UNKNOWN = null;

function idBytes(id) {
  const out = [];
  for (let v = id; v > 0; v = Math.floor(v / 256)) out.unshift(v % 256);
  return out;
}

// A size field of `width` bytes (unknown: all ones).
function sizeBytes(size, width = 8) {
  const out = new Array(width).fill(0xff);
  if (size === UNKNOWN) {
    out[0] = 0xff >> (width - 1);
    return out;
  }
  let v = size;
  for (let i = width - 1; i >= 0; i--) {
    out[i] = v % 256;
    v = Math.floor(v / 256);
  }
  out[0] |= 0x80 >> (width - 1);
  return out;
}

// An element; `known` false gives it an unknown size.
function element(id, body, { known = true } = {}) {
  return [...idBytes(id), ...sizeBytes(known ? body.length : UNKNOWN), ...body];
}

const HEADER = element(0x1a45dfa3, [0x42, 0x82, 0x84, ...Buffer.from('webm')]);
const TRACKS = element(0x1654ae6b, [0xae, 0x83, 0xd7, 0x81, 0x01]);
const block = (n) => element(0xa3, [0x81, 0x00, n, 0x80, ...new Array(20 + n).fill(n)]);
const timecode = (t) => [0xe7, 0x81, t];
const ID_AND_SIZE = 4 + 8; // of the segment and of a cluster

// A file of two clusters of blocks: its bytes, the ends of its whole blocks, and where the size
// fields of the segment and of each cluster are (with where their bodies begin).
function file({ segmentKnown, clusterKnown }) {
  const clusters = [[timecode(0), block(1), block(2)], [timecode(9), block(3), block(4), block(5)]];
  const ends = [];
  const sizes = { segment: { at: HEADER.length + 4, body: HEADER.length + ID_AND_SIZE }, clusters: [] };
  let pos = sizes.segment.body + TRACKS.length;
  for (const children of clusters) {
    sizes.clusters.push({ at: pos + 4, body: pos + ID_AND_SIZE });
    pos += ID_AND_SIZE;
    for (const [i, child] of children.entries()) {
      pos += child.length;
      if (i > 0) ends.push(pos);
    }
  }
  const clusterEls = clusters.map((c) => element(0x1f43b675, c.flat(), { known: clusterKnown }));
  const segment = element(0x18538067, [...TRACKS, ...clusterEls.flat()], { known: segmentKnown });
  return { bytes: Uint8Array.from([...HEADER, ...segment]), ends, sizes };
}

const vint = (bytes) => {
  let v = bytes[0] & (0xff >> bytes.length);
  for (const b of bytes.slice(1)) v = v * 256 + b;
  return v;
};

for (const shape of [
  { segmentKnown: false, clusterKnown: false },
  { segmentKnown: true, clusterKnown: true },
  { segmentKnown: true, clusterKnown: false },
]) {
  test(`every cut ends at the last whole block before it (segment ${shape.segmentKnown ? 'known' : 'unknown'}, clusters ${shape.clusterKnown ? 'known' : 'unknown'})`, async () => {
    const { bytes, ends, sizes } = file(shape);
    assert.equal(ends[ends.length - 1], bytes.length);
    for (let cutAt = 0; cutAt <= bytes.length; cutAt++) {
      // The data in two pieces, split anywhere, as the recorder's chunks are.
      const split = Math.floor(cutAt / 3);
      const cut = await webmWholeEnd([new Blob([bytes.subarray(0, split)]), new Blob([bytes.subarray(split, cutAt)])]);
      const want = ends.filter((e) => e <= cutAt).pop() || 0;
      assert.equal(cut.end, want, `cut at ${cutAt}`);
      if (!want) continue;
      // Cut there and patched, the file is whole: each known size says what follows it.
      const out = bytes.slice(0, want);
      for (const p of cut.patches) out.set(p.bytes, p.at);
      if (shape.segmentKnown) assert.equal(vint(out.subarray(sizes.segment.at, sizes.segment.at + 8)), want - sizes.segment.body, `segment, cut at ${cutAt}`);
      if (shape.clusterKnown) {
        const last = sizes.clusters.filter((c) => c.body < want).pop();
        assert.equal(vint(out.subarray(last.at, last.at + 8)), want - last.body, `cluster, cut at ${cutAt}`);
      }
      if (want === bytes.length) assert.deepEqual(cut.patches, [], 'a whole file is left as it is');
    }
  });
}

test('data that is not WebM is not cut; the first bytes of a WebM file hold no frame', async () => {
  assert.equal(await webmWholeEnd([new Blob([Uint8Array.from([0, 0, 0, 0x18, 0x66, 0x74, 0x79, 0x70])])]), null);
  for (const start of [[], [0x1a], [0x1a, 0x45, 0xdf, 0xa3, 0x9f]]) {
    assert.deepEqual(await webmWholeEnd([new Blob([Uint8Array.from(start)])]), { end: 0, patches: [] }, JSON.stringify(start));
  }
});
