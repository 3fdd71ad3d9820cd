// The colour a primitive is drawn in, as vellordin-render draws it: for a bake that read the
// materials (its extras' "albedo" is "materials"), the glTF base colour factor times the base
// colour texture times COLOR_0, each taken at the vertex (the renderer gives each corner its
// colour and interpolates the relit radiance); for any other bake the renderer's surface
// albedo, 0.8 grey, whatever the asset's materials say.
import * as THREE from 'three';

function uvAttributeName(n) { return n === 0 ? 'uv' : `uv${n}`; }

// KHR_texture_transform as glTF defines it, uv' = translation x rotation x scale x uv, as a
// row-major 3x3 matrix (three's own texture matrix scales after it turns).
function textureTransform(info) {
  const t = (info.extensions || {}).KHR_texture_transform || {};
  const [ox, oy] = t.offset || [0, 0];
  const [sx, sy] = t.scale || [1, 1];
  const r = t.rotation || 0;
  const c = Math.cos(r), s = Math.sin(r);
  return { matrix: [c * sx, s * sy, ox, -s * sx, c * sy, oy, 0, 0, 1],
           texCoord: Number.isInteger(t.texCoord) ? t.texCoord : (info.texCoord || 0) };
}

// { colour (linear), map, uvName, transform (row-major 3x3), vertexColours } for a mesh that
// GLTFLoader made, with parser its parser.
export function surfaceOf(object, parser, fallback) {
  const extras = object.geometry.userData || {};
  if (extras.albedo !== 'materials') return { colour: fallback.clone() };
  const surface = { colour: new THREE.Color(1, 1, 1) };
  const association = parser && parser.associations.get(object.material);
  const index = association ? association.materials : undefined;
  const definition = index !== undefined && parser.json.materials ? parser.json.materials[index] : null;
  if (definition) {
    const factor = (definition.pbrMetallicRoughness || {}).baseColorFactor || [1, 1, 1, 1];
    surface.colour.setRGB(factor[0], factor[1], factor[2], THREE.LinearSRGBColorSpace);
    const info = (definition.pbrMetallicRoughness || {}).baseColorTexture;
    const map = object.material.map;
    if (info && map) {
      const { matrix, texCoord } = textureTransform(info);
      if (object.geometry.getAttribute(uvAttributeName(texCoord))) {
        // The renderer filters bilinearly at the finest level, after decoding sRGB.
        const texture = map.clone();
        texture.magFilter = THREE.LinearFilter;
        texture.minFilter = THREE.LinearFilter;
        texture.generateMipmaps = false;
        texture.needsUpdate = true;
        Object.assign(surface, { map: texture, uvName: uvAttributeName(texCoord), transform: matrix });
      } else {
        // No coordinates: the renderer samples the texture at (0, 0).
        Object.assign(surface, { map, uvName: null, transform: [0, 0, 0, 0, 0, 0, 0, 0, 1] });
      }
    }
  }
  surface.vertexColours = !!object.geometry.getAttribute('color');
  return surface;
}

// The vertex shader's part: declarations and surfaceColour(), by the defines that
// surfaceDefines sets.
export const kSurfaceColourShader = `
uniform vec3 baseColour;
#ifdef BASE_MAP
uniform sampler2D baseMap;
uniform mat3 baseMapTransform;
#ifdef BASE_UV
attribute vec2 baseUv;
#endif
#endif
#ifdef VERTEX_COLOURS
attribute vec4 vertexColour;
#endif
vec3 surfaceColour() {
  vec3 colour = baseColour;
#ifdef BASE_MAP
#ifdef BASE_UV
  vec2 at = (baseMapTransform * vec3(baseUv, 1.0)).xy;
#else
  vec2 at = vec2(0.0);
#endif
  colour *= textureLod(baseMap, at, 0.0).rgb;
#endif
#ifdef VERTEX_COLOURS
  colour *= vertexColour.rgb;
#endif
  return colour;
}`;

// Sets up geometry, defines and uniforms for surface (of surfaceOf) on a material's parts.
export function applySurface(surface, geometry, defines, uniforms) {
  if (surface.map) {
    defines.BASE_MAP = 1;
    uniforms.baseMap = { value: surface.map };
    uniforms.baseMapTransform = { value: new THREE.Matrix3().set(...surface.transform) };
    if (surface.uvName) {
      defines.BASE_UV = 1;
      geometry.setAttribute('baseUv', geometry.getAttribute(surface.uvName));
    }
  }
  if (surface.vertexColours) {
    defines.VERTEX_COLOURS = 1;
    geometry.setAttribute('vertexColour', geometry.getAttribute('color'));
  }
}
