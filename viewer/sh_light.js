// Spherical-harmonic environment light for baked transfer in three.js.
//
// A light is {r, g, b}: 16 radiance coefficients per channel, bands 0-3, in the basis of the
// coefficient files (real harmonics with the Condon-Shortley phase; coefficient k = l*(l+1)+m).
// A mesh whose geometry holds _SH0.. attributes (three names them _sh0..) gets a material
// whose outgoing radiance is baseColour / pi * dot(transfer, light) per channel, with the
// light turned into the axes of the transfer (the mesh's own, before node transforms, or the
// scene's, as its extras' "frame" says) from its world matrix. A coloured bake's _SH_R0.., _SH_G0.., _SH_B0.. (three: _sh_r0..) hold a
// transfer per channel: channel c of the light meets channel c of the transfer. Tone mapping and the output colour space are three's (renderer settings).
import * as THREE from 'three';

import { applySurface, kSurfaceColourShader, surfaceOf } from './base_colour.js';

export const kCoefficients = 16;

// The basis at a unit direction, as the baker evaluates it.
export function evaluateSh(x, y, z) {
  const xx = x * x, yy = y * y, zz = z * z;
  return [
    0.28209479177387814,
    -0.48860251190291992 * y, 0.48860251190291992 * z, -0.48860251190291992 * x,
    1.0925484305920792 * x * y, -1.0925484305920792 * y * z,
    0.31539156525252005 * (3 * zz - 1), -1.0925484305920792 * x * z,
    0.54627421529603959 * (xx - yy),
    -0.59004358992664352 * y * (3 * xx - yy), 2.8906114426405538 * x * y * z,
    -0.45704579946446572 * y * (5 * zz - 1), 0.37317633259011546 * z * (5 * zz - 3),
    -0.45704579946446572 * x * (5 * zz - 1), 1.4453057213202769 * z * (xx - yy),
    -0.59004358992664352 * x * (xx - 3 * yy),
  ];
}

function bandOf(k) { return k < 1 ? 0 : k < 4 ? 1 : k < 9 ? 2 : 3; }

// Gauss-Legendre nodes in z (4: exact to degree 7) times 8 azimuths integrate the product of
// two band-3 functions exactly, so the matrices below are exact up to rounding.
const kQuadrature = (() => {
  const inner = Math.sqrt(3 / 7 - 2 / 7 * Math.sqrt(6 / 5));
  const outer = Math.sqrt(3 / 7 + 2 / 7 * Math.sqrt(6 / 5));
  const wi = (18 + Math.sqrt(30)) / 36, wo = (18 - Math.sqrt(30)) / 36;
  const points = [];
  for (const [z, w] of [[-outer, wo], [-inner, wi], [inner, wi], [outer, wo]]) {
    const r = Math.sqrt(1 - z * z);
    for (let j = 0; j < 8; ++j) {
      const phi = 2 * Math.PI * j / 8;
      points.push({ d: [r * Math.cos(phi), r * Math.sin(phi), z], w: w * 2 * Math.PI / 8 });
    }
  }
  return points;
})();

// The 16x16 matrix (row-major) taking a light to the light whose radiance from d is the
// original's from m * d; m is a 3x3 rotation, row-major.
export function transformMatrix(m) {
  const matrix = new Float64Array(kCoefficients * kCoefficients);
  for (const { d, w } of kQuadrature) {
    const here = evaluateSh(d[0], d[1], d[2]);
    const there = evaluateSh(m[0] * d[0] + m[1] * d[1] + m[2] * d[2],
                             m[3] * d[0] + m[4] * d[1] + m[5] * d[2],
                             m[6] * d[0] + m[7] * d[1] + m[8] * d[2]);
    for (let k = 0; k < kCoefficients; ++k) {
      const l = bandOf(k);
      for (let q = l * l; q < (l + 1) * (l + 1); ++q) matrix[k * kCoefficients + q] += w * here[k] * there[q];
    }
  }
  return matrix;
}

export function transformLight(light, m) {
  const matrix = transformMatrix(m);
  const out = {};
  for (const c of ['r', 'g', 'b']) {
    out[c] = new Array(kCoefficients).fill(0);
    for (let k = 0; k < kCoefficients; ++k) {
      let sum = 0;
      for (let q = 0; q < kCoefficients; ++q) sum += matrix[k * kCoefficients + q] * light[c][q];
      out[c][k] = sum;
    }
  }
  return out;
}

// The light turned by angle (radians, right-hand rule) about a unit axis: what came from d now
// comes from R d.
export function rotateLight(light, axis, angle) {
  const [x, y, z] = axis;
  const c = Math.cos(-angle), s = Math.sin(-angle), t = 1 - c;
  return transformLight(light, [
    c + t * x * x, t * x * y - s * z, t * x * z + s * y,
    t * y * x + s * z, c + t * y * y, t * y * z - s * x,
    t * z * x - s * y, t * z * y + s * x, c + t * z * z]);
}

// A z-up light (the presets) in y-up axes (glTF's and three's world): what came from
// (x, y, z) now comes from (x, z, -y).
export function zUpToYUp(light) {
  return transformLight(light, [1, 0, 0, 0, 0, -1, 0, 1, 0]);
}

export function evaluateLight(light, x, y, z) {
  const basis = evaluateSh(x, y, z);
  return ['r', 'g', 'b'].map((c) => light[c].reduce((sum, v, k) => sum + v * basis[k], 0));
}

// three's SphericalHarmonics3 (what a LightProbe holds): bands 0-2 only, in a basis without
// the Condon-Shortley phase, so the coefficients with odd m change sign; band 3 is dropped.
export function toSphericalHarmonics3(light) {
  const sh = new THREE.SphericalHarmonics3();
  for (let k = 0; k < 9; ++k) {
    const sign = (k === 1 || k === 3 || k === 5 || k === 7) ? -1 : 1;
    sh.coefficients[k].set(sign * light.r[k], sign * light.g[k], sign * light.b[k]);
  }
  return sh;
}

function attributesNamed(geometry, prefix) {
  const names = [];
  while (geometry.getAttribute(prefix + names.length)) names.push(prefix + names.length);
  return names;
}

// What a primitive's _SH attributes hold: { bands, attributes, channels } or { problem }. A grey
// bake's attributes are _sh0..; a coloured bake's (channels 3) are the red ones, _sh_r0..,
// with channelAttributes { r, g, b } naming all three runs.
export function describeTransfer(geometry) {
  const grey = attributesNamed(geometry, '_sh');
  const runs = { r: attributesNamed(geometry, '_sh_r'), g: attributesNamed(geometry, '_sh_g'),
                 b: attributesNamed(geometry, '_sh_b') };
  const coloured = grey.length === 0 && runs.r.length > 0;
  const attributes = coloured ? runs.r : grey;
  if (attributes.length === 0) return { problem: 'has no _SH attributes: it holds no baked transfer' };
  const extras = geometry.userData || {};
  const bands = extras.bands;
  if (!Number.isInteger(bands) || bands < 1 || bands > 4) {
    return { problem: `says ${JSON.stringify(bands)} bands; this viewer reads 1 to 4` };
  }
  const expected = Math.ceil(bands * bands / 4);
  if (attributes.length !== expected ||
      (extras.coefficients !== undefined && extras.coefficients !== bands * bands)) {
    return { problem: `has ${attributes.length} _SH attributes for ${bands} bands; expected ${expected}` };
  }
  if (!coloured) return { bands, attributes, channels: 1 };
  if (runs.g.length !== expected || runs.b.length !== expected) {
    return { problem: `has ${runs.r.length}, ${runs.g.length} and ${runs.b.length} _SH_R, _SH_G and _SH_B attributes for ${bands} bands; expected ${expected} each` };
  }
  return { bands, attributes, channels: 3, channelAttributes: runs };
}

// A coloured bake's vertex shader: each channel's own attributes against that channel's light.
function colouredVertexShader(count) {
  const declarations = [];
  const sums = {};
  for (const c of ['r', 'g', 'b']) {
    const terms = [];
    for (let a = 0; a < count; ++a) {
      declarations.push(`attribute vec4 _sh_${c}${a};`);
      terms.push(`dot(_sh_${c}${a}, light${c.toUpperCase()}[${a}])`);
    }
    sums[c] = terms.join(' + ');
  }
  return `
#include <common>
#include <logdepthbuf_pars_vertex>
${declarations.join('\n')}
uniform mat4 lightR;
uniform mat4 lightG;
uniform mat4 lightB;
${kSurfaceColourShader}
varying vec3 vRadiance;
void main() {
  vRadiance = surfaceColour() * RECIPROCAL_PI * vec3(${sums.r}, ${sums.g}, ${sums.b});
  #include <begin_vertex>
  #include <project_vertex>
  #include <logdepthbuf_vertex>
}`;
}

const kVertexShader = `
#include <common>
#include <logdepthbuf_pars_vertex>
attribute vec4 _sh0;
#if SH_ATTRIBUTES > 1
attribute vec4 _sh1;
#endif
#if SH_ATTRIBUTES > 2
attribute vec4 _sh2;
attribute vec4 _sh3;
#endif
uniform mat4 lightR;
uniform mat4 lightG;
uniform mat4 lightB;
${kSurfaceColourShader}
varying vec3 vRadiance;
float Transfer(mat4 light) {
  float sum = dot(_sh0, light[0]);
#if SH_ATTRIBUTES > 1
  sum += dot(_sh1, light[1]);
#endif
#if SH_ATTRIBUTES > 2
  sum += dot(_sh2, light[2]) + dot(_sh3, light[3]);
#endif
  return sum;
}
void main() {
  vRadiance = surfaceColour() * RECIPROCAL_PI * vec3(Transfer(lightR), Transfer(lightG), Transfer(lightB));
  #include <begin_vertex>
  #include <project_vertex>
  #include <logdepthbuf_vertex>
}`;

// The light's uniforms, which updateLight sets; every transfer material (per vertex here, per
// texel in texel_light.js) relights with them.
export function lightUniforms(baseColour) {
  return {
    lightR: { value: new THREE.Matrix4() },
    lightG: { value: new THREE.Matrix4() },
    lightB: { value: new THREE.Matrix4() },
    baseColour: { value: baseColour.clone() },
  };
}

// A pixel's colour from its radiance: negative light clamped, then three's tone mapping and
// output colour space, the same for per-vertex and per-texel transfer.
export const kRadianceOutput = `
  gl_FragColor = vec4(max(radiance, vec3(0.0)), 1.0);
  #include <tonemapping_fragment>
  #include <colorspace_fragment>`;

const kFragmentShader = `
#include <common>
#include <logdepthbuf_pars_fragment>
varying vec3 vRadiance;
void main() {
  #include <logdepthbuf_fragment>
  vec3 radiance = vRadiance;
${kRadianceOutput}
}`;

// The material of one primitive; its light uniforms are set per frame by updateLight. With a
// surface (base_colour.js) and its geometry, the base colour is that surface's per vertex.
export function makeTransferMaterial(transfer, baseColour, surface = null, geometry = null) {
  const defines = { SH_ATTRIBUTES: transfer.attributes.length === 3 ? 4 : transfer.attributes.length };
  const uniforms = lightUniforms(baseColour);
  if (surface && geometry) applySurface(surface, geometry, defines, uniforms);
  return new THREE.ShaderMaterial({
    defines,
    uniforms,
    vertexShader: transfer.channels === 3 ? colouredVertexShader(transfer.attributes.length)
                                          : kVertexShader,
    fragmentShader: kFragmentShader,
    side: THREE.DoubleSide,
    toneMapped: true,
  });
}

// The object each mesh's transfer was attached under: the scene's axes are its axes. Kept out of
// userData, which three copies as JSON.
const transferRoots = new WeakMap();

// Gives every mesh under root with _SH attributes a transfer material. The base colour is the
// renderer's (base_colour.js): the materials' where the bake read them, else `fallback`.
// Returns { meshes, problems }: problems name the meshes that cannot be drawn.
export function attachTransfer(root, parser, fallback = new THREE.Color(0.8, 0.8, 0.8)) {
  const meshes = [];
  const problems = [];
  root.traverse((object) => {
    if (!object.isMesh) return;
    const transfer = describeTransfer(object.geometry);
    if (transfer.problem) {
      problems.push(`mesh "${object.name || '(unnamed)'}" ${transfer.problem}`);
      return;
    }
    const surface = surfaceOf(object, parser, fallback);
    // A geometry with _sh2 also has _sh3 (3 or 4 bands); pad a 3-attribute file's last lane.
    if (transfer.channels !== 3 && transfer.attributes.length === 3) {
      object.geometry.setAttribute('_sh3', new THREE.BufferAttribute(
        new Float32Array(object.geometry.getAttribute('_sh0').count * 4), 4));
    }
    object.material = makeTransferMaterial(transfer, surface.colour, surface, object.geometry);
    object.userData.transferBands = transfer.bands;
    transferRoots.set(object, root);
    meshes.push(object);
  });
  return { meshes, problems };
}

// The frames a primitive's transfer may be in (its extras' "frame"; docs/gltf.md): the mesh's own
// axes, which turn and mirror with its nodes, or the scene's axes, which a baker writes where a
// node scales unevenly or shears and which a texel texture is always in.
export function transferFrame(mesh) {
  const extras = mesh.geometry.userData || {};
  const frame = mesh.userData.texelFile && extras.texels ? extras.texels.frame : extras.frame;
  return typeof frame === 'string' && frame.startsWith("the scene's axes") ? 'scene' : 'mesh';
}

// The orthogonal part (rotation, perhaps mirrored) of a 4x4 matrix's linear part that is one
// times a uniform scale, row-major: the matrix over the cube root of its determinant's size.
// Unlike Matrix4.decompose, it keeps a mirror, which turns the transfer like any other
// orthogonal map.
export function orthogonalPart(matrix) {
  const e = matrix.elements;  // column-major
  const m = [e[0], e[4], e[8], e[1], e[5], e[9], e[2], e[6], e[10]];
  const det = m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
              m[2] * (m[3] * m[7] - m[4] * m[6]);
  const scale = Math.cbrt(Math.abs(det));
  return scale > 0 ? m.map((v) => v / scale) : [1, 0, 0, 0, 1, 0, 0, 0, 1];
}

function multiply3(a, b) {
  const out = new Array(9).fill(0);
  for (let r = 0; r < 3; ++r)
    for (let c = 0; c < 3; ++c)
      for (let k = 0; k < 3; ++k) out[r * 3 + c] += a[r * 3 + k] * b[k * 3 + c];
  return out;
}

// The scene's axes from the file's: a z-up bake's file stands it up under a "z up" root node,
// which takes (x, y, z) to (x, z, -y).
const kZUp = [1, 0, 0, 0, 0, 1, 0, -1, 0];

// Sets each mesh's light: worldLight (y-up world axes) turned into the axes its transfer is in.
// In the mesh's own axes (the usual case): by the orthogonal part of its world matrix, so node
// transforms, mirrors and instancing come out right. In the scene's axes: by the root's (the
// object attachTransfer was given) and the "z up" node's.
export function updateLight(meshes, worldLight) {
  for (const mesh of meshes) {
    mesh.updateWorldMatrix(true, false);
    let sourceOf;
    if (transferFrame(mesh) === 'scene') {
      const root = transferRoots.get(mesh);
      if (root) root.updateWorldMatrix(true, false);
      sourceOf = root ? orthogonalPart(root.matrixWorld) : [1, 0, 0, 0, 1, 0, 0, 0, 1];
      if ((mesh.geometry.userData || {}).up === 'z') sourceOf = multiply3(sourceOf, kZUp);
    } else {
      sourceOf = orthogonalPart(mesh.matrixWorld);
    }
    // Radiance from local direction d is the world light's from sourceOf d.
    const local = transformLight(worldLight, sourceOf);
    const u = mesh.material.uniforms;
    for (const [c, name] of [['r', 'lightR'], ['g', 'lightG'], ['b', 'lightB']]) {
      // Matrix4.fromArray reads column-major: column i holds coefficients 4i..4i+3.
      u[name].value.fromArray(local[c]);
    }
  }
}
