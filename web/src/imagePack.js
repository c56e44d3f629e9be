// The image texts as the page carries them: packed, since Intel HEX spells every byte as
// two characters, and a record's length, address and checksum follow from the records
// before it and its data.
//
// A packed text is a run of tokens: 0xFE, n, then n bytes, for a data record of n bytes
// at the address where the data record before it ended, with a right checksum, upper-case
// digits and that record's line end; 0x80 + (n - 1) then n bytes, for n (1 to 126) pairs
// of upper-case hexadecimal digits; 0xFF then one byte, for that byte as it is; any byte
// below 0x80, for itself. Any text packs, and unpacks to itself byte for byte; the page
// then checks each text against the SHA-256 the engine was built with.
//
// A pack: "KIMG2" then, per text, its name's length (1 byte), the name, the text's length
// and the packed length (32 bits each, little-endian), the packed text.

const kMagic = [0x4b, 0x49, 0x4d, 0x47, 0x32];
const kHex = '0123456789ABCDEF';
const kRecord = 0xfe;
const kLiteral = 0xff;
const kMostPairs = 126;

function hexValue(byte) {
  if (byte >= 0x30 && byte <= 0x39) return byte - 0x30;
  if (byte >= 0x41 && byte <= 0x46) return byte - 0x41 + 10;
  return -1;
}

function hexByte(line, at) {
  const high = hexValue(line[at]);
  const low = hexValue(line[at + 1]);
  return high < 0 || low < 0 ? -1 : high * 16 + low;
}

// A data record ":LLAAAA00<data>CC" and its line end, or null.
function dataRecord(line) {
  if (line.length < 11 || line[0] !== 0x3a) return null;
  const length = hexByte(line, 1);
  const high = hexByte(line, 3);
  const low = hexByte(line, 5);
  if (length < 0 || high < 0 || low < 0 || hexByte(line, 7) !== 0) return null;
  const end = 11 + 2 * length;
  if (line.length < end) return null;
  const data = new Uint8Array(length);
  let sum = length + high + low;
  for (let i = 0; i < length; ++i) {
    const byte = hexByte(line, 9 + 2 * i);
    if (byte < 0) return null;
    data[i] = byte;
    sum += byte;
  }
  const checksum = hexByte(line, 9 + 2 * length);
  return { address: high * 256 + low, data, checksumRight: checksum === (0x100 - (sum & 0xff)) % 0x100, lineEnd: line.subarray(end) };
}

function sameBytes(a, b) {
  return a.length === b.length && a.every((byte, i) => byte === b[i]);
}

// Where the next data record is expected, from the line just written or read.
function note(line, state) {
  const record = dataRecord(line);
  if (!record) return;
  state.next = (record.address + record.data.length) & 0xffff;
  state.lineEnd = record.lineEnd;
}

function recordLine(data, state) {
  const digits = (value, count) => value.toString(16).toUpperCase().padStart(count, '0');
  let sum = data.length + (state.next >> 8) + (state.next & 0xff);
  let text = `:${digits(data.length, 2)}${digits(state.next, 4)}00`;
  for (const byte of data) {
    text += digits(byte, 2);
    sum += byte;
  }
  text += digits((0x100 - (sum & 0xff)) % 0x100, 2);
  const head = new TextEncoder().encode(text);
  const line = new Uint8Array(head.length + state.lineEnd.length);
  line.set(head);
  line.set(state.lineEnd, head.length);
  return line;
}

function packLine(line, state, out) {
  const record = dataRecord(line);
  if (
    record &&
    record.checksumRight &&
    record.address === state.next &&
    state.lineEnd.length > 0 &&
    sameBytes(record.lineEnd, state.lineEnd)
  ) {
    out.push(kRecord, record.data.length, ...record.data);
    return;
  }
  let i = 0;
  while (i < line.length) {
    let pairs = 0;
    while (pairs < kMostPairs && i + 2 * pairs + 1 < line.length && hexByte(line, i + 2 * pairs) >= 0) ++pairs;
    if (pairs > 0) {
      out.push(0x80 + pairs - 1);
      for (let p = 0; p < pairs; ++p) out.push(hexByte(line, i + 2 * p));
      i += 2 * pairs;
    } else if (line[i] >= 0x80) {
      out.push(kLiteral, line[i++]);
    } else {
      out.push(line[i++]);
    }
  }
}

export function packText(text) {
  const out = [];
  const state = { next: -1, lineEnd: new Uint8Array(0) };
  let start = 0;
  while (start < text.length) {
    const newline = text.indexOf(0x0a, start);
    const end = newline < 0 ? text.length : newline + 1;
    const line = text.subarray(start, end);
    packLine(line, state, out);
    note(line, state);
    start = end;
  }
  return Uint8Array.from(out);
}

export function unpackText(packed, length) {
  const text = new Uint8Array(length);
  const state = { next: -1, lineEnd: new Uint8Array(0) };
  let at = 0;
  let lineStart = 0;
  const put = (byte) => {
    if (at >= length) throw new Error('a packed image text is longer than it says');
    text[at++] = byte;
    if (byte === 0x0a) {
      note(text.subarray(lineStart, at), state);
      lineStart = at;
    }
  };
  let i = 0;
  while (i < packed.length) {
    const token = packed[i++];
    if (token < 0x80) {
      put(token);
    } else if (token === kLiteral) {
      put(packed[i++]);
    } else if (token === kRecord) {
      const count = packed[i++];
      recordLine(packed.subarray(i, i + count), state).forEach(put);
      i += count;
    } else {
      for (let n = token - 0x80 + 1; n > 0; --n) {
        const byte = packed[i++];
        put(kHex.charCodeAt(byte >> 4));
        put(kHex.charCodeAt(byte & 15));
      }
    }
  }
  if (at !== length) throw new Error('a packed image text is shorter than it says');
  return text;
}

// texts: [{name, text: Uint8Array}] -> the pack.
export function packImages(texts) {
  const parts = [Uint8Array.from(kMagic)];
  for (const { name, text } of texts) {
    const nameBytes = new TextEncoder().encode(name);
    const packed = packText(text);
    const head = new Uint8Array(1 + nameBytes.length + 8);
    head[0] = nameBytes.length;
    head.set(nameBytes, 1);
    const view = new DataView(head.buffer);
    view.setUint32(1 + nameBytes.length, text.length, true);
    view.setUint32(5 + nameBytes.length, packed.length, true);
    parts.push(head, packed);
  }
  const total = parts.reduce((sum, part) => sum + part.length, 0);
  const pack = new Uint8Array(total);
  let at = 0;
  for (const part of parts) {
    pack.set(part, at);
    at += part.length;
  }
  return pack;
}

export function unpackImages(pack) {
  if (pack.length < kMagic.length || kMagic.some((byte, i) => pack[i] !== byte)) {
    throw new Error('the image pack is not one this page reads');
  }
  const view = new DataView(pack.buffer, pack.byteOffset, pack.byteLength);
  const texts = [];
  let at = kMagic.length;
  while (at < pack.length) {
    const nameLength = pack[at];
    const name = new TextDecoder().decode(pack.subarray(at + 1, at + 1 + nameLength));
    at += 1 + nameLength;
    const length = view.getUint32(at, true);
    const packedLength = view.getUint32(at + 4, true);
    at += 8;
    texts.push({ name, text: unpackText(pack.subarray(at, at + packedLength), length) });
    at += packedLength;
  }
  return texts;
}
