// The viewer's .hdr lights (viewer/hdr_light.js) against the renderer's: the same pictures,
// read and projected by both, give the same coefficients up to rounding.
// Usage: node hdr_light_test.mjs LIGHT_PRESETS_JSON (the tool prints the renderer's light of a
// .hdr file).
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const viewer = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', '..', 'viewer');
const { lightFromHdr } = await import(path.join(viewer, 'hdr_light.js'));
const [tool] = process.argv.slice(2);

let failures = 0;
function check(ok, what) {
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${what}`);
  if (!ok) failures += 1;
}

// Deterministic pixels: stretches of equal pixels (runs) between changing ones (dumps), some
// black (exponent 0), exponents over a few octaves.
function Pixels(width, height, seed) {
  let state = seed;
  const random = (n) => { state = (state * 1103515245 + 12345) % 2147483648; return state % n; };
  const pixels = [];
  let pixel = [0, 0, 0, 0];
  for (let i = 0; i < width * height; ++i) {
    if (random(4) === 0) {
      pixel = random(9) === 0 ? [0, 0, 0, 0]
                              : [128 + random(128), random(256), random(256), 126 + random(6)];
    }
    pixels.push(pixel);
  }
  return pixels;
}

function Header(width, height) {
  return Buffer.from(`#?RADIANCE\n# made by a test\nFORMAT=32-bit_rle_rgbe\n\n-Y ${height} +X ${width}\n`);
}

// Each scanline as the format's run-length encoding: 2, 2, the width, then per channel runs of
// equal bytes (count + 128, byte) and dumps of differing ones (count, bytes).
function RunLengthHdr(width, height, pixels) {
  const out = [Header(width, height)];
  for (let row = 0; row < height; ++row) {
    const bytes = [2, 2, width >> 8, width & 0xff];
    for (let channel = 0; channel < 4; ++channel) {
      const values = pixels.slice(row * width, (row + 1) * width).map((p) => p[channel]);
      let at = 0;
      while (at < width) {
        let run = 1;
        while (at + run < width && run < 127 && values[at + run] === values[at]) run += 1;
        if (run >= 3) {
          bytes.push(128 + run, values[at]);
          at += run;
        } else {
          let end = at;
          while (end < width && end - at < 128 &&
                 !(end + 2 < width && values[end] === values[end + 1] && values[end] === values[end + 2])) end += 1;
          if (end === at) end = at + 1;
          bytes.push(end - at, ...values.slice(at, end));
          at = end;
        }
      }
    }
    out.push(Buffer.from(bytes));
  }
  return Buffer.concat(out);
}

function FlatHdr(width, height, pixels) {
  return Buffer.concat([Header(width, height), Buffer.from(pixels.flat())]);
}

const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'vellordin-hdr-'));
try {
  // Pictures both ways of encoding, and one at a width that is run-length encoded but whose
  // scanlines are flat (the decoder then reads the whole picture as flat pixels).
  const cases = [
    ['run-length encoded, 24 x 12', RunLengthHdr(24, 12, Pixels(24, 12, 1))],
    ['run-length encoded, 200 x 7', RunLengthHdr(200, 7, Pixels(200, 7, 2))],
    ['flat, 6 x 5 (narrower than 8)', FlatHdr(6, 5, Pixels(6, 5, 3))],
    ['flat at width 16', FlatHdr(16, 4, Pixels(16, 4, 4))],
    ['one pixel', FlatHdr(1, 1, [[200, 100, 50, 129]])],
  ];
  for (const [what, bytes] of cases) {
    const file = path.join(folder, 'light.hdr');
    fs.writeFileSync(file, bytes);
    const theirs = JSON.parse(execFileSync(tool, [file], { encoding: 'utf8' }));
    const ours = lightFromHdr(new Uint8Array(bytes));
    let scale = 0;
    let gap = 0;
    for (const c of ['r', 'g', 'b']) {
      for (let k = 0; k < 16; ++k) {
        scale = Math.max(scale, Math.abs(theirs[c][k]));
        gap = Math.max(gap, Math.abs(ours[c][k] - theirs[c][k]));
      }
    }
    check(scale > 0 && gap <= 1e-13 * scale,
          `${what}: the renderer's coefficients, largest difference ${gap.toExponential(2)} of ${scale.toFixed(3)}`);
  }

  // A constant picture is exactly the uniform light: radiance 1 from everywhere is 2 sqrt(pi)
  // in coefficient 0 and nothing else.
  const one = lightFromHdr(new Uint8Array(RunLengthHdr(32, 16, Array(32 * 16).fill([128, 128, 128, 129]))));
  const rest = Math.max(...['r', 'g', 'b'].flatMap((c) => one[c].slice(1).map(Math.abs)));
  check(Math.abs(one.r[0] - 2 * Math.sqrt(Math.PI)) < 1e-12 && rest < 1e-12,
        `a constant picture of radiance 1 is the uniform light (${one.r[0]}, others up to ${rest.toExponential(1)})`);

  // Broken pictures say what is wrong.
  const good = RunLengthHdr(24, 12, Pixels(24, 12, 1));
  const headerLength = Header(24, 12).length;
  const zeroRun = Buffer.from(good);
  zeroRun[headerLength + 4] = 0;  // the first count of scanline 1
  for (const [what, bytes, expected] of [
    ['a PNG', Buffer.from('\x89PNG\r\n\x1a\n'), /not a Radiance \.hdr picture/],
    ['a header without the format', Buffer.from('#?RADIANCE\n\n-Y 1 +X 1\n\x80\x80\x80\x80'), /FORMAT=32-bit_rle_rgbe/],
    ['a run of length 0', zeroRun, /run of length 0 in scanline 1\b/],
    ['run-length data cut short', good.subarray(0, good.length - 10), /cut short in scanline 12\b/],
    ['flat pixels cut short', FlatHdr(6, 5, Pixels(6, 5, 3)).subarray(0, headerLength + 40), /cut short in scanline 2\b/],
  ]) {
    let message = '';
    try { lightFromHdr(new Uint8Array(bytes)); } catch (error) { message = error.message; }
    check(expected.test(message), `${what}: ${JSON.stringify(message)}`);
  }
} finally {
  fs.rmSync(folder, { recursive: true, force: true });
}
process.exit(failures === 0 ? 0 : 1);
