// Reading a dropped, picked or pasted image for the page, as `ziduriz-picture import` reads
// one: PNG, JPEG or GIF, told apart by their signatures, and bounded from their headers before
// any pixel is decoded (at most 67,108,864 pixels, no side longer than 65,535). A palette PNG
// or a GIF of 320 x 200 or 256 x 199 is read here for its indices and palette (the PNG's
// pixel data inflated by the browser's DecompressionStream), to be taken exactly; every other
// image is decoded by the browser (createImageBitmap, its colours as the file gives them) into
// RGBA, to be fitted. The file is only read: nothing of it is run or sent anywhere.
//
// ZidurizPictureReader.read(name, bytes) resolves to
//   { kind: 'exact', width, height, indices, palette }  (palette: 256 x RGBA, opaque black
//                                                         where the file gives no entry)
//   { kind: 'fitted', width, height, rgba }
// or rejects with a PictureError whose message is one line for the page, naming the file.
'use strict';

const ZidurizPictureReader = (() => {
  const kMaxPixels = 2 ** 26;
  const kMaxSide = 65535;
  const kMaxSideChunks = 4096;        // of a PNG, as the native reader allows
  const kMaxGifExtensions = 4096;
  const kMaxGifExtensionBytes = 16 << 20;
  const exactSizes = [[320, 200], [256, 199]];

  class PictureError extends Error {}

  const quoted = (name) => `'${name}'`;
  const corrupt = (name, why) => new PictureError(`${quoted(name)} is corrupt or cut short: ${why}.`);

  function checkSize(name, width, height) {
    if (width === 0 || height === 0) throw corrupt(name, 'it has no pixels');
    if (width > kMaxSide || height > kMaxSide || width * height > kMaxPixels) {
      throw new PictureError(`${quoted(name)} is too large: ${width} x ${height} pixels, more than ` +
                             `${kMaxPixels.toLocaleString('en')} (8192 x 8192) or a side over ${kMaxSide}.`);
    }
  }

  const takenExactly = (width, height) => exactSizes.some(([w, h]) => w === width && h === height);

  const be32 = (b, i) => ((b[i] << 24) | (b[i + 1] << 16) | (b[i + 2] << 8) | b[i + 3]) >>> 0;
  const le16 = (b, i) => b[i] | (b[i + 1] << 8);

  function formatOf(bytes) {
    const png = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];
    if (bytes.length >= 8 && png.every((v, i) => bytes[i] === v)) return 'png';
    if (bytes.length >= 3 && bytes[0] === 0xff && bytes[1] === 0xd8 && bytes[2] === 0xff) return 'jpeg';
    const head = String.fromCharCode(...bytes.subarray(0, 6));
    if (head === 'GIF87a' || head === 'GIF89a') return 'gif';
    return null;
  }

  // --- PNG -------------------------------------------------------------------------------

  const crcTable = (() => {
    const table = new Uint32Array(256);
    for (let n = 0; n < 256; n++) {
      let c = n;
      for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
      table[n] = c >>> 0;
    }
    return table;
  })();

  function crc32(bytes, start, end) {
    let c = 0xffffffff;
    for (let i = start; i < end; i++) c = crcTable[(c ^ bytes[i]) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  }

  // The chunks of a PNG, each checked against its checksum, up to its end chunk.
  function pngChunks(name, bytes) {
    const chunks = [];
    let side = 0;
    for (let at = 8; ;) {
      if (at + 12 > bytes.length) throw corrupt(name, 'the file ends early');
      const length = be32(bytes, at);
      const type = String.fromCharCode(...bytes.subarray(at + 4, at + 8));
      if (length > 0x7fffffff || at + 12 + length > bytes.length) throw corrupt(name, 'the file ends early');
      if (crc32(bytes, at + 4, at + 8 + length) !== be32(bytes, at + 8 + length)) {
        throw corrupt(name, `the ${type} chunk's checksum is wrong`);
      }
      if ((bytes[at + 4] & 0x20) !== 0 && ++side > kMaxSideChunks) throw corrupt(name, 'too many side chunks');
      chunks.push({ type, data: bytes.subarray(at + 8, at + 8 + length) });
      at += 12 + length;
      if (type === 'IEND') return chunks;
    }
  }

  function pngHeader(name, bytes) {
    if (bytes.length < 33 || String.fromCharCode(...bytes.subarray(12, 16)) !== 'IHDR') {
      throw corrupt(name, 'it has no header chunk');
    }
    return { width: be32(bytes, 16), height: be32(bytes, 20), bitDepth: bytes[24],
             colourType: bytes[25], interlaced: bytes[28] === 1 };
  }

  async function inflate(data, format) {
    const stream = new Blob([data]).stream().pipeThrough(new DecompressionStream(format));
    return new Uint8Array(await new Response(stream).arrayBuffer());
  }

  function paeth(a, b, c) {
    const p = a + b - c;
    const pa = Math.abs(p - a);
    const pb = Math.abs(p - b);
    const pc = Math.abs(p - c);
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
  }

  // Undoes the filters of one (sub)image of `rows` rows of `rowBytes` bytes, from `at` in
  // `data`; palette pixels are one byte or less, so each filter looks one byte back.
  function unfilter(name, data, at, rowBytes, rows) {
    const out = new Uint8Array(rowBytes * rows);
    for (let y = 0; y < rows; y++, at += rowBytes + 1) {
      if (at + rowBytes + 1 > data.length) throw corrupt(name, 'its pixel data ends early');
      const filter = data[at];
      const line = y * rowBytes;
      for (let x = 0; x < rowBytes; x++) {
        const raw = data[at + 1 + x];
        const left = x > 0 ? out[line + x - 1] : 0;
        const up = y > 0 ? out[line - rowBytes + x] : 0;
        const upLeft = x > 0 && y > 0 ? out[line - rowBytes + x - 1] : 0;
        let value;
        switch (filter) {
          case 0: value = raw; break;
          case 1: value = raw + left; break;
          case 2: value = raw + up; break;
          case 3: value = raw + ((left + up) >> 1); break;
          case 4: value = raw + paeth(left, up, upLeft); break;
          default: throw corrupt(name, `a row has the unknown filter ${filter}`);
        }
        out[line + x] = value & 0xff;
      }
    }
    return { rows: out, end: at };
  }

  async function palettePng(name, bytes, header) {
    const { width, height, bitDepth, interlaced } = header;
    if (![1, 2, 4, 8].includes(bitDepth)) throw corrupt(name, `a palette image of ${bitDepth} bits`);
    const palette = new Uint8Array(1024);
    for (let i = 0; i < 256; i++) palette[4 * i + 3] = 255;
    const compressed = [];
    let palettes = 0;
    for (const { type, data } of pngChunks(name, bytes)) {
      if (type === 'PLTE') {
        palettes++;
        for (let i = 0; i < Math.min(256, Math.floor(data.length / 3)); i++) palette.set(data.subarray(3 * i, 3 * i + 3), 4 * i);
      } else if (type === 'tRNS') {
        for (let i = 0; i < Math.min(256, data.length); i++) palette[4 * i + 3] = data[i];
      } else if (type === 'IDAT') {
        compressed.push(data);
      }
    }
    if (palettes === 0) throw corrupt(name, 'it has no palette');
    let data;
    try {
      data = await inflate(new Blob(compressed), 'deflate');
    } catch (error) {
      throw corrupt(name, 'its pixel data cannot be inflated');
    }
    const indices = new Uint8Array(width * height);
    const perByte = 8 / bitDepth;
    const mask = (1 << bitDepth) - 1;
    // Adam7's seven passes for an interlaced image; one pass of every pixel otherwise.
    const passes = interlaced
      ? [[0, 0, 8, 8], [4, 0, 8, 8], [0, 4, 4, 8], [2, 0, 4, 4], [0, 2, 2, 4], [1, 0, 2, 2], [0, 1, 1, 2]]
      : [[0, 0, 1, 1]];
    let at = 0;
    for (const [x0, y0, dx, dy] of passes) {
      const columns = Math.ceil((width - x0) / dx);
      const rows = Math.ceil((height - y0) / dy);
      if (columns <= 0 || rows <= 0) continue;
      const rowBytes = Math.ceil(columns / perByte);
      const pass = unfilter(name, data, at, rowBytes, rows);
      at = pass.end;
      for (let r = 0; r < rows; r++) {
        for (let c = 0; c < columns; c++) {
          const byte = pass.rows[r * rowBytes + Math.floor(c / perByte)];
          const shift = 8 - bitDepth * (1 + (c % perByte));
          indices[(y0 + r * dy) * width + x0 + c * dx] = (byte >> shift) & mask;
        }
      }
    }
    return { kind: 'exact', width, height, indices, palette };
  }

  // --- GIF -------------------------------------------------------------------------------

  function gifColours(bytes, at, count, palette) {
    for (let i = 0; i < count && i < 256; i++) palette.set(bytes.subarray(at + 3 * i, at + 3 * i + 3), 4 * i);
  }

  // The GIF's logical screen and, up to its first image, what comes before it.
  function gifLayout(name, bytes) {
    if (bytes.length < 13) throw corrupt(name, 'the file ends early');
    const layout = { screenWidth: le16(bytes, 6), screenHeight: le16(bytes, 8), background: bytes[11],
                     global: null, transparent: -1 };
    let at = 13;
    if (bytes[10] & 0x80) {
      layout.global = { at, count: 2 << (bytes[10] & 7) };
      at += 3 * layout.global.count;
    }
    let extensions = 0;
    let extensionBytes = 0;
    for (;;) {
      if (at >= bytes.length) throw corrupt(name, 'the file ends early');
      const record = bytes[at++];
      if (record === 0x3b) throw corrupt(name, 'it holds no image');
      if (record === 0x21) {
        if (++extensions > kMaxGifExtensions) throw corrupt(name, 'too many extension blocks');
        const code = bytes[at++];
        let first = true;
        for (;;) {
          if (at >= bytes.length) throw corrupt(name, 'the file ends early');
          const size = bytes[at++];
          if (size === 0) break;
          if (first && code === 0xf9 && size >= 4) layout.transparent = bytes[at] & 1 ? bytes[at + 3] : -1;
          first = false;
          extensionBytes += size;
          if (extensionBytes > kMaxGifExtensionBytes) throw corrupt(name, 'too long extension blocks');
          at += size;
        }
        continue;
      }
      if (record !== 0x2c) throw corrupt(name, 'an unknown block');
      if (at + 9 > bytes.length) throw corrupt(name, 'the file ends early');
      const frame = { left: le16(bytes, at), top: le16(bytes, at + 2), width: le16(bytes, at + 4),
                      height: le16(bytes, at + 6), interlaced: (bytes[at + 8] & 0x40) !== 0, local: null };
      if (bytes[at + 8] & 0x80) frame.local = { at: at + 9, count: 2 << (bytes[at + 8] & 7) };
      at += 9 + (frame.local ? 3 * frame.local.count : 0);
      layout.frame = frame;
      layout.data = at;
      layout.width = layout.screenWidth > 0 ? layout.screenWidth : frame.left + frame.width;
      layout.height = layout.screenHeight > 0 ? layout.screenHeight : frame.top + frame.height;
      return layout;
    }
  }

  // The first image's `count` indices, LZW-decoded from its sub-blocks.
  function gifPixels(name, bytes, at, count) {
    const minimum = bytes[at++];
    if (minimum < 1 || minimum > 8) throw corrupt(name, 'its image data is damaged');
    const clear = 1 << minimum;
    const stop = clear + 1;
    const prefix = new Int16Array(4096);
    const suffix = new Uint8Array(4096);
    const firstOf = new Uint8Array(4096);
    const lengthOf = new Uint16Array(4096);
    for (let i = 0; i < clear; i++) { suffix[i] = i; firstOf[i] = i; lengthOf[i] = 1; prefix[i] = -1; }
    const out = new Uint8Array(count);
    let done = 0;
    let size = minimum + 1;
    let next = clear + 2;
    let previous = -1;
    let bits = 0;
    let held = 0;
    let block = 0;
    for (;;) {
      while (held < size) {
        if (block === 0) {
          if (at >= bytes.length) throw corrupt(name, 'its image data ends early');
          block = bytes[at++];
          if (block === 0) throw corrupt(name, 'its image data ends early');
        }
        if (at >= bytes.length) throw corrupt(name, 'its image data ends early');
        bits |= bytes[at++] << held;
        held += 8;
        block--;
      }
      const code = bits & ((1 << size) - 1);
      bits >>>= size;
      held -= size;
      if (code === clear) {
        size = minimum + 1;
        next = clear + 2;
        previous = -1;
        continue;
      }
      if (code === stop) break;
      let entry = code;
      if (previous < 0) {
        if (code >= clear) throw corrupt(name, 'its image data is damaged');
      } else if (next < 4096) {
        if (code > next) throw corrupt(name, 'its image data is damaged');
        prefix[next] = previous;
        firstOf[next] = firstOf[previous];
        suffix[next] = code === next ? firstOf[previous] : firstOf[code];
        lengthOf[next] = lengthOf[previous] + 1;
        next++;
        if (next === 1 << size && size < 12) size++;
      } else if (code >= next) {
        throw corrupt(name, 'its image data is damaged');
      }
      previous = code;
      // The string of `entry`, written from its end backwards.
      const length = lengthOf[entry];
      let end = Math.min(done + length, count);
      for (let i = done + length - 1; entry >= 0; i--, entry = prefix[entry]) if (i < end) out[i] = suffix[entry];
      done += length;
      if (done >= count) return out;
    }
    if (done < count) throw corrupt(name, 'its image data ends early');
    return out;
  }

  function paletteGif(name, bytes, layout) {
    const { frame, width, height } = layout;
    const colours = frame.local ?? layout.global;
    if (!colours) throw corrupt(name, 'it has no colour table');
    const palette = new Uint8Array(1024);
    for (let i = 0; i < 256; i++) palette[4 * i + 3] = 255;
    gifColours(bytes, colours.at, colours.count, palette);
    if (layout.transparent >= 0) palette[4 * layout.transparent + 3] = 0;
    const fill = layout.transparent >= 0 ? layout.transparent : layout.background;
    const indices = new Uint8Array(width * height).fill(fill);
    const pixels = gifPixels(name, bytes, layout.data, frame.width * frame.height);
    const rows = [];
    if (frame.interlaced) {
      for (const [start, step] of [[0, 8], [4, 8], [2, 4], [1, 2]]) {
        for (let y = start; y < frame.height; y += step) rows.push(y);
      }
    } else {
      for (let y = 0; y < frame.height; y++) rows.push(y);
    }
    rows.forEach((y, line) => {
      const row = frame.top + y;
      const count = Math.min(frame.width, width - frame.left);
      if (row >= height || count <= 0) return;
      indices.set(pixels.subarray(line * frame.width, line * frame.width + count), row * width + frame.left);
    });
    return { kind: 'exact', width, height, indices, palette };
  }

  // --- JPEG ------------------------------------------------------------------------------

  // The size from the first frame header; markers before it are skipped by their lengths.
  function jpegSize(name, bytes) {
    for (let at = 2; at + 4 <= bytes.length;) {
      if (bytes[at] !== 0xff) throw corrupt(name, 'a marker is missing');
      const marker = bytes[at + 1];
      if (marker === 0xff) { at++; continue; }
      if (marker === 0xd8 || (marker >= 0xd0 && marker <= 0xd7) || marker === 0x01) { at += 2; continue; }
      const length = (bytes[at + 2] << 8) | bytes[at + 3];
      if (length < 2) throw corrupt(name, 'a marker is damaged');
      const frame = marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 && marker !== 0xcc;
      if (frame) {
        if (at + 9 > bytes.length) break;
        return { height: (bytes[at + 5] << 8) | bytes[at + 6], width: (bytes[at + 7] << 8) | bytes[at + 8] };
      }
      if (marker === 0xd9 || marker === 0xda) break;
      at += 2 + length;
    }
    throw corrupt(name, 'it has no frame header');
  }

  // --- Decoded by the browser ------------------------------------------------------------

  async function browserRgba(name, bytes, width, height) {
    let bitmap;
    try {
      bitmap = await createImageBitmap(new Blob([bytes]), { colorSpaceConversion: 'none', premultiplyAlpha: 'none' });
    } catch (error) {
      throw corrupt(name, 'the browser cannot decode it');
    }
    try {
      if (bitmap.width !== width || bitmap.height !== height) throw corrupt(name, 'the browser decodes it at another size');
      const canvas = typeof OffscreenCanvas === 'function' ? new OffscreenCanvas(width, height)
                                                           : Object.assign(document.createElement('canvas'), { width, height });
      const context = canvas.getContext('2d', { willReadFrequently: true });
      if (!context) throw new PictureError(`${quoted(name)} is too large for this browser to decode.`);
      context.drawImage(bitmap, 0, 0);
      const rgba = context.getImageData(0, 0, width, height).data;
      return { kind: 'fitted', width, height, rgba: new Uint8Array(rgba.buffer, rgba.byteOffset, rgba.byteLength) };
    } finally {
      bitmap.close();
    }
  }

  async function read(name, bytes) {
    if (bytes.length === 0) throw new PictureError(`${quoted(name)} is empty.`);
    const format = formatOf(bytes);
    if (format === null) {
      throw new PictureError(`${quoted(name)} is not a PNG, JPEG or GIF image, nor a .dat or .pal file.`);
    }
    if (format === 'png') {
      const header = pngHeader(name, bytes);
      checkSize(name, header.width, header.height);
      if (header.colourType === 3 && takenExactly(header.width, header.height)) return palettePng(name, bytes, header);
      return browserRgba(name, bytes, header.width, header.height);
    }
    if (format === 'gif') {
      const layout = gifLayout(name, bytes);
      checkSize(name, layout.frame.width, layout.frame.height);
      checkSize(name, layout.width, layout.height);
      if (takenExactly(layout.width, layout.height)) return paletteGif(name, bytes, layout);
      return browserRgba(name, bytes, layout.width, layout.height);
    }
    const { width, height } = jpegSize(name, bytes);
    checkSize(name, width, height);
    return browserRgba(name, bytes, width, height);
  }

  return { read, PictureError, kMaxPixels };
})();
