// The browser viewer's speed in headless Chromium: how long a .glb takes to open, and frames
// per second while the light turns. Usage (bench/scripts/viewer-speed runs it):
//   node viewer_speed.mjs CHROMIUM PAGE_URL WIDTHxHEIGHT SECONDS [--gpu]
// PAGE_URL is vellordin-view's first line. Without --gpu, WebGL runs on Chromium's software
// renderer (SwiftShader), as in the browser tests.
import path from 'node:path';
import { createRequire } from 'node:module';

const require = createRequire(path.join(process.env.VELLORDIN_TEST_TOOLS, 'package.json'));
const puppeteer = require('puppeteer-core');

const [chromium, pageUrl, size, secondsText, gpu] = process.argv.slice(2);
const [width, height] = size.split('x').map(Number);
const seconds = Number(secondsText);
const kOpenRuns = 5;

const browser = await puppeteer.launch({
  executablePath: chromium,
  headless: true,
  args: [...(gpu === '--gpu' ? ['--enable-gpu', '--ignore-gpu-blocklist']
                             : ['--use-angle=swiftshader', '--enable-unsafe-swiftshader']),
         '--no-sandbox', '--disable-gpu-sandbox', '--no-first-run', '--disable-extensions'],
});
try {
  const page = await browser.newPage();
  await page.setViewport({ width, height });
  const navigated = performance.now();
  await page.goto(pageUrl, { waitUntil: 'load' });
  await page.evaluate(() => window.viewer.ready);
  await page.evaluate(() => window.viewer.pixels().length);  // the first picture, finished
  const coldSeconds = (performance.now() - navigated) / 1000;
  const problem = await page.evaluate(() => window.viewer.message());
  if (problem) throw new Error(`the page did not open the file: ${problem}`);
  const renderer = await page.evaluate(() => {
    const gl = document.getElementById('view').getContext('webgl2');
    const info = gl.getExtension('WEBGL_debug_renderer_info');
    return info ? gl.getParameter(info.UNMASKED_RENDERER_WEBGL) : gl.getParameter(gl.RENDERER);
  });

  // Opening the file again in the loaded page: fetch, parse, attach the light, upload and draw,
  // up to a finished picture (reading one pixel waits for the GPU). The median of a few runs.
  const fileUrl = new URL(pageUrl).searchParams.get('file');
  const opens = [];
  for (let run = 0; run < kOpenRuns; ++run) {
    opens.push(await page.evaluate(async (url) => {
      const gl = document.getElementById('view').getContext('webgl2');
      const start = performance.now();
      await window.viewer.openUrl(url);
      gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, new Uint8Array(4));
      return (performance.now() - start) / 1000;
    }, fileUrl));
  }
  opens.sort((a, b) => a - b);

  await page.evaluate((w, h) => window.viewer.setSize(w, h), width, height);
  // Paced by the page's animation frames, as a user's drag is drawn: at most the display's rate.
  const paced = await page.evaluate((duration) => new Promise((resolve) => {
    let frames = 0;
    let start = null;
    function step(now) {
      if (start === null) start = now;
      window.viewer.setTurn(0.5 * frames);
      frames += 1;
      if (now - start < 1000 * duration) requestAnimationFrame(step);
      else resolve(frames / ((now - start) / 1000));
    }
    requestAnimationFrame(step);
  }), seconds);
  // Unpaced: each frame drawn and waited for (one pixel read back), as fast as the renderer goes.
  const unpaced = await page.evaluate((duration) => {
    const gl = document.getElementById('view').getContext('webgl2');
    const pixel = new Uint8Array(4);
    let frames = 0;
    const start = performance.now();
    while (performance.now() - start < 1000 * duration) {
      window.viewer.setTurn(0.5 * frames);
      gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, pixel);
      frames += 1;
    }
    return frames / ((performance.now() - start) / 1000);
  }, seconds);

  console.log(JSON.stringify({
    renderer, size, coldOpenSeconds: +coldSeconds.toFixed(3),
    openSeconds: { median: +opens[Math.floor(kOpenRuns / 2)].toFixed(3),
                   best: +opens[0].toFixed(3), worst: +opens[kOpenRuns - 1].toFixed(3) },
    framesPerSecond: { paced: +paced.toFixed(1), unpaced: +unpaced.toFixed(1) },
  }));
} finally {
  await browser.close();
}
