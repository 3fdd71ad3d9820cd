// The viewer in headless Chromium (software WebGL), against vellordin-render's pictures.
// Usage: node browser_test.mjs CHROMIUM PAGE_URL FOLDER TEXEL_PAGE_URL GLTF_PAGE_URL
//   PAGE_URL: vellordin-view's first line, serving FOLDER/example.glb
//   FOLDER: also holds sky.png, grace-cathedral.png and light.hdr.png, vellordin-render's
//   pictures of the same bake at 320x240 with --no-background and its default camera (the last
//   under --light light.hdr, a picture in the same folder), and background.png, under
//   grace-cathedral with the renderer's background.
//   It also holds coloured/coloured.glb, a coloured bake of the scene, with coloured/sky.png,
//   its picture.
//   TEXEL_PAGE_URL: vellordin-view's first line, serving FOLDER/texels/texels.glb, a shadowed
//   texel bake of a floor of two triangles with a box on it, whose .texels.exr lie beside it
//   with sky.png and sun.png, vellordin-render --texels's pictures as above;
//   FOLDER/texels-npy/ holds the same bake with .texels.npy and its pictures;
//   FOLDER/texels-colour/ a coloured bake of it in half floats, with sky.png.
//   GLTF_PAGE_URL: vellordin-view's first line, serving FOLDER/texels-gltf/texels.gltf, the
//   texel bake of TEXEL_PAGE_URL written as glTF JSON, its .bin and .texels.exr beside it.
import fs from 'node:fs';
import path from 'node:path';

import { comparePicture, launchChromium, openViewer } from './viewer_page.mjs';

const [chromium, pageUrl, folder, texelPageUrl, gltfPageUrl] = process.argv.slice(2);
const kWidth = 320;
const kHeight = 240;
let failures = 0;
function check(ok, what) {
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${what}`);
  if (!ok) failures += 1;
}

const browser = await launchChromium(chromium);
try {
  const { page, errors } = await openViewer(browser, pageUrl);
  check(errors.length === 0, `the page loads without errors ${errors.join('; ')}`);
  check(await page.evaluate(() => window.viewer.message()) === '', 'the example opens without a message');
  const extras = await page.evaluate(() => window.viewer.extras());
  check(/mode fast/.test(extras) && /seed 1\b/.test(extras) && /samples 2500/.test(extras),
        `the bake's extras show: ${extras}`);

  // Upright: the floor's +z normal points along +y in the world.
  const names = await page.evaluate(() => window.viewer.meshNames());
  const floor = names.indexOf('floor');
  const normal = await page.evaluate((i) => window.viewer.worldNormal(i, [0, 0, 1]), floor);
  check(floor >= 0 && Math.abs(normal[1] - 1) < 1e-6, `the floor faces +y in the world: ${normal}`);

  // The picture matches vellordin-render's. The page draws the same per-vertex radiance,
  // interpolated by the GPU in single precision instead of the renderer's double-precision
  // rasterizer: inside surfaces that differs by a level or two of 255; along silhouettes and
  // where triangles meet, pixel coverage differs, so a few pixels differ outright. Tolerance:
  // 99.5% of pixels within 6 levels of 255 in every channel, and a mean difference under 0.5
  // (measured: 99.98% and 0.03).
  await page.evaluate((w, h) => window.viewer.setSize(w, h), kWidth, kHeight);
  // light.hdr: a picture projected in the page (hdr_light.js) against vellordin-render --light
  // light.hdr, which projects it in C++.
  // background: grace-cathedral with the light drawn behind the model, against the renderer's
  // picture with its background.
  for (const light of ['sky', 'grace-cathedral', 'light.hdr', 'background']) {
    if (light === 'background') {
      await page.evaluate(() => { window.viewer.setLight('grace-cathedral'); window.viewer.showBackground(true); });
    } else if (light.endsWith('.hdr')) {
      const bytes = fs.readFileSync(path.join(folder, light)).toString('base64');
      const result = await page.evaluate((b64, name) => window.viewer.setHdrLightBase64(b64, name), bytes, light);
      check(result.ok, `the page takes ${light} as its light`);
    } else {
      await page.evaluate((name) => window.viewer.setLight(name), light);
    }
    await ComparePicture(page, path.join(folder, `${light}.png`), light);
  }
  await page.evaluate(() => window.viewer.showBackground(false));

  // A coloured bake is relit per channel, as the renderer relights it.
  {
    const coloured = fs.readFileSync(path.join(folder, 'coloured', 'coloured.glb'));
    const result = await page.evaluate((b64) => window.viewer.openBase64(b64, 'coloured.glb'),
                                       coloured.toString('base64'));
    check(result.ok && await page.evaluate(() => window.viewer.message()) === '',
          'a coloured bake opens without a message');
    await page.evaluate((w, h) => window.viewer.setSize(w, h), kWidth, kHeight);
    await page.evaluate(() => window.viewer.setLight('sky'));
    await ComparePicture(page, path.join(folder, 'coloured', 'sky.png'), 'coloured bake, sky');
    await page.evaluate((b64) => window.viewer.openBase64(b64, 'example.glb'),
                        fs.readFileSync(path.join(folder, 'example.glb')).toString('base64'));
  }

  await TestTexels(browser);
  await TestGltf(browser);

  // Dragging turns the light: the picture changes.
  await page.evaluate(() => window.viewer.setLight('sun'));
  const before = await page.evaluate(() => window.viewer.pixels());
  const box = await (await page.$('#view')).boundingBox();
  await page.mouse.move(box.x + 100, box.y + 120);
  await page.mouse.down();
  await page.mouse.move(box.x + 160, box.y + 120, { steps: 4 });
  await page.mouse.up();
  const after = await page.evaluate(() => window.viewer.pixels());
  let changed = 0;
  for (let i = 0; i < before.length; ++i) if (before[i] !== after[i]) changed += 1;
  check(changed > 1000, `a light drag changes the picture (${changed} values)`);

  // Files the page cannot relight say so instead of drawing a black model.
  const example = fs.readFileSync(path.join(folder, 'example.glb'));
  for (const [what, bytes, expected] of [
    ['a .glb without _SH attributes', WithoutTransfer(example), /no _SH attributes/],
    ['a .glb with 5 bands', WithBands(example, 5), /5 bands; this viewer reads 1 to 4/],
  ]) {
    const result = await page.evaluate((b64) => window.viewer.openBase64(b64, 'test.glb'),
                                       bytes.toString('base64'));
    const text = await page.evaluate(() => window.viewer.message());
    check(!result.ok && expected.test(text), `${what} shows a message: ${JSON.stringify(text)}`);
  }
} finally {
  await browser.close();
}
process.exit(failures === 0 ? 0 : 1);

// Texel bakes: the page draws them per pixel from their textures as vellordin-render --texels
// does, within the tolerance of the per-vertex pictures above (the GPU's bilinear filtering
// against the renderer's in double precision).
async function TestTexels(browser) {
  const { page, errors } = await openViewer(browser, texelPageUrl);
  check(errors.length === 0, `the texel page loads without errors ${errors.join('; ')}`);
  const message = await page.evaluate(() => window.viewer.message());
  const textured = await page.evaluate(() => window.viewer.texelMeshes());
  check(message === '' && textured.join() === 'floor,box',
        `a texel bake served by vellordin-view is drawn per texel: ${JSON.stringify(textured)} ${JSON.stringify(message)}`);
  await page.evaluate((w, h) => window.viewer.setSize(w, h), kWidth, kHeight);
  for (const light of ['sky', 'sun']) {
    await page.evaluate((name) => window.viewer.setLight(name), light);
    await ComparePicture(page, path.join(folder, 'texels', `${light}.png`), `texel bake (.exr), ${light}`);
  }
  // The floor alone (the box hidden, its shadow baked in the floor's texels).
  const floorAlone = () => page.evaluate(() => {
    window.viewer.showMesh('box', false);
    const pixels = window.viewer.pixels();
    window.viewer.showMesh('box', true);
    return pixels;
  });
  const texelFloor = await floorAlone();

  // vellordin-view serves the textures the .glb names and nothing else beside it.
  const statuses = await page.evaluate(async () => {
    const out = {};
    for (const p of ['floor.texels.exr', 'box.texels.exr', 'floor.obj', 'texels.scene', 'floor.shc',
                     '..%2fserver.out', '%2e%2e/texels-server.out', '../texels-npy/floor.texels.npy']) {
      out[p] = (await fetch(`/model/${p}`)).status;
    }
    return out;
  });
  check(Object.entries(statuses).every(([p, status]) => status === (/texels\.exr$/.test(p) ? 200 : 404)),
        `vellordin-view serves only the textures the .glb names: ${JSON.stringify(statuses)}`);

  // Chosen or dropped with the .glb: the .npy textures come along.
  const read = (...p) => fs.readFileSync(path.join(folder, ...p)).toString('base64');
  const npy = await page.evaluate((glb, floor, box) => window.viewer.openBase64(
    glb, 'texels.glb', { 'floor.texels.npy': floor, 'box.texels.npy': box }),
    read('texels-npy', 'texels.glb'), read('texels-npy', 'floor.texels.npy'), read('texels-npy', 'box.texels.npy'));
  check(npy.ok && npy.textured.join() === 'floor,box' && await page.evaluate(() => window.viewer.message()) === '',
        `a texel bake opened with its .npy textures is drawn per texel: ${JSON.stringify(npy.textured)}`);
  await page.evaluate((w, h) => window.viewer.setSize(w, h), kWidth, kHeight);
  await ComparePicture(page, path.join(folder, 'texels-npy', 'sun.png'), 'texel bake (.npy), sun');

  // A coloured bake in half floats: each channel's layers against that channel's light.
  const colour = await page.evaluate((glb, floor, box) => window.viewer.openBase64(
    glb, 'texels.glb', { 'floor.texels.exr': floor, 'box.texels.exr': box }),
    read('texels-colour', 'texels.glb'), read('texels-colour', 'floor.texels.exr'), read('texels-colour', 'box.texels.exr'));
  check(colour.ok && colour.textured.join() === 'floor,box' && await page.evaluate(() => window.viewer.message()) === '',
        `a coloured texel bake is drawn per texel: ${JSON.stringify(colour.textured)}`);
  await page.evaluate((w, h) => window.viewer.setSize(w, h), kWidth, kHeight);
  await page.evaluate(() => window.viewer.setLight('sky'));
  await ComparePicture(page, path.join(folder, 'texels-colour', 'sky.png'), 'coloured texel bake (half floats), sky');

  // Opened without its textures: a message names each, and the meshes are drawn per vertex,
  // which shows no shadow across the floor's two big triangles: the floor's pictures differ
  // where the box's shadow falls.
  const alone = await page.evaluate((glb) => window.viewer.openBase64(glb, 'texels.glb'), read('texels', 'texels.glb'));
  const note = await page.evaluate(() => window.viewer.message());
  check(alone.ok && alone.textured.length === 0 && /floor\.texels\.exr .*missing/.test(note) &&
        /box\.texels\.exr .*missing/.test(note),
        `a texel bake opened without its textures says so and is drawn per vertex: ${JSON.stringify(note)}`);
  await page.evaluate((w, h) => window.viewer.setSize(w, h), kWidth, kHeight);
  await page.evaluate(() => window.viewer.setLight('sun'));
  const vertexFloor = await floorAlone();
  let differing = 0;
  for (let p = 0; p < kWidth * kHeight; ++p) {
    let worst = 0;
    for (let c = 0; c < 3; ++c) worst = Math.max(worst, Math.abs(texelFloor[4 * p + c] - vertexFloor[4 * p + c]));
    if (worst > 12) differing += 1;
  }
  check(differing > 400, `the floor's texels show the shadow its vertices lack (${differing} pixels differ by more than 12 levels)`);

  // A texture that is not what its extras say leaves its mesh per vertex, naming the file, while
  // the other mesh stays per texel.
  const wrong = await page.evaluate((glb, floor, box) => window.viewer.openBase64(
    glb, 'texels.glb', { 'floor.texels.exr': floor, 'box.texels.exr': box }),
    read('texels', 'texels.glb'), read('texels-npy', 'floor.texels.npy'), read('texels', 'box.texels.exr'));
  const wrongNote = await page.evaluate(() => window.viewer.message());
  check(wrong.ok && wrong.textured.join() === 'box' &&
        /floor\.texels\.exr cannot be read: it is not an OpenEXR file/.test(wrongNote),
        `a texture that is no OpenEXR file is named and its mesh drawn per vertex: ${JSON.stringify(wrongNote)}`);
  await page.close();
}

// A .gltf served by vellordin-view: its buffer and its texel textures come from beside it,
// and it is drawn per texel as the .glb of the same bake is.
async function TestGltf(browser) {
  const page = await browser.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(String(error)));
  page.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });
  await page.setViewport({ width: 800, height: 600 });
  await page.goto(gltfPageUrl, { waitUntil: 'load' });
  await page.evaluate(() => window.viewer.ready);
  const message = await page.evaluate(() => window.viewer.message());
  const textured = await page.evaluate(() => window.viewer.texelMeshes());
  check(errors.length === 0 && message === '' && textured.join() === 'floor,box',
        `a .gltf texel bake served by vellordin-view is drawn per texel: ${JSON.stringify(textured)} ` +
        `${JSON.stringify(message)} ${errors.join('; ')}`);
  await page.evaluate((w, h) => window.viewer.setSize(w, h), kWidth, kHeight);
  await page.evaluate(() => window.viewer.setLight('sun'));
  await ComparePicture(page, path.join(folder, 'texels', 'sun.png'), 'texel bake (.gltf), sun');
  await page.close();
}

// A .glb's JSON and BIN chunks, and back.
function SplitGlb(glb) {
  const jsonLength = glb.readUInt32LE(12);
  const json = JSON.parse(glb.subarray(20, 20 + jsonLength).toString('utf8'));
  return { json, bin: glb.subarray(20 + jsonLength) };
}
function JoinGlb(json, bin) {
  let text = Buffer.from(JSON.stringify(json), 'utf8');
  text = Buffer.concat([text, Buffer.alloc((4 - (text.length % 4)) % 4, 0x20)]);
  const header = Buffer.alloc(20);
  header.write('glTF', 0);
  header.writeUInt32LE(2, 4);
  header.writeUInt32LE(20 + text.length + bin.length, 8);
  header.writeUInt32LE(text.length, 12);
  header.writeUInt32LE(0x4e4f534a, 16);
  return Buffer.concat([header, text, bin]);
}
function WithoutTransfer(glb) {
  const { json, bin } = SplitGlb(glb);
  for (const mesh of json.meshes) {
    for (const primitive of mesh.primitives) {
      for (const name of Object.keys(primitive.attributes)) {
        if (name.startsWith('_SH')) delete primitive.attributes[name];
      }
      delete primitive.extras;
    }
  }
  return JoinGlb(json, bin);
}
function WithBands(glb, bands) {
  const { json, bin } = SplitGlb(glb);
  for (const mesh of json.meshes) for (const p of mesh.primitives) p.extras.bands = bands;
  return JoinGlb(json, bin);
}

function ComparePicture(page, pngPath, what) {
  return comparePicture(page, pngPath, what, check, kWidth, kHeight);
}
