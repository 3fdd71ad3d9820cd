#pragma once

// What a glTF primitive's extras say of the bake: the bake's parameters, shared by every
// primitive, and what one mesh adds to them (its albedo, its texel texture), for the export of
// a scene as nodes and of a whole asset alike (docs/gltf.md).
#include <tiny_gltf.h>

#include <cstddef>

#include "output/bake_description.h"

namespace vellordin {

// The bake's parameters, on every primitive so that a mesh taken out of the file still says
// what its _SHn attributes hold.
tinygltf::Value BakeExtras(const BakeDescription& bake);

// What mesh `index` adds to the bake's extras on its primitive: its "albedo" and "texels" (over
// TEXCOORD_<uv> of the primitive written; uv -1: the set the texels were laid out over).
tinygltf::Value::Object MeshExtras(const BakeDescription& bake, std::size_t index, int uv);

}  // namespace vellordin
