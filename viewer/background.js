// The light as the page's background, as vellordin-render draws it: along each pixel's ray, the
// light with its bands weighted by a Hann window (1, 0.854, 0.5, 0.146; sharp lights ring less),
// tone mapped like the model.
import * as THREE from 'three';

// 0.5 (1 + cos(pi l / 4)) for band l, as the renderer's BandWindow.
const kBandWindow = [0, 1, 2, 3].map((l) => 0.5 * (1 + Math.cos(Math.PI * l / 4)));
const bandOf = (k) => (k < 1 ? 0 : k < 4 ? 1 : k < 9 ? 2 : 3);

const kVertexShader = `
varying vec3 vDirection;
void main() {
  vDirection = position;
  // The camera's rotation only, and the far plane: the cube sits around the eye at infinity.
  vec4 clip = projectionMatrix * vec4(mat3(viewMatrix) * position, 1.0);
  gl_Position = clip.xyww;
}`;

// The basis as sh_light.js's evaluateSh (real harmonics, Condon-Shortley phase).
const kFragmentShader = `
varying vec3 vDirection;
uniform mat4 lightR;
uniform mat4 lightG;
uniform mat4 lightB;
float Radiance(mat4 light, vec4 b0, vec4 b1, vec4 b2, vec4 b3) {
  return dot(b0, light[0]) + dot(b1, light[1]) + dot(b2, light[2]) + dot(b3, light[3]);
}
void main() {
  vec3 d = normalize(vDirection);
  float x = d.x, y = d.y, z = d.z, xx = x * x, yy = y * y, zz = z * z;
  vec4 b0 = vec4(0.28209479177387814, -0.48860251190291992 * y, 0.48860251190291992 * z,
                 -0.48860251190291992 * x);
  vec4 b1 = vec4(1.0925484305920792 * x * y, -1.0925484305920792 * y * z,
                 0.31539156525252005 * (3.0 * zz - 1.0), -1.0925484305920792 * x * z);
  vec4 b2 = vec4(0.54627421529603959 * (xx - yy), -0.59004358992664352 * y * (3.0 * xx - yy),
                 2.8906114426405538 * x * y * z, -0.45704579946446572 * y * (5.0 * zz - 1.0));
  vec4 b3 = vec4(0.37317633259011546 * z * (5.0 * zz - 3.0),
                 -0.45704579946446572 * x * (5.0 * zz - 1.0), 1.4453057213202769 * z * (xx - yy),
                 -0.59004358992664352 * x * (xx - 3.0 * yy));
  vec3 radiance = vec3(Radiance(lightR, b0, b1, b2, b3), Radiance(lightG, b0, b1, b2, b3),
                       Radiance(lightB, b0, b1, b2, b3));
  gl_FragColor = vec4(max(radiance, vec3(0.0)), 1.0);
  #include <tonemapping_fragment>
  #include <colorspace_fragment>
}`;

// A cube around the eye, drawn first and behind everything. Its bounding box is empty, so
// that framing the scene (Box3.setFromObject) ignores it.
export function makeBackground() {
  const geometry = new THREE.BoxGeometry(2, 2, 2);
  geometry.boundingBox = new THREE.Box3();
  const material = new THREE.ShaderMaterial({
    uniforms: { lightR: { value: new THREE.Matrix4() }, lightG: { value: new THREE.Matrix4() },
                lightB: { value: new THREE.Matrix4() } },
    vertexShader: kVertexShader,
    fragmentShader: kFragmentShader,
    side: THREE.BackSide,
    depthTest: false,
    depthWrite: false,
    toneMapped: true,
  });
  const background = new THREE.Mesh(geometry, material);
  background.name = 'background';
  background.frustumCulled = false;
  background.renderOrder = -1;
  background.visible = false;
  return background;
}

// Sets the background's light: worldLight in y-up world axes, windowed.
export function updateBackground(background, worldLight) {
  const u = background.material.uniforms;
  for (const [c, name] of [['r', 'lightR'], ['g', 'lightG'], ['b', 'lightB']]) {
    u[name].value.fromArray(worldLight[c].map((v, k) => v * kBandWindow[bandOf(k)]));
  }
}
