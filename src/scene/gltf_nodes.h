#pragma once

// Where a glTF file's scene places its meshes: the nodes of the scene with their world
// transforms, checked to form trees, and a primitive's data moved into world space by one.
// Part of the glTF reader (gltf_scene.h).
#include <tiny_gltf.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "scene/gltf_primitive.h"

namespace vellordin::gltf {

using Matrix = std::array<double, 16>;  // column-major, as glTF writes it
inline constexpr Matrix kIdentity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

struct PlacedNode {
  std::uint32_t node = 0;
  Matrix world{};
};

// The nodes of the file's scene with their world transforms, in node order. Throws InputError
// for a node tree with a cycle, a node reached twice, a missing node or a transform that is not
// finite.
std::vector<PlacedNode> SceneNodes(const tinygltf::Model& model, const std::string& path);

// Moves the primitive's data by `world`: positions, and normals by its inverse transpose, then
// each normal to unit length.
void Place(PrimitiveData& data, const Matrix& world);

}  // namespace vellordin::gltf
