// The image texts as the page carries them: packed, since Intel HEX spells every byte as
// two characters and a page of three images would be twice the size of their bytes.
//
// A packed text is a run of tokens: 0x80 + (n - 1) then n bytes, for n (1 to 127) pairs
// of upper-case hexadecimal digits; 0xFF then one byte, for that byte as it is; any byte
// below 0x80, for itself. Any text packs, and unpacks to itself byte for byte; the page
// then checks each text against the SHA-256 the engine was built with.
//
// A pack: "KIMG1" then, per text, its name's length (1 byte), the name, the text's length
// and the packed length (32 bits each, little-endian), the packed text.

const kMagic = [0x4b, 0x49, 0x4d, 0x47, 0x31];
const kHex = '0123456789ABCDEF';

function hexValue(byte) {
  if (byte >= 0x30 && byte <= 0x39) return byte - 0x30;
  if (byte >= 0x41 && byte <= 0x46) return byte - 0x41 + 10;
  return -1;
}

export function packText(text) {
  const out = [];
  let i = 0;
  while (i < text.length) {
    let pairs = 0;
    while (
      pairs < 127 &&
      i + 2 * pairs + 1 < text.length &&
      hexValue(text[i + 2 * pairs]) >= 0 &&
      hexValue(text[i + 2 * pairs + 1]) >= 0
    ) {
      ++pairs;
    }
    if (pairs > 0) {
      out.push(0x80 + pairs - 1);
      for (let p = 0; p < pairs; ++p) out.push(hexValue(text[i + 2 * p]) * 16 + hexValue(text[i + 2 * p + 1]));
      i += 2 * pairs;
    } else if (text[i] >= 0x80) {
      out.push(0xff, text[i++]);
    } else {
      out.push(text[i++]);
    }
  }
  return Uint8Array.from(out);
}

export function unpackText(packed, length) {
  const text = new Uint8Array(length);
  let at = 0;
  let i = 0;
  const put = (byte) => {
    if (at >= length) throw new Error('a packed image text is longer than it says');
    text[at++] = byte;
  };
  while (i < packed.length) {
    const token = packed[i++];
    if (token < 0x80) {
      put(token);
    } else if (token === 0xff) {
      put(packed[i++]);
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
