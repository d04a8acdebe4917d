// ---- Export: a minimal ZIP writer (stored entries, UTF-8 names, CRC-32) ----

const ZIP_MAX_ENTRIES = 65535;
const ZIP_MAX_BYTES = 0xffffffff;
// Made by a Unix host, version 2.0, each entry a plain file readable by all (rw-r--r--). With a DOS
// host instead, Info-ZIP's unzip reads the names in the DOS code page even though the UTF-8 flag is
// set, and every non-ASCII name comes out garbled.
const ZIP_MADE_BY = 0x0314;
const ZIP_FILE_ATTRIBUTES = 0o100644 * 0x10000;
let crcTable = null;

export function crc32(bytes) {
  if (!crcTable) {
    crcTable = new Uint32Array(256);
    for (let n = 0; n < 256; n++) {
      let c = n;
      for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
      crcTable[n] = c >>> 0;
    }
  }
  let crc = 0xffffffff;
  for (let i = 0; i < bytes.length; i++) crc = crcTable[(crc ^ bytes[i]) & 0xff] ^ (crc >>> 8);
  return (crc ^ 0xffffffff) >>> 0;
}

// DOS time and date of a moment, in local time; years before 1980 count as 1980.
function dosStamp(when) {
  const year = Math.max(1980, when.getFullYear());
  return {
    time: when.getHours() * 2048 + when.getMinutes() * 32 + Math.floor(when.getSeconds() / 2),
    date: (year - 1980) * 512 + (when.getMonth() + 1) * 32 + when.getDate(),
  };
}

function localHeader(entry, stamp) {
  const v = new DataView(new ArrayBuffer(30));
  v.setUint32(0, 0x04034b50, true);
  v.setUint16(4, 20, true);
  v.setUint16(6, 0x0800, true);
  v.setUint16(8, 0, true);
  v.setUint16(10, stamp.time, true);
  v.setUint16(12, stamp.date, true);
  v.setUint32(14, entry.crc, true);
  v.setUint32(18, entry.data.length, true);
  v.setUint32(22, entry.data.length, true);
  v.setUint16(26, entry.name.length, true);
  v.setUint16(28, 0, true);
  return v.buffer;
}

function centralHeader(entry, stamp) {
  const v = new DataView(new ArrayBuffer(46));
  v.setUint32(0, 0x02014b50, true);
  v.setUint16(4, ZIP_MADE_BY, true);
  v.setUint16(6, 20, true);
  v.setUint16(8, 0x0800, true);
  v.setUint16(10, 0, true);
  v.setUint16(12, stamp.time, true);
  v.setUint16(14, stamp.date, true);
  v.setUint32(16, entry.crc, true);
  v.setUint32(20, entry.data.length, true);
  v.setUint32(24, entry.data.length, true);
  v.setUint16(28, entry.name.length, true);
  v.setUint32(38, ZIP_FILE_ATTRIBUTES, true);
  v.setUint32(42, entry.offset, true);
  return v.buffer;
}

// files: [{name, data: bytes}] -> a Blob of type application/zip. The parts go to the Blob as they
// are: no data is copied into one buffer here.
export function zipStore(files, when = new Date()) {
  if (files.length > ZIP_MAX_ENTRIES) throw new Error('A .zip holds at most 65,535 files.');
  const stamp = dosStamp(when);
  const encoder = new TextEncoder();
  const parts = [];
  const entries = [];
  let offset = 0;
  for (const file of files) {
    const entry = { name: encoder.encode(file.name), data: file.data, offset };
    entry.crc = crc32(entry.data);
    parts.push(localHeader(entry, stamp), entry.name, entry.data);
    offset += 30 + entry.name.length + entry.data.length;
    entries.push(entry);
  }
  let size = 0;
  for (const entry of entries) {
    parts.push(centralHeader(entry, stamp), entry.name);
    size += 46 + entry.name.length;
  }
  if (offset + size > ZIP_MAX_BYTES) throw new Error('A .zip holds at most 4 GB.');
  const end = new DataView(new ArrayBuffer(22));
  end.setUint32(0, 0x06054b50, true);
  end.setUint16(8, entries.length, true);
  end.setUint16(10, entries.length, true);
  end.setUint32(12, size, true);
  end.setUint32(16, offset, true);
  parts.push(end.buffer);
  return new Blob(parts, { type: 'application/zip' });
}
