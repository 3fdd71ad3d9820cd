// The page: opens a baked .glb (file picker, drag-and-drop or ?file=URL), draws it relit by
// the renderer's light presets through sh_light.js (per texel through texel_light.js where the
// bake's texel textures can be read), turns the light by dragging and orbits the camera. window.viewer exposes the same to scripts (the browser tests, the screenshot tool).
import * as THREE from 'three';
import { GLTFLoader } from 'three/addons/loaders/GLTFLoader.js';
import { OrbitControls } from 'three/addons/controls/OrbitControls.js';
import { attachTransfer, updateLight, rotateLight, zUpToYUp } from './sh_light.js';
import { lightFromHdr } from './hdr_light.js';
import { attachTexels } from './texel_light.js';
import { sideFileUrl } from './side_files.js';
import { makeBackground, updateBackground } from './background.js';

const canvas = document.getElementById('view');
const message = document.getElementById('message');
const extrasText = document.getElementById('extras');
const lightChoice = document.getElementById('light');

// The renderer's picture: the filmic curve of vellordin-render (Narkowicz's ACES fit after a
// factor 0.6) as three's custom tone mapping, then sRGB; plain grey (56) where nothing is.
THREE.ShaderChunk.tonemapping_pars_fragment = THREE.ShaderChunk.tonemapping_pars_fragment.replace(
  'vec3 CustomToneMapping( vec3 color ) { return color; }',
  `vec3 CustomToneMapping( vec3 color ) {
     vec3 x = max( 0.6 * toneMappingExposure * color, 0.0 );
     return clamp( ( x * ( 2.51 * x + 0.03 ) ) / ( x * ( 2.43 * x + 0.59 ) + 0.14 ), 0.0, 1.0 );
   }`);
const renderer = new THREE.WebGLRenderer({ canvas, antialias: false, preserveDrawingBuffer: true });
renderer.toneMapping = THREE.CustomToneMapping;
renderer.toneMappingExposure = 1.0;
renderer.outputColorSpace = THREE.SRGBColorSpace;
renderer.setClearColor(new THREE.Color().setRGB(56 / 255, 56 / 255, 56 / 255, THREE.SRGBColorSpace));

const scene = new THREE.Scene();
const background = makeBackground();
scene.add(background);
const camera = new THREE.PerspectiveCamera(40, 1, 0.01, 1000);
const controls = new OrbitControls(camera, canvas);
// Left-drag turns the light; orbiting is the right button (or shift with the left).
controls.mouseButtons = { LEFT: null, MIDDLE: THREE.MOUSE.DOLLY, RIGHT: THREE.MOUSE.ROTATE };
controls.enablePan = false;

const state = { presets: [], light: null, hdrLight: null, turnDegrees: 0, meshes: [], textured: [], model: null, size: null };
let ready;
const readyPromise = new Promise((resolve) => { ready = resolve; });

function show(text) {
  message.textContent = text;
  message.style.display = text ? '' : 'none';
}

function worldLight() {
  const turned = rotateLight(state.light, [0, 1, 0], state.turnDegrees * Math.PI / 180);
  return turned;
}

function draw() {
  if (state.meshes.length > 0) updateLight(state.meshes, worldLight());
  if (background.visible) updateBackground(background, worldLight());
  renderer.render(scene, camera);
}

function resize() {
  const width = state.size ? state.size[0] : canvas.clientWidth;
  const height = state.size ? state.size[1] : canvas.clientHeight;
  renderer.setPixelRatio(state.size ? 1 : window.devicePixelRatio);
  renderer.setSize(width, height, !state.size);
  camera.aspect = width / height;
  camera.updateProjectionMatrix();
}

// The box around the relit meshes' vertices, each under its world matrix, as the renderer's
// camera frames the records: not three's box of boxes, which grows when a node turns; nor
// anything else the file holds (points, lines, or skinned poses the bake does not see).
function relitBounds() {
  const box = new THREE.Box3();
  const p = new THREE.Vector3();
  for (const mesh of state.meshes) {
    mesh.updateWorldMatrix(true, false);
    const positions = mesh.geometry.getAttribute('position');
    for (let i = 0; i < positions.count; ++i) {
      box.expandByPoint(p.fromBufferAttribute(positions, i).applyMatrix4(mesh.matrixWorld));
    }
  }
  return box;
}

// vellordin-render's default camera (render/camera.cpp) in y-up world axes: at an azimuth and
// elevation, just far enough back for every corner of the bounding box to fit.
function frameScene(azimuthDegrees = 35, elevationDegrees = 25) {
  const box = relitBounds();
  const center = box.getCenter(new THREE.Vector3());
  const half = box.getSize(new THREE.Vector3()).multiplyScalar(0.5);
  const a = azimuthDegrees * Math.PI / 180;
  const e = Math.max(-89.9, Math.min(89.9, elevationDegrees)) * Math.PI / 180;
  const zUp = (x, y, z) => new THREE.Vector3(x, z, -y);
  const toCamera = zUp(Math.cos(e) * Math.cos(a), Math.cos(e) * Math.sin(a), Math.sin(e));
  const forward = toCamera.clone().negate();
  const right = zUp(-Math.sin(a), Math.cos(a), 0);
  const up = new THREE.Vector3().crossVectors(right, forward);
  const tanH = Math.tan(camera.fov * Math.PI / 360);
  const tanW = tanH * camera.aspect;
  const radius = Math.max(half.length(), 1e-9);
  let distance = 0;
  for (let corner = 0; corner < 8; ++corner) {
    const q = new THREE.Vector3(corner & 1 ? half.x : -half.x, corner & 2 ? half.y : -half.y,
                                corner & 4 ? half.z : -half.z);
    const x = Math.abs(q.dot(right)) * 1.06;
    const y = Math.abs(q.dot(up)) * 1.06;
    const z = q.dot(forward);
    distance = Math.max(distance, x / tanW - z, y / tanH - z, 0.05 * radius - z);
  }
  camera.position.copy(center).addScaledVector(toCamera, distance);
  camera.up.copy(up);
  camera.near = 1e-4 * Math.max(distance, radius);
  camera.far = 10 * (distance + radius);
  camera.lookAt(center);
  camera.updateProjectionMatrix();
  controls.target.copy(center);
  controls.update();
}

function setLight(name) {
  const preset = state.presets.find((p) => p.name === name);
  if (!preset) throw new Error(`no light preset "${name}"`);
  state.light = zUpToYUp(preset);
  lightChoice.value = name;
  draw();
}

// A Radiance .hdr picture as the light, projected here as vellordin-render --light FILE.hdr
// projects it; the choice of light then names the file.
function setHdrLight(data, name) {
  let light;
  try {
    light = lightFromHdr(new Uint8Array(data));
  } catch (error) {
    show(`${name} cannot be the light: ${error.message}.`);
    return { ok: false, message: message.textContent };
  }
  state.hdrLight = zUpToYUp(light);
  state.light = state.hdrLight;
  let option = lightChoice.querySelector('option[data-file]');
  if (!option) {
    option = document.createElement('option');
    option.dataset.file = '';
    lightChoice.appendChild(option);
  }
  option.value = `file:${name}`;
  option.textContent = name;
  lightChoice.value = option.value;
  if (state.model) show('');
  draw();
  return { ok: true, light };
}

async function openLightFile(file) { return setHdrLight(await file.arrayBuffer(), file.name); }

function clearModel() {
  if (state.model) scene.remove(state.model);
  state.model = null;
  state.meshes = [];
  state.textured = [];
  extrasText.textContent = '';
}

// Linear filtering of 32-bit float textures is an extension; without it the texels go up as
// half floats, which every WebGL 2 device filters.
function halfFloatTexels() { return !renderer.extensions.has('OES_texture_float_linear'); }

// data: the .glb's (or .gltf's) bytes; readSide(file) resolves to the bytes of a texel texture
// its extras name (file relative to the .glb) or rejects saying why it cannot be had. Buffers
// and images the file names (a materials bake draws its base colour textures) are fetched
// relative to path, the model's folder, or taken from files (chosen or dropped with it) by
// their names.
async function open(data, name, readSide, { path = '', files = [] } = {}) {
  clearModel();
  show(`Loading ${name}...`);
  let gltf;
  const manager = new THREE.LoadingManager();
  const blobs = new Map(files.map((f) => [f.name, URL.createObjectURL(f)]));
  manager.setURLModifier((url) => {
    if (/^(data|blob):/.test(url)) return url;
    const file = decodeURIComponent(url.split(/[?#]/)[0].split('/').pop());
    return blobs.get(file) || url;
  });
  try {
    gltf = await new GLTFLoader(manager).parseAsync(data, path);
  } catch (error) {
    show(`${name} is not a glTF file that three.js can read: ${error.message || error}`);
    return { ok: false, message: message.textContent };
  } finally {
    for (const url of blobs.values()) URL.revokeObjectURL(url);
  }
  const { meshes, problems } = attachTransfer(gltf.scene, gltf.parser);
  if (meshes.length === 0) {
    show(`${name} cannot be relit: ${problems.length ? problems.join('\n') : 'it has no meshes'}.\n` +
         'Bake it with vellordin-bake --gltf OUT.glb to add the transfer (_SH0, _SH1, ...).');
    return { ok: false, message: message.textContent };
  }
  // Meshes baked per texel whose texture cannot be had are drawn per vertex from their _SH
  // attributes, which every baked primitive carries, and the message names the texture.
  const texels = await attachTexels(meshes, readSide, { halfFloat: halfFloatTexels() });
  state.model = gltf.scene;
  state.meshes = meshes;
  state.textured = texels.textured;
  scene.add(gltf.scene);
  const extras = meshes[0].geometry.userData;
  extrasText.textContent = `mode ${extras.mode} · seed ${extras.seed} · samples ${extras.samples}` +
    ` · bands ${extras.bands}` + (extras.bounces ? ` · bounces ${extras.bounces}` : '') +
    (extras.up ? ` · baked ${extras.up}-up` : '') +
    (texels.textured.length ? ` · ${texels.textured.length} per texel` : '');
  const notes = [];
  if (problems.length) notes.push(`Not drawn: ${problems.join('; ')}`);
  if (texels.problems.length) notes.push(`Drawn per vertex: ${texels.problems.join('; ')}`);
  show(notes.join('\n'));
  frameScene();
  draw();
  return { ok: true, extras, meshes: meshes.length, problems, texelProblems: texels.problems,
           textured: texels.textured.map((m) => m.name) };
}

async function openUrl(url) {
  const response = await fetch(url);
  if (!response.ok) {
    show(`Cannot read ${url}: ${response.status} ${response.statusText}`);
    return { ok: false, message: message.textContent };
  }
  // Texel textures (and a .gltf's .bin) lie beside the file: they resolve against its address.
  const base = new URL(url, location.href);
  const readSide = async (file) => {
    const side = await fetch(sideFileUrl(file, base));
    if (!side.ok) throw new Error(`cannot be read: ${side.status} ${side.statusText}`);
    return side.arrayBuffer();
  };
  return open(await response.arrayBuffer(), decodeURIComponent(url.split('/').pop()), readSide,
              { path: new URL('.', base).href });
}

// A page cannot reach files beside one the user chose: the textures come along with the .glb
// (chosen or dropped together), found by their file names.
function sideFilesReader(files) {
  const byName = new Map(files.map((f) => [f.name, f]));
  return async (file) => {
    const found = byName.get(file.split('/').pop());
    if (!found) throw new Error('is missing: choose or drop it together with the .glb');
    return found.arrayBuffer();
  };
}

async function openFiles(list) {
  const files = Array.from(list);
  const glb = files.find((f) => /\.(glb|gltf)$/i.test(f.name)) || files[0];
  const sides = files.filter((f) => f !== glb);
  return open(await glb.arrayBuffer(), glb.name, sideFilesReader(sides), { files: sides });
}

// Left-drag turns the light about the world's up axis, half a degree per pixel.
let dragFrom = null;
canvas.addEventListener('pointerdown', (event) => {
  if (event.button !== 0 || event.shiftKey) return;
  dragFrom = { x: event.clientX, turn: state.turnDegrees };
  canvas.setPointerCapture(event.pointerId);
});
canvas.addEventListener('pointermove', (event) => {
  if (!dragFrom) return;
  state.turnDegrees = dragFrom.turn + 0.5 * (event.clientX - dragFrom.x);
  draw();
});
canvas.addEventListener('pointerup', () => { dragFrom = null; });
canvas.addEventListener('pointerdown', (event) => {
  // Shift with the left button orbits, as the right button does.
  controls.mouseButtons.LEFT = event.shiftKey ? THREE.MOUSE.ROTATE : null;
}, true);
controls.addEventListener('change', () => renderer.render(scene, camera));

document.getElementById('file').addEventListener('change', (event) => {
  if (event.target.files.length) openFiles(event.target.files);
});
document.body.addEventListener('dragover', (event) => {
  event.preventDefault();
  document.body.classList.add('dragover');
});
document.body.addEventListener('dragleave', () => document.body.classList.remove('dragover'));
document.body.addEventListener('drop', (event) => {
  event.preventDefault();
  document.body.classList.remove('dragover');
  const files = Array.from(event.dataTransfer.files);
  if (files.length === 1 && /\.hdr$/i.test(files[0].name)) openLightFile(files[0]);
  else if (files.length) openFiles(files);
});
function showBackground(shown) {
  background.visible = shown;
  document.getElementById('background').checked = shown;
  draw();
}
document.getElementById('background').addEventListener('change', (event) => showBackground(event.target.checked));
document.getElementById('light-file').addEventListener('change', (event) => {
  if (event.target.files[0]) openLightFile(event.target.files[0]);
});
lightChoice.addEventListener('change', () => {
  if (!lightChoice.value.startsWith('file:')) {
    setLight(lightChoice.value);
  } else {
    state.light = state.hdrLight;
    draw();
  }
});
window.addEventListener('resize', () => { if (!state.size) { resize(); draw(); } });

// For scripts: the browser tests and the screenshot tool.
window.viewer = {
  ready: readyPromise,
  openUrl,
  // A file given as base64, for scripts that make their own; sideFiles: its texel textures and
  // images, { name: base64 }, as if dropped along with it.
  openBase64(text, name, sideFiles = {}) {
    const decode = (t) => Uint8Array.from(atob(t), (c) => c.charCodeAt(0));
    const files = Object.entries(sideFiles).map(([n, t]) => new File([decode(t)], n.split('/').pop()));
    return open(decode(text).buffer, name, sideFilesReader(files), { files });
  },
  setLight,
  showBackground,
  // A .hdr light given as base64, as openBase64.
  setHdrLightBase64(text, name) {
    return setHdrLight(Uint8Array.from(atob(text), (c) => c.charCodeAt(0)).buffer, name);
  },
  setTurn(degrees) { state.turnDegrees = degrees; draw(); },
  setSize(width, height) { state.size = [width, height]; resize(); if (state.model) frameScene(); draw(); },
  frame: frameScene,
  draw,
  message: () => (message.style.display === 'none' ? '' : message.textContent),
  extras: () => extrasText.textContent,
  // The drawn picture as RGBA rows from the top.
  pixels() {
    draw();
    const { width, height } = canvas;
    const copy = document.createElement('canvas');
    copy.width = width;
    copy.height = height;
    const context = copy.getContext('2d');
    context.drawImage(canvas, 0, 0);
    return Array.from(context.getImageData(0, 0, width, height).data);
  },
  // The world-space direction a mesh's local normal n points to.
  worldNormal(meshIndex, n) {
    const mesh = state.meshes[meshIndex];
    mesh.updateWorldMatrix(true, false);
    const v = new THREE.Vector3(...n).transformDirection(mesh.matrixWorld);
    return [v.x, v.y, v.z];
  },
  meshNames: () => state.meshes.map((m) => m.name),
  // Hides or shows the meshes of a name (a test looks at one surface alone).
  showMesh(name, shown) {
    for (const mesh of state.meshes) if (mesh.name === name) mesh.visible = shown;
    draw();
  },
  // The meshes drawn per texel.
  texelMeshes: () => state.textured.map((m) => m.name),
};

async function start() {
  const response = await fetch('presets.json');
  state.presets = (await response.json()).presets;
  for (const preset of state.presets) {
    const option = document.createElement('option');
    option.value = preset.name;
    option.textContent = preset.name;
    option.title = preset.description;
    lightChoice.appendChild(option);
  }
  resize();
  setLight('sky');
  const file = new URLSearchParams(location.search).get('file');
  if (file) await openUrl(file);
  ready();
}
start();
