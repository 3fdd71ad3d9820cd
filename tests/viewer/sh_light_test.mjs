// The viewer's SH module in node: three's 9-coefficient form, the rotations, and each mesh's
// light turned into its own axes. Usage: node sh_light_test.mjs (from anywhere).
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const viewer = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', '..', 'viewer');
const THREE = await import(path.join(viewer, 'node_modules', 'three', 'build', 'three.module.js'));
const sh = await import(path.join(viewer, 'sh_light.js'));
const presets = JSON.parse(fs.readFileSync(path.join(viewer, 'presets.json'), 'utf8')).presets;
const preset = (name) => presets.find((p) => p.name === name);

let failures = 0;
function check(ok, what) {
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${what}`);
  if (!ok) failures += 1;
}
// Fixed directions spread over the sphere (a Fibonacci lattice): deterministic.
const directions = Array.from({ length: 40 }, (_, i) => {
  const z = 1 - (2 * i + 1) / 40;
  const r = Math.sqrt(1 - z * z);
  const phi = i * Math.PI * (3 - Math.sqrt(5));
  return [r * Math.cos(phi), r * Math.sin(phi), z];
});
const worst = (f) => Math.max(...directions.map(f));
const gap = (a, b) => Math.max(...a.map((v, i) => Math.abs(v - b[i])));

// three's SphericalHarmonics3 evaluates to the same radiance as the light, for a light of
// bands 0-2 (a published probe; band 3 is 0), in any axes.
{
  const light = sh.zUpToYUp(preset('grace-cathedral'));
  const band3 = Math.max(...['r', 'g', 'b'].flatMap((c) => light[c].slice(9).map(Math.abs)));
  const probe = sh.toSphericalHarmonics3(light);
  const error = worst((d) => {
    const v = probe.getAt(new THREE.Vector3(...d), new THREE.Vector3());
    return gap([v.x, v.y, v.z], sh.evaluateLight(light, ...d));
  });
  // three's basis constants have six digits.
  check(band3 < 1e-12 && error < 1e-5, `SphericalHarmonics3 gives the light's radiance (error ${error})`);
  // And three's LightProbe takes it.
  const lightProbe = new THREE.LightProbe(probe);
  check(lightProbe.sh.coefficients[1].x === -light.r[1], 'the odd-m coefficients change sign');
}

// The z-up presets in y-up axes: the sky is above +y; and a turn moves what came from d to R d.
{
  const sky = preset('sky');
  const turned = sh.zUpToYUp(sky);
  check(gap(sh.evaluateLight(turned, 0, 1, 0), sh.evaluateLight(sky, 0, 0, 1)) < 1e-12 &&
        gap(sh.evaluateLight(turned, 0, 0, -1), sh.evaluateLight(sky, 0, 1, 0)) < 1e-12,
        'zUpToYUp puts the z-up zenith at +y');
  const sun = preset('sun');  // every band, band 3 included
  const axis = [0.48, -0.6, 0.64];
  const angle = 1.1;
  const rotated = sh.rotateLight(sun, axis, angle);
  const q = new THREE.Quaternion().setFromAxisAngle(new THREE.Vector3(...axis), angle);
  const error = worst((d) => {
    const to = new THREE.Vector3(...d).applyQuaternion(q);
    return gap(sh.evaluateLight(rotated, to.x, to.y, to.z), sh.evaluateLight(sun, ...d));
  });
  check(error < 1e-9, `rotateLight is exact through band 3 (error ${error})`);
}

// A node turned by 90 degrees under a light turned with it gives each vertex exactly what its
// unturned twin gets under the light: the light is turned into the mesh's own axes.
{
  const geometry = new THREE.BufferGeometry();
  geometry.setAttribute('position', new THREE.BufferAttribute(new Float32Array(9), 3));
  for (let a = 0; a < 4; ++a) geometry.setAttribute(`_sh${a}`, new THREE.BufferAttribute(new Float32Array(12), 4));
  geometry.userData = { bands: 4, coefficients: 16 };
  const transfer = sh.describeTransfer(geometry);
  const twin = new THREE.Mesh(geometry, sh.makeTransferMaterial(transfer, new THREE.Color(1, 1, 1)));
  const turnedMesh = new THREE.Mesh(geometry, sh.makeTransferMaterial(transfer, new THREE.Color(1, 1, 1)));
  const parent = new THREE.Group();
  parent.rotation.set(0, 0, Math.PI / 2);
  parent.add(turnedMesh);
  turnedMesh.rotation.set(Math.PI / 2, 0, 0);
  const light = sh.zUpToYUp(preset('sun'));
  sh.updateLight([twin], light);
  const q = new THREE.Quaternion();
  turnedMesh.updateWorldMatrix(true, false);
  turnedMesh.matrixWorld.decompose(new THREE.Vector3(), q, new THREE.Vector3());
  const axisAngle = 2 * Math.acos(Math.min(1, q.w));
  const axis = new THREE.Vector3(q.x, q.y, q.z).normalize();
  sh.updateLight([turnedMesh], sh.rotateLight(light, [axis.x, axis.y, axis.z], axisAngle));
  const a = twin.material.uniforms.lightG.value.elements;
  const b = turnedMesh.material.uniforms.lightG.value.elements;
  check(gap(Array.from(a), Array.from(b)) < 1e-9, 'a turned node under a light turned with it sees its twin\'s light');
  check(sh.describeTransfer(new THREE.BufferGeometry()).problem.includes('no _SH attributes'),
        'a geometry without _SH attributes is named as such');
}

// A coloured bake's geometry: three runs of attributes, each channel's light against its own.
{
  const coloured = (counts, bands) => {
    const geometry = new THREE.BufferGeometry();
    geometry.setAttribute('position', new THREE.BufferAttribute(new Float32Array(9), 3));
    for (const [c, count] of Object.entries(counts)) {
      for (let a = 0; a < count; ++a) {
        geometry.setAttribute(`_sh_${c}${a}`, new THREE.BufferAttribute(new Float32Array(12), 4));
      }
    }
    geometry.userData = { bands, coefficients: bands * bands, channels: 3 };
    return geometry;
  };
  for (const [bands, count] of [[1, 1], [2, 1], [3, 3], [4, 4]]) {
    const transfer = sh.describeTransfer(coloured({ r: count, g: count, b: count }, bands));
    check(transfer.channels === 3 && transfer.bands === bands &&
          transfer.channelAttributes.b.length === count,
          `a coloured ${bands}-band geometry reads as three channels of ${count} attributes`);
    const shader = sh.makeTransferMaterial(transfer, new THREE.Color(1, 1, 1)).vertexShader;
    // Every channel's attributes are declared and dotted with that channel's light only.
    const uses = ['r', 'g', 'b'].every((c) => {
      const light = `light${c.toUpperCase()}`;
      return Array.from({ length: count }, (_, a) => a).every((a) =>
        shader.includes(`attribute vec4 _sh_${c}${a};`) &&
        shader.includes(`dot(_sh_${c}${a}, ${light}[${a}])`));
    });
    const crossed = /dot\(_sh_r\d, light[GB]|dot\(_sh_g\d, light[RB]|dot\(_sh_b\d, light[RG]/.test(shader);
    check(uses && !crossed && !shader.includes('_sh0'),
          `its shader meets each channel's light with that channel's transfer (${bands} bands)`);
  }
  const uneven = sh.describeTransfer(coloured({ r: 4, g: 4, b: 3 }, 4));
  check(/3 _SH_R, _SH_G and _SH_B|4, 4 and 3/.test(uneven.problem || ''),
        `a coloured geometry missing a channel's attribute is named: ${uneven.problem}`);
}

process.exit(failures === 0 ? 0 : 1);
