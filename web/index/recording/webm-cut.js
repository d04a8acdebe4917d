// ---- Where a WebM recording cut short ends whole ----
// The recorder hands out its output in slices of time, not of frames, so a take cut off by a crash
// can end inside a block, which decoders report. This walks the file's EBML structure (element
// headers only, the data read in windows) to the end of its last whole block (SimpleBlock or
// BlockGroup), and gives the size fields of known-size containers (Segment, Cluster) that would then
// claim bytes past that end, with the sizes they must say instead.

const EBML_HEADER_ID = 0x1a45dfa3;
const EBML_SEGMENT_ID = 0x18538067;
const EBML_CLUSTER_ID = 0x1f43b675;
const EBML_BLOCK_IDS = new Set([0xa3, 0xa0]);
// The Segment's own children: one of them ends a Cluster of unknown size.
const EBML_SEGMENT_CHILD_IDS = new Set([0x114d9b74, 0x1549a966, 0x1654ae6b, 0x1c53bb6b, EBML_CLUSTER_ID, 0x1254c367, 0x1941a469, 0x1043a770]);
const WEBM_READ_WINDOW = 1 << 20;

// Random access to the bytes of a list of Blobs, read a window at a time.
function blobBytes(blobs) {
  const whole = new Blob(blobs);
  let buffer = new Uint8Array(0);
  let bufferStart = 0;
  return {
    size: whole.size,
    async at(offset, length) {
      if (offset < bufferStart || offset + length > bufferStart + buffer.length) {
        const end = Math.min(whole.size, offset + Math.max(length, WEBM_READ_WINDOW));
        buffer = new Uint8Array(await whole.slice(offset, end).arrayBuffer());
        bufferStart = offset;
      }
      const from = offset - bufferStart;
      return buffer.subarray(from, Math.min(buffer.length, from + length));
    },
  };
}

// An EBML variable-length number at `pos`: the id keeps its length marker, a size does not (all ones:
// unknown). Null when the bytes end first or the number is malformed.
async function ebmlNumber(bytes, pos, isId) {
  const first = (await bytes.at(pos, 1))[0];
  if (first === undefined || first === 0) return null;
  let length = 1;
  while (!(first & (0x80 >> (length - 1)))) length += 1;
  if (isId && length > 4) return null;
  const all = await bytes.at(pos, length);
  if (all.length < length) return null;
  const low = first & (0xff >> length);
  let value = isId ? first : low;
  let unknown = low === 0xff >> length;
  for (let i = 1; i < length; i++) {
    value = value * 256 + all[i];
    unknown = unknown && all[i] === 0xff;
  }
  return { value, length, unknown: !isId && unknown };
}

// The header of the element at `pos`: {id, size (null: unknown), sizeAt, sizeLength, body}.
async function ebmlHeader(bytes, pos) {
  const id = await ebmlNumber(bytes, pos, true);
  if (!id) return null;
  const size = await ebmlNumber(bytes, pos + id.length, false);
  if (!size) return null;
  return {
    id: id.value,
    size: size.unknown ? null : size.value,
    sizeAt: pos + id.length,
    sizeLength: size.length,
    body: pos + id.length + size.length,
  };
}

// The size field of `header` saying `size`, in the field's own width.
function ebmlSizeField(header, size) {
  const out = new Uint8Array(header.sizeLength);
  let v = size;
  for (let i = out.length - 1; i >= 0; i--) {
    out[i] = v % 256;
    v = Math.floor(v / 256);
  }
  out[0] |= 0x80 >> (out.length - 1);
  return { at: header.sizeAt, bytes: out };
}

// Walks one cluster's children; {end: its last whole block's end or 0, next: where the segment goes
// on, or null when the data ends inside the cluster}.
async function clusterBlocks(bytes, cluster) {
  const limit = cluster.size === null ? bytes.size : Math.min(bytes.size, cluster.body + cluster.size);
  let pos = cluster.body;
  let end = 0;
  while (pos < limit) {
    const child = await ebmlHeader(bytes, pos);
    if (!child) return { end, next: null };
    if (cluster.size === null && (EBML_SEGMENT_CHILD_IDS.has(child.id) || child.id === EBML_HEADER_ID)) return { end, next: pos };
    if (child.size === null || child.body + child.size > bytes.size) return { end, next: null };
    pos = child.body + child.size;
    if (EBML_BLOCK_IDS.has(child.id)) end = pos;
  }
  const whole = cluster.size === null || cluster.body + cluster.size <= bytes.size;
  return { end, next: whole ? pos : null };
}

// {end, patches}: the end of the last whole block (0: none), and the size fields to rewrite when
// the data is cut there. Null when the data is not WebM (or Matroska).
export async function webmWholeEnd(blobs) {
  const bytes = blobBytes(blobs);
  const magic = await bytes.at(0, 4);
  if (magic.some((b, i) => b !== [0x1a, 0x45, 0xdf, 0xa3][i])) return null;
  const head = await ebmlHeader(bytes, 0);
  if (!head || head.size === null || head.body + head.size > bytes.size) return { end: 0, patches: [] };
  const segment = await ebmlHeader(bytes, head.body + head.size);
  if (!segment || segment.id !== EBML_SEGMENT_ID) return { end: 0, patches: [] };
  const limit = segment.size === null ? bytes.size : Math.min(bytes.size, segment.body + segment.size);
  let pos = segment.body;
  let end = 0;
  let lastCluster = null;
  while (pos < limit) {
    const el = await ebmlHeader(bytes, pos);
    if (!el) break;
    if (el.id === EBML_CLUSTER_ID) {
      const blocks = await clusterBlocks(bytes, el);
      if (blocks.end) {
        end = blocks.end;
        lastCluster = el;
      }
      if (blocks.next === null) break;
      pos = blocks.next;
      continue;
    }
    if (el.size === null || el.body + el.size > bytes.size) break;
    pos = el.body + el.size;
  }
  const patches = [];
  if (end && segment.size !== null && segment.body + segment.size > end) patches.push(ebmlSizeField(segment, end - segment.body));
  if (end && lastCluster.size !== null && lastCluster.body + lastCluster.size > end) patches.push(ebmlSizeField(lastCluster, end - lastCluster.body));
  return { end, patches };
}
