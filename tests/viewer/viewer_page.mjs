// The viewer page in headless Chromium for the browser tests: starting the browser, opening the
// page, and comparing its picture with vellordin-render's PNG. The page draws the
// same per-vertex radiance, interpolated by the GPU in single precision instead of the
// renderer's double-precision rasterizer: inside surfaces that differs by a level or two of
// 255; along silhouettes and where triangles meet, pixel coverage differs, so a few pixels
// differ outright. Tolerance: 99.5% of pixels within 6 levels of 255 in every channel, and a
// mean difference under 0.5.
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';

// puppeteer-core from tests/tools (VELLORDIN_TEST_TOOLS), driving the given Chromium with
// software WebGL.
export function launchChromium(chromium) {
  const require = createRequire(path.join(process.env.VELLORDIN_TEST_TOOLS, 'package.json'));
  return require('puppeteer-core').launch({
    executablePath: chromium,
    headless: true,
    args: ['--use-angle=swiftshader', '--enable-unsafe-swiftshader', '--no-sandbox',
           '--disable-gpu-sandbox', '--no-first-run', '--disable-extensions'],
  });
}

// A new page at url, ready: { page, errors }, errors collecting what the page reports.
export async function openViewer(browser, url) {
  const page = await browser.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(String(error)));
  page.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });
  await page.setViewport({ width: 800, height: 600 });
  await page.goto(url, { waitUntil: 'load' });
  await page.evaluate(() => window.viewer.ready);
  return { page, errors };
}

// Calls check(ok, text) once for the picture now on the page (width x height) against pngPath.
// When they differ and keepAs is given, the page's picture is saved there.
export async function comparePicture(page, pngPath, what, check, width, height, keepAs = null) {
  const ours = await page.evaluate(() => window.viewer.pixels());
  const png = fs.readFileSync(pngPath).toString('base64');
  const theirs = await page.evaluate(async (data) => {
    const bitmap = await createImageBitmap(await (await fetch(`data:image/png;base64,${data}`)).blob());
    const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
    const context = canvas.getContext('2d');
    context.drawImage(bitmap, 0, 0);
    return Array.from(context.getImageData(0, 0, bitmap.width, bitmap.height).data);
  }, png);
  let close = 0;
  let sum = 0;
  const pixels = width * height;
  for (let p = 0; p < pixels; ++p) {
    let worst = 0;
    for (let c = 0; c < 3; ++c) {
      const d = Math.abs(ours[4 * p + c] - theirs[4 * p + c]);
      worst = Math.max(worst, d);
      sum += d;
    }
    if (worst <= 6) close += 1;
  }
  const share = close / pixels;
  const mean = sum / (3 * pixels);
  const ok = ours.length === theirs.length && share >= 0.995 && mean < 0.5;
  if (!ok && keepAs) {
    // The page's picture beside the renderer's, to look at.
    const url = await page.evaluate((pixels, w, h) => {
      const canvas = document.createElement('canvas');
      canvas.width = w;
      canvas.height = h;
      canvas.getContext('2d').putImageData(new ImageData(new Uint8ClampedArray(pixels), w, h), 0, 0);
      return canvas.toDataURL('image/png');
    }, ours, width, height);
    fs.writeFileSync(keepAs, Buffer.from(url.split(',')[1], 'base64'));
  }
  check(ok,
        `${what}: ${(100 * share).toFixed(2)}% of pixels within 6 levels, mean difference ` +
        `${mean.toFixed(3)} (the renderer's picture)`);
}
