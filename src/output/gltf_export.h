#pragma once

// The whole baked scene as one binary glTF 2.0 file, for content tools and engines.
#include <optional>
#include <string>

#include "output/bake_description.h"
#include "scene/coefficient_file.h"
#include "scene/scene.h"

namespace vellordin {

// Writes scene, with every vertex's first bands^2 transfer coefficients as the custom vertex
// attributes _SH0, _SH1, ... (VEC4 float32), to path, replaced atomically like the coefficient
// files. One node and mesh per scene line, named by the scene's names; a mesh whose OBJ file
// was not read is an empty node.
std::optional<WriteFailure> WriteGltf(const Scene& scene, const BakeDescription& bake,
                                      const std::string& path);

}  // namespace vellordin
