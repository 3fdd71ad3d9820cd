// Environment lights from Radiance .hdr pictures, in the page: the same reading and projection
// as vellordin-render --light FILE.hdr (render/light_image.cpp), so a picture gives the page
// the renderer's coefficients up to rounding.
//
// The picture is equirectangular and covers the whole sphere in z-up axes: row 0 at the zenith
// (+z), each row an equal range of polar angle; the middle column looks along +x, a quarter of
// the width to its left along +y, the edges along -x. Each pixel counts as constant over its
// patch of the sphere and each basis function is integrated over the patch (azimuth exactly,
// polar angle by eight-node Gauss-Legendre quadrature per row), so a constant picture gives
// exactly the uniform light. The result is a light as in presets.json: {r, g, b}, 16
// coefficients each, z up.
import { evaluateSh, kCoefficients } from './sh_light.js';

// As the renderer: at most 8192 x 16384 pixels.
export const kMaxLightPixels = 2 ** 27;

// Decodes a Radiance RGBE picture (the bytes of a .hdr file) as the renderer's decoder does:
// flat pixels, or run-length encoded scanlines for widths from 8 to 32767; each pixel
// (r, g, b, e) becomes r * 2^(e - 136), ... (0 where e is 0) in single precision. Returns
// {width, height, rgb: Float32Array of width * height * 3, rows from the top}; throws an Error
// saying what is wrong.
export function readHdr(bytes) {
  let at = 0;
  const line = () => {
    const start = at;
    while (at < bytes.length && bytes[at] !== 0x0a) at += 1;
    const text = String.fromCharCode(...bytes.subarray(start, Math.min(at, start + 1023)));
    at += 1;
    return text;
  };
  const magic = line();
  if (magic !== '#?RADIANCE' && magic !== '#?RGBE') throw new Error('it is not a Radiance .hdr picture');
  let format = false;
  for (let text = line(); text !== ''; text = line()) {
    if (at > bytes.length) throw new Error('its header does not end');
    if (text === 'FORMAT=32-bit_rle_rgbe') format = true;
  }
  if (!format) throw new Error('its header names no FORMAT=32-bit_rle_rgbe');
  const size = /^-Y (\d+) \+X (\d+)/.exec(line());
  if (!size) throw new Error('its resolution line is not "-Y height +X width"');
  const height = Number(size[1]);
  const width = Number(size[2]);
  if (width <= 0 || height <= 0) throw new Error(`it has ${width} x ${height} pixels`);
  if (width * height > kMaxLightPixels) {
    throw new Error(`it has ${width} x ${height} pixels; a light picture may have at most ${kMaxLightPixels}`);
  }
  const rgb = new Float32Array(width * height * 3);
  const put = (pixel, r, g, b, e) => {
    const scale = e === 0 ? 0 : 2 ** (e - 136);
    rgb[3 * pixel] = r * scale;
    rgb[3 * pixel + 1] = g * scale;
    rgb[3 * pixel + 2] = b * scale;
  };
  const flat = (from) => {
    for (let pixel = from; pixel < width * height; ++pixel, at += 4) {
      if (at + 4 > bytes.length) throw new Error(`its pixels are cut short in scanline ${Math.floor(pixel / width) + 1}`);
      put(pixel, bytes[at], bytes[at + 1], bytes[at + 2], bytes[at + 3]);
    }
  };
  if (width < 8 || width >= 32768) {
    flat(0);
    return { width, height, rgb };
  }
  const scanline = new Uint8Array(width * 4);
  const next = (row) => {
    if (at >= bytes.length) throw new Error(`its run-length data is cut short in scanline ${row + 1}`);
    return bytes[at++];
  };
  for (let row = 0; row < height; ++row) {
    if (at + 4 > bytes.length) throw new Error(`its run-length data is cut short in scanline ${row + 1}`);
    const [c1, c2, high, low] = bytes.subarray(at, at + 4);
    if (c1 !== 2 || c2 !== 2 || (high & 0x80) !== 0) {
      // Not run-length encoded: these four bytes are a pixel, and the decoder reads the rest
      // of the picture as flat pixels, from the start of the picture.
      put(0, c1, c2, high, low);
      at += 4;
      flat(1);
      return { width, height, rgb };
    }
    at += 4;
    if (((high << 8) | low) !== width) {
      throw new Error(`scanline ${row + 1} says it is ${(high << 8) | low} pixels wide, not ${width}`);
    }
    for (let channel = 0; channel < 4; ++channel) {
      for (let filled = 0; filled < width;) {
        const count = next(row);
        const length = count > 128 ? count - 128 : count;
        if (length === 0) throw new Error(`it has a run of length 0 in scanline ${row + 1}`);
        if (length > width - filled) throw new Error(`a run overflows scanline ${row + 1}`);
        if (count > 128) {
          const value = next(row);
          for (let i = 0; i < length; ++i) scanline[4 * (filled++) + channel] = value;
        } else {
          for (let i = 0; i < length; ++i) scanline[4 * (filled++) + channel] = next(row);
        }
      }
    }
    for (let c = 0; c < width; ++c) {
      put(row * width + c, scanline[4 * c], scanline[4 * c + 1], scanline[4 * c + 2], scanline[4 * c + 3]);
    }
  }
  return { width, height, rgb };
}

// Azimuthal factors of the basis: 1, then cos(m phi) and sin(m phi) for m = 1 to 3.
const kAzimuthFactors = 7;
const azimuthFactorOf = (m) => (m === 0 ? 0 : m > 0 ? 2 * m - 1 : -2 * m);
const shIndex = (l, m) => l * (l + 1) + m;

// Integrals over each column of the azimuthal factors: column c spans azimuth
// pi - 2 pi c / width down to pi - 2 pi (c + 1) / width.
function columnWeights(width) {
  const weights = new Float64Array(width * kAzimuthFactors);
  const edge = (c) => Math.PI - 2.0 * Math.PI * c / width;
  for (let c = 0; c < width; ++c) {
    const left = edge(c);
    const right = edge(c + 1);
    const w = c * kAzimuthFactors;
    weights[w] = left - right;
    for (let m = 1; m <= 3; ++m) {
      weights[w + 2 * m - 1] = (Math.sin(m * left) - Math.sin(m * right)) / m;
      weights[w + 2 * m] = (Math.cos(m * right) - Math.cos(m * left)) / m;
    }
  }
  return weights;
}

const kNodes = [-0.96028985649753623, -0.79666647741362674, -0.52553240991632899,
  -0.18343464249564980, 0.18343464249564980, 0.52553240991632899, 0.79666647741362674,
  0.96028985649753623];
const kWeights = [0.10122853629037626, 0.22238103445337447, 0.31370664587788729,
  0.36268378337836198, 0.36268378337836198, 0.31370664587788729, 0.22238103445337447,
  0.10122853629037626];

// Integrals over row r of the polar factor of each basis function times sin(theta).
function rowWeights(row, height) {
  const top = Math.PI * row / height;
  const bottom = Math.PI * (row + 1) / height;
  const half = 0.5 * (bottom - top);
  const integral = new Array(kCoefficients).fill(0);
  for (let i = 0; i < 8; ++i) {
    const theta = top + half * (1.0 + kNodes[i]);
    const values = evaluateSh(Math.sin(theta), 0.0, Math.cos(theta));
    const w = kWeights[i] * half * Math.sin(theta);
    for (let k = 0; k < kCoefficients; ++k) integral[k] += w * values[k];
  }
  return integral;
}

// The light of an equirectangular picture (readHdr's), z up.
export function projectEquirectangular({ width, height, rgb }) {
  const columns = columnWeights(width);
  const light = { r: new Array(kCoefficients).fill(0), g: new Array(kCoefficients).fill(0),
                  b: new Array(kCoefficients).fill(0) };
  const channels = [light.r, light.g, light.b];
  const sums = [0, 1, 2].map(() => new Float64Array(kAzimuthFactors));
  for (let row = 0; row < height; ++row) {
    for (const s of sums) s.fill(0);
    const base = row * width * 3;
    for (let c = 0; c < width; ++c) {
      const w = c * kAzimuthFactors;
      for (let ch = 0; ch < 3; ++ch) {
        const value = rgb[base + 3 * c + ch];
        const s = sums[ch];
        for (let j = 0; j < kAzimuthFactors; ++j) s[j] += value * columns[w + j];
      }
    }
    const polar = rowWeights(row, height);
    for (let l = 0; l < 4; ++l) {
      for (let m = -l; m <= l; ++m) {
        for (let ch = 0; ch < 3; ++ch) {
          channels[ch][shIndex(l, m)] += polar[shIndex(l, Math.abs(m))] * sums[ch][azimuthFactorOf(m)];
        }
      }
    }
  }
  return light;
}

// The light of a .hdr file's bytes, z up; throws an Error saying what is wrong.
export function lightFromHdr(bytes) {
  return projectEquirectangular(readHdr(bytes));
}
