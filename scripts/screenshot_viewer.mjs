// Saves a picture of the browser viewer's page as it opens a file, under a light preset.
// Usage: node screenshot_viewer.mjs CHROMIUM PAGE_URL LIGHT OUTPUT_PNG [background]
// (scripts/screenshot-viewer)
import path from 'node:path';
import { createRequire } from 'node:module';

const require = createRequire(path.join(process.env.VELLORDIN_TEST_TOOLS, 'package.json'));
const puppeteer = require('puppeteer-core');

const [chromium, pageUrl, light, output, background] = process.argv.slice(2);
const browser = await puppeteer.launch({
  executablePath: chromium,
  headless: true,
  args: ['--use-angle=swiftshader', '--enable-unsafe-swiftshader', '--no-sandbox',
         '--disable-gpu-sandbox', '--no-first-run', '--disable-extensions'],
});
try {
  const page = await browser.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(String(error)));
  // The page laid out at 960x600 (its bar on one line), saved at 640x400.
  await page.setViewport({ width: 960, height: 600, deviceScaleFactor: 2 / 3 });
  await page.goto(pageUrl, { waitUntil: 'load' });
  await page.evaluate(() => window.viewer.ready);
  await page.evaluate((name) => window.viewer.setLight(name), light);
  if (background === 'background') await page.evaluate(() => window.viewer.showBackground(true));
  const message = await page.evaluate(() => window.viewer.message());
  if (errors.length > 0 || message !== '') {
    throw new Error(`the page did not draw the model: ${errors.join('; ')} ${message}`);
  }
  await page.screenshot({ path: output });
} finally {
  await browser.close();
}
