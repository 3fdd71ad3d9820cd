// Per-texel transfer in three.js: a primitive baked with vellordin-bake --texels names its
// texture in its extras ("texels": file, format, uv, channels; docs/texels.md). Its
// coefficients go to the GPU as one array texture of RGBA float layers (coefficients 4i..4i+3
// of a channel in layer i; a coloured bake's green and blue after the red), filtered
// bilinearly and repeated past [0, 1] as the bake wraps its UVs, and the fragment shader
// relights the filtered coefficients with the light uniforms of sh_light.js: the pixel gets
// the same bilinear mix of relit texels as vellordin-render --texels draws.
import * as THREE from 'three';
import { describeTransfer, lightUniforms, kRadianceOutput } from './sh_light.js';
import { readTexelFile } from './texel_files.js';

// The layers of a texture of `image` (readTexelFile's planes): 4 coefficients a layer.
export function makeTexelTexture(image, { halfFloat = false } = {}) {
  const { width, height, planes } = image;
  const perChannel = Math.ceil(planes[0].length / 4);
  const layers = perChannel * planes.length;
  const data = new Float32Array(layers * width * height * 4);
  planes.forEach((channel, c) => {
    channel.forEach((plane, k) => {
      const layer = c * perChannel + Math.floor(k / 4);
      const base = layer * width * height * 4 + (k % 4);
      for (let p = 0; p < plane.length; ++p) data[base + 4 * p] = plane[p];
    });
  });
  let values = data;
  if (halfFloat) {
    values = new Uint16Array(data.length);
    for (let i = 0; i < data.length; ++i) values[i] = THREE.DataUtils.toHalfFloat(data[i]);
  }
  const texture = new THREE.DataArrayTexture(values, width, height, layers);
  texture.format = THREE.RGBAFormat;
  texture.type = halfFloat ? THREE.HalfFloatType : THREE.FloatType;
  texture.minFilter = THREE.LinearFilter;
  texture.magFilter = THREE.LinearFilter;
  texture.wrapS = THREE.RepeatWrapping;
  texture.wrapT = THREE.RepeatWrapping;
  texture.generateMipmaps = false;
  texture.flipY = false;
  texture.needsUpdate = true;
  return texture;
}

const kTexelVertexShader = `
#include <common>
#include <logdepthbuf_pars_vertex>
attribute vec2 texelUv;
varying vec2 vTexelUv;
void main() {
  vTexelUv = texelUv;
  #include <begin_vertex>
  #include <project_vertex>
  #include <logdepthbuf_vertex>
}`;

// TEXEL_LAYERS layers a channel; a grey bake reads the same layers for all three.
const kTexelFragmentShader = `
#include <common>
#include <logdepthbuf_pars_fragment>
uniform highp sampler2DArray texels;
uniform mat4 lightR;
uniform mat4 lightG;
uniform mat4 lightB;
uniform vec3 baseColour;
varying vec2 vTexelUv;
float Transfer(mat4 light, int first) {
  float sum = 0.0;
  for (int i = 0; i < TEXEL_LAYERS; ++i) sum += dot(texture(texels, vec3(vTexelUv, float(first + i))), light[i]);
  return sum;
}
void main() {
  #include <logdepthbuf_fragment>
  vec3 radiance = baseColour * RECIPROCAL_PI *
      vec3(Transfer(lightR, 0), Transfer(lightG, GREEN_LAYER), Transfer(lightB, BLUE_LAYER));
${kRadianceOutput}
}`;

export function makeTexelMaterial(channels, coefficients, baseColour, texture) {
  const layers = Math.ceil(coefficients / 4);
  const uniforms = lightUniforms(baseColour);
  uniforms.texels = { value: texture };
  return new THREE.ShaderMaterial({
    defines: { TEXEL_LAYERS: layers, GREEN_LAYER: channels === 3 ? layers : 0,
               BLUE_LAYER: channels === 3 ? 2 * layers : 0 },
    uniforms,
    vertexShader: kTexelVertexShader,
    fragmentShader: kTexelFragmentShader,
    side: THREE.DoubleSide,
    toneMapped: true,
  });
}

// three's name of TEXCOORD_<n>.
function uvAttributeName(n) { return n === 0 ? 'uv' : `uv${n}`; }

// The texture files the meshes' extras name, each once: [{ file, meshes }].
export function texelFilesOf(meshes) {
  const files = new Map();
  for (const mesh of meshes) {
    const texels = mesh.geometry.userData && mesh.geometry.userData.texels;
    if (!texels || typeof texels.file !== 'string') continue;
    if (!files.has(texels.file)) files.set(texels.file, []);
    files.get(texels.file).push(mesh);
  }
  return [...files].map(([file, users]) => ({ file, meshes: users }));
}

// Gives every mesh (of attachTransfer) whose extras name a texel texture the per-texel
// material. read(file) resolves to the file's bytes, or rejects with why it cannot be had.
// Meshes whose texture cannot be read keep their per-vertex material; problems say why, naming
// the file. Returns { textured, problems }.
export async function attachTexels(meshes, read, { halfFloat = false } = {}) {
  const textured = [];
  const problems = [];
  for (const { file, meshes: users } of texelFilesOf(meshes)) {
    let bytes;
    try {
      bytes = await read(file);
    } catch (error) {
      problems.push(`${file} (texels of mesh "${users[0].name || '(unnamed)'}") ${error.message || error}`);
      continue;
    }
    for (const mesh of users) {
      const texels = mesh.geometry.userData.texels;
      const transfer = describeTransfer(mesh.geometry);
      const uv = Number.isInteger(texels.uv) ? texels.uv : 0;
      const coordinates = mesh.geometry.getAttribute(uvAttributeName(uv));
      if (!coordinates) {
        problems.push(`mesh "${mesh.name}" has no TEXCOORD_${uv}, which its texels lie over`);
        continue;
      }
      let image;
      try {
        image = readTexelFile(bytes, texels, transfer.channels, transfer.bands * transfer.bands);
      } catch (error) {
        problems.push(`${file} cannot be read: ${error.message}`);
        continue;
      }
      mesh.geometry.setAttribute('texelUv', coordinates);
      const colour = mesh.material.uniforms.baseColour.value;
      const old = mesh.material;
      mesh.material = makeTexelMaterial(transfer.channels, transfer.bands * transfer.bands, colour,
                                        makeTexelTexture(image, { halfFloat }));
      old.dispose();
      mesh.userData.texelFile = file;
      textured.push(mesh);
    }
  }
  return { textured, problems };
}
