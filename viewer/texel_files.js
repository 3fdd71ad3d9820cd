// Reads the texel textures of vellordin-bake --texels in the page: OpenEXR (scanlines, float or
// half channels, uncompressed or ZIP as the baker writes them) and .npy (float32, (H, W, B²)
// or (H, W, 3, B²)). Both give { width, height, planes }: planes[c][k] is the Float32Array of
// coefficient k of colour channel c (one channel for a grey bake), rows from the top, the
// texture's first row first (glTF's v = 0). Errors are thrown as Error with what is wrong;
// callers name the file.
import { unzlibSync } from 'three/addons/libs/fflate.module.js';

const kExrMagic = 20000630;

function HalfToFloat(h) {
  const sign = h & 0x8000 ? -1 : 1;
  const exponent = (h >> 10) & 0x1f;
  const mantissa = h & 0x3ff;
  if (exponent === 0) return sign * mantissa * 2 ** -24;
  if (exponent === 31) return mantissa ? NaN : sign * Infinity;
  return sign * (1 + mantissa / 1024) * 2 ** (exponent - 15);
}

// The header's attributes by name: { type, offset, size } into the file, and where it ends.
function ReadExrHeader(view, bytes) {
  const attributes = {};
  let at = 8;
  const text = () => {
    const end = bytes.indexOf(0, at);
    if (end < 0 || end - at > 255) throw new Error('its header is cut short');
    const value = new TextDecoder().decode(bytes.subarray(at, end));
    at = end + 1;
    return value;
  };
  while (true) {
    if (at >= bytes.length) throw new Error('its header is cut short');
    if (bytes[at] === 0) return { attributes, end: at + 1 };
    const name = text();
    const type = text();
    const size = view.getInt32(at, true);
    at += 4;
    if (size < 0 || at + size > bytes.length) throw new Error(`its attribute "${name}" runs past the end`);
    attributes[name] = { type, offset: at, size };
    at += size;
  }
}

function ReadChannelList(view, bytes, { offset, size }) {
  const channels = [];
  let at = offset;
  const end = offset + size;
  while (at < end && bytes[at] !== 0) {
    const stop = bytes.indexOf(0, at);
    const name = new TextDecoder().decode(bytes.subarray(at, stop));
    at = stop + 1;
    const pixelType = view.getInt32(at, true);
    const xSampling = view.getInt32(at + 8, true);
    const ySampling = view.getInt32(at + 12, true);
    at += 16;
    if (pixelType !== 1 && pixelType !== 2) {
      throw new Error(`its channel "${name}" holds ${pixelType === 0 ? 'integers' : 'an unknown type'}, not half or float values`);
    }
    if (xSampling !== 1 || ySampling !== 1) throw new Error(`its channel "${name}" is subsampled`);
    channels.push({ name, bytes: pixelType === 1 ? 2 : 4 });
  }
  return channels;
}

// OpenEXR's ZIP: zlib, then a byte predictor, then the two halves of the bytes interleaved.
function UnzipExrBlock(data, expected) {
  const t = unzlibSync(data);
  if (t.length !== expected) throw new Error(`a block unpacks to ${t.length} bytes, not ${expected}`);
  for (let i = 1; i < t.length; ++i) t[i] = (t[i - 1] + t[i] - 128) & 0xff;
  const out = new Uint8Array(t.length);
  const half = (t.length + 1) >> 1;
  for (let i = 0, a = 0, b = half; i < t.length; ++i) out[i] = i & 1 ? t[b++] : t[a++];
  return out;
}

// The named channels of an EXR file as planes of floats: { width, height, channels: Map }.
export function readExr(buffer) {
  const bytes = new Uint8Array(buffer);
  const view = new DataView(buffer);
  if (bytes.length < 8 || view.getUint32(0, true) !== kExrMagic) throw new Error('it is not an OpenEXR file');
  const flags = view.getUint32(4, true);
  if ((flags & 0xff) !== 2 || (flags & ~0x4ff) !== 0) {
    throw new Error('it is not a single-part scanline OpenEXR file (tiled, deep and multi-part files are not read)');
  }
  const { attributes, end } = ReadExrHeader(view, bytes);
  for (const name of ['channels', 'compression', 'dataWindow']) {
    if (!attributes[name]) throw new Error(`its header has no "${name}"`);
  }
  const channels = ReadChannelList(view, bytes, attributes.channels);
  const compression = bytes[attributes.compression.offset];
  const linesPerBlock = { 0: 1, 2: 1, 3: 16 }[compression];
  if (linesPerBlock === undefined) {
    throw new Error(`its compression (${compression}) is not read here: only none and ZIP, as vellordin-bake writes`);
  }
  const window = attributes.dataWindow.offset;
  const xMin = view.getInt32(window, true), yMin = view.getInt32(window + 4, true);
  const width = view.getInt32(window + 8, true) - xMin + 1;
  const height = view.getInt32(window + 12, true) - yMin + 1;
  if (width < 1 || height < 1 || width > 16384 || height > 16384) throw new Error(`its size ${width}x${height} is not 1 to 16384 a side`);
  const planes = new Map(channels.map((c) => [c.name, new Float32Array(width * height)]));
  const lineBytes = channels.reduce((sum, c) => sum + c.bytes * width, 0);
  const blocks = Math.ceil(height / linesPerBlock);
  for (let block = 0; block < blocks; ++block) {
    const offset = Number(view.getBigUint64(end + 8 * block, true));
    if (offset + 8 > bytes.length) throw new Error(`block ${block} lies past the end of the file`);
    const firstLine = view.getInt32(offset, true) - yMin;
    const size = view.getInt32(offset + 4, true);
    if (firstLine < 0 || firstLine >= height || offset + 8 + size > bytes.length) {
      throw new Error(`block ${block} is cut short or out of place`);
    }
    const lines = Math.min(linesPerBlock, height - firstLine);
    const expected = lines * lineBytes;
    let data = bytes.subarray(offset + 8, offset + 8 + size);
    // A block that would not shrink is stored as it is.
    if (compression !== 0 && size < expected) data = UnzipExrBlock(data, expected);
    if (data.length !== expected) throw new Error(`block ${block} holds ${data.length} bytes, not ${expected}`);
    const blockView = new DataView(data.buffer, data.byteOffset, data.length);
    let at = 0;
    for (let line = 0; line < lines; ++line) {
      const row = (firstLine + line) * width;
      for (const channel of channels) {
        const plane = planes.get(channel.name);
        if (channel.bytes === 4) {
          for (let x = 0; x < width; ++x, at += 4) plane[row + x] = blockView.getFloat32(at, true);
        } else {
          for (let x = 0; x < width; ++x, at += 2) plane[row + x] = HalfToFloat(blockView.getUint16(at, true));
        }
      }
    }
  }
  return { width, height, channels: planes };
}

// A float32 .npy array: { shape, data }.
export function readNpy(buffer) {
  const bytes = new Uint8Array(buffer);
  const magic = [0x93, 0x4e, 0x55, 0x4d, 0x50, 0x59];
  if (bytes.length < 10 || magic.some((b, i) => bytes[i] !== b)) throw new Error('it is not a NumPy .npy file');
  const view = new DataView(buffer);
  const wide = bytes[6] >= 2;
  const headerLength = wide ? view.getUint32(8, true) : view.getUint16(8, true);
  const start = (wide ? 12 : 10) + headerLength;
  const header = new TextDecoder().decode(bytes.subarray(wide ? 12 : 10, start));
  const descr = /'descr':\s*'([^']*)'/.exec(header);
  if (!descr || descr[1] !== '<f4') throw new Error(`its values are ${descr ? descr[1] : 'of no stated type'}, not little-endian float32 (<f4)`);
  if (/'fortran_order':\s*True/.test(header)) throw new Error('it is in Fortran order');
  const shapeText = /'shape':\s*\(([^)]*)\)/.exec(header);
  if (!shapeText) throw new Error('its header has no shape');
  const shape = shapeText[1].split(',').map((s) => s.trim()).filter((s) => s).map(Number);
  const count = shape.reduce((a, b) => a * b, 1);
  if (bytes.length - start < 4 * count) throw new Error(`it holds fewer than the ${count} values of its shape`);
  return { shape, data: new Float32Array(buffer.slice(start, start + 4 * count)) };
}

// A texel texture as planes[c][k], from its bytes and the primitive's "texels" extras
// (format, channels: the EXR channel names in coefficient order, R./G./B. for colour).
export function readTexelFile(buffer, texels, channelCount, coefficients) {
  if (texels.format === 'npy') {
    const { shape, data } = readNpy(buffer);
    const expected = channelCount === 3 ? `(H, W, 3, ${coefficients})` : `(H, W, ${coefficients})`;
    const ok = channelCount === 3 ? shape.length === 4 && shape[2] === 3 && shape[3] === coefficients
                                  : shape.length === 3 && shape[2] === coefficients;
    if (!ok) throw new Error(`its shape is (${shape.join(', ')}), not ${expected}`);
    const [height, width] = shape;
    const planes = [];
    for (let c = 0; c < channelCount; ++c) {
      planes.push([]);
      for (let k = 0; k < coefficients; ++k) {
        const plane = new Float32Array(width * height);
        for (let p = 0, at = c * coefficients + k; p < plane.length; ++p, at += channelCount * coefficients) plane[p] = data[at];
        planes[c].push(plane);
      }
    }
    return { width, height, planes };
  }
  if (texels.format !== 'exr') throw new Error(`its format "${texels.format}" is neither exr nor npy`);
  const { width, height, channels } = readExr(buffer);
  const names = Array.isArray(texels.channels) ? texels.channels : [];
  if (names.length !== channelCount * coefficients) {
    throw new Error(`the glTF file names ${names.length} channels for it; the bake has ${channelCount * coefficients}`);
  }
  const planes = [];
  for (let c = 0; c < channelCount; ++c) {
    planes.push([]);
    for (let k = 0; k < coefficients; ++k) {
      const name = names[c * coefficients + k];
      if (!channels.has(name)) throw new Error(`it has no channel "${name}"`);
      planes[c].push(channels.get(name));
    }
  }
  return { width, height, planes };
}
