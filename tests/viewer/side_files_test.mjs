// The page's addresses of the files a .glb names beside itself: a table of names as the extras
// give them against the URL fetched. vellordin-view decodes each once (vellordin_view_test.py).
// Usage: node side_files_test.mjs (from anywhere).
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const viewer = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', '..', 'viewer');
const { sideFileUrl } = await import(path.join(viewer, 'side_files.js'));

const base = 'http://127.0.0.1:8765/model/my%20scene.glb';
const cases = [
  ['floor.texels.exr', 'http://127.0.0.1:8765/model/floor.texels.exr'],
  ['x#1.texels.exr', 'http://127.0.0.1:8765/model/x%231.texels.exr'],
  ['what?.texels.npy', 'http://127.0.0.1:8765/model/what%3F.texels.npy'],
  ['100%.texels.exr', 'http://127.0.0.1:8765/model/100%25.texels.exr'],
  ['a #1/b%20c.texels.exr', 'http://127.0.0.1:8765/model/a%20%231/b%2520c.texels.exr'],
  ['sub/../floor.texels.exr', 'http://127.0.0.1:8765/model/floor.texels.exr'],
  ['\u00e9t\u00e9.texels.exr', 'http://127.0.0.1:8765/model/%C3%A9t%C3%A9.texels.exr'],
  ['a+b&c=d;e.texels.npy', 'http://127.0.0.1:8765/model/a%2Bb%26c%3Dd%3Be.texels.npy'],
];
let failures = 0;
for (const [name, expected] of cases) {
  const got = sideFileUrl(name, base).href;
  const ok = got === expected;
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${JSON.stringify(name)} -> ${expected}${ok ? '' : ` (got ${got})`}`);
  if (!ok) failures += 1;
}
process.exit(failures ? 1 : 0);
