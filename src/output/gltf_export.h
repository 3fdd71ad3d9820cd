#pragma once

// The whole baked scene as one binary glTF 2.0 file, for content tools and engines.
#include <optional>
#include <string>
#include <vector>

#include "output/bake_description.h"
#include "scene/atomic_file.h"
#include "scene/scene.h"

namespace vellordin {

// Writes scene, with every vertex's first bands^2 transfer coefficients, to path as one binary
// glTF 2.0 file (.glb), replaced atomically like the coefficient files. A path ending in
// ".gltf" (in any case) gets glTF JSON instead, with its one buffer in a file beside it
// (GltfBufferPathFor), written first and as atomically; the JSON is the binary file's with the
// buffer's URI (the buffer file's name, percent-encoded) added.
//
// - One node per scene line, in scene order, all in the one scene, named by the scene's names;
//   a line whose mesh has records also gets one glTF mesh of the same name holding one
//   triangle primitive. A mesh without records (its OBJ file was not read) is a node of that
//   name without a mesh, so node i is always scene line i. A z-up scene (bake.up) gets one more
//   node after them, "z up", the scene's one root: its rotation turns +z to +y (glTF's up), so
//   viewers show the scene upright, and every line's node is its child.
// - Attributes, all float32 and interleaved in one buffer view per mesh: POSITION (with min
//   and max), NORMAL, TEXCOORD_0 as (u, 1 - v) since glTF's v axis points down and OBJ's up,
//   and _SH0, _SH1, ... (VEC4): coefficient k (ShIndex order) is component k % 4 of _SH<k/4>,
//   each rounded once from its double; components past the last coefficient are 0. Records
//   equal in every written value share one vertex, through 16-bit indices when the mesh has
//   at most 65535 vertices and 32-bit ones otherwise; triangles keep the OBJ winding.
// - Normals are unit length as glTF requires: the reader's normals go out as they are; any
//   other is scaled to unit length, and one without a direction (zero, not finite) takes its
//   triangle's face normal, or +Z for a degenerate triangle.
// - Each primitive's extras describe the bake: basis, order (the coefficient order and the
//   attribute lanes in words), bands, coefficients, samples, mode, seed (a seed past
//   2^31 - 1 is written as a JSON number with a fraction part of 0), albedo (null when the
//   mode uses none), bounces, frame (the transfer is in the mesh's own axes, before node
//   transforms) and up ("z" or "y"); with a texel bake, a mesh with a texture file
//   (bake.texelFiles) also "texels": {"file" (relative to the glTF file), "format", "size",
//   "uv", "channels", "mask", "precision", "frame" (the scene's axes)}. asset.generator is
//   "Vellordin <version>".
//
// A scene read from one glTF file (a glTF file in place of a scene file, or a scene file of that
// one line) is written differently: that file's whole asset, with the transfer and these extras
// on every baked primitive and everything else kept (BuildWholeModel, output/gltf_whole.h). Baked
// z-up (bake.up; glTF scenes are y-up unless told), each of its scenes gets a "z up" root node
// after all the asset's nodes, as above.
//
// Failures (nothing is written): a position, texture coordinate or coefficient that float32
// cannot hold, a name that is not UTF-8, a band count outside 1 to 4, more records in a mesh
// than 32-bit indices number, a file past the format's 4 GiB, too little memory, and whatever
// the atomic save reports.
std::optional<WriteFailure> WriteGltf(const Scene& scene, const BakeDescription& bake,
                                      const std::string& path);

// The same in two steps. Building touches no file, so a caller may build on one thread while
// it writes the coefficient files on another.
struct BuiltGltf {
  std::string bytes;
  std::optional<std::string> problem;  // set: nothing to write, and why
  // The files the scene's glTF meshes were read from (each glTF file and its buffer files): a
  // path that is one of them fails to write rather than overwrite its own input.
  std::vector<std::string> inputs;
  // What the caller should pass on to the user: primitives whose transfer could not follow
  // their node's axes (docs/gltf.md, "Frames").
  std::vector<std::string> warnings;
};
BuiltGltf BuildGltf(const Scene& scene, const BakeDescription& bake);

// The file that holds the buffer of the glTF file at gltfPath: for a path ending in ".gltf"
// (in any case) that path with ".bin" in place of the ending ("ship.gltf" -> "ship.bin"); empty
// for any other path, whose binary file holds its buffer. A glTF file without any data has no
// buffer, and nothing is written there. Checks against overwriting inputs cover this path too.
std::string GltfBufferPathFor(const std::string& gltfPath);
std::optional<WriteFailure> WriteGltf(const BuiltGltf& built, const std::string& path);

}  // namespace vellordin
