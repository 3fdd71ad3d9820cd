// Real assets in the viewer against vellordin-render (run_asset_tests.sh prepares them).
// Usage: node asset_test.mjs CHROMIUM PAGE_URL FOLDER
//   FOLDER/cases.tsv: one line per case, "name<TAB>export.glb<TAB>light,light...", paths
//   relative to FOLDER; beside each export, <light>.png is vellordin-render's picture of the
//   same bake at 320x240 with --no-background and its default camera, and the texel textures
//   its extras name.
import fs from 'node:fs';
import path from 'node:path';

import { comparePicture, launchChromium, openViewer } from './viewer_page.mjs';

const [chromium, pageUrl, folder] = process.argv.slice(2);
const kWidth = 320;
const kHeight = 240;
let failures = 0;
function check(ok, what) {
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${what}`);
  if (!ok) failures += 1;
}

// A .glb's JSON chunk.
function glbJson(glbPath) {
  const glb = fs.readFileSync(glbPath);
  return JSON.parse(glb.subarray(20, 20 + glb.readUInt32LE(12)).toString('utf8'));
}

// The texel textures a .glb's primitives name and the image files it names, as
// { name: base64 }, as a user would choose them along with it.
function sideFiles(glbPath) {
  const json = glbJson(glbPath);
  const sides = {};
  for (const image of json.images || []) {
    if (!image.uri || image.uri.startsWith('data:')) continue;
    const file = path.join(path.dirname(glbPath), decodeURIComponent(image.uri));
    if (fs.existsSync(file)) sides[image.uri] = fs.readFileSync(file).toString('base64');
  }
  for (const mesh of json.meshes || []) {
    for (const primitive of mesh.primitives) {
      const file = primitive.extras && primitive.extras.texels && primitive.extras.texels.file;
      if (file) sides[file] = fs.readFileSync(path.join(path.dirname(glbPath), file)).toString('base64');
    }
  }
  return sides;
}

// How many primitives the .glb's extras give a texel texture.
function texelCount(glbPath) {
  return (glbJson(glbPath).meshes || []).flatMap((m) => m.primitives).filter((p) => p.extras && p.extras.texels).length;
}

const cases = fs.readFileSync(path.join(folder, 'cases.tsv'), 'utf8').trim().split('\n')
  .map((line) => line.split('\t'));
const browser = await launchChromium(chromium);
try {
  const { page, errors } = await openViewer(browser, pageUrl);
  for (const [name, glb, lights] of cases) {
    const glbPath = path.join(folder, glb);
    const sides = sideFiles(glbPath);
    errors.length = 0;
    const result = await page.evaluate((b64, file, side) => window.viewer.openBase64(b64, file, side),
                                       fs.readFileSync(glbPath).toString('base64'), path.basename(glb), sides);
    const message = await page.evaluate(() => window.viewer.message());
    // Primitives the baker skips (points, lines) keep no transfer and are named; the rest draws.
    check(result.ok && errors.length === 0 && (message === '' || /no _SH attributes/.test(message)) &&
          result.textured.length === texelCount(glbPath),
          `${name} opens (${JSON.stringify(message)}${errors.join('; ')}, ${result.textured.length} per texel)`);
    if (!result.ok) continue;
    await page.evaluate((w, h) => window.viewer.setSize(w, h), kWidth, kHeight);
    for (const light of lights.split(',')) {
      await page.evaluate((l) => window.viewer.setLight(l), light);
      const picture = path.join(path.dirname(glbPath), `${light}.png`);
      await comparePicture(page, picture, `${name}, ${light}`, check, kWidth, kHeight,
                           picture.replace(/\.png$/, '.page.png'));
    }
  }
} finally {
  await browser.close();
}
process.exit(failures === 0 ? 0 : 1);

