#pragma once

// The bake manifest: a JSON file that says what a bake wrote, from what, and how to repeat it.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "output/bake_description.h"
#include "scene/coefficient_file.h"
#include "scene/scene.h"

namespace vellordin {

// One file the bake wrote for a mesh of the scene.
struct WrittenOutput {
  std::size_t mesh = 0;  // index into scene.meshes
  std::string path;
};

// Writes the manifest to bake.manifestPath, replaced atomically like the coefficient files:
// the version, every option, the seed, and per written output the mesh's name and path, the
// output's path, record count, format and size, and the SHA-256 of the mesh file and of the
// output as they are on disk now.
std::optional<WriteFailure> WriteManifest(const Scene& scene, const BakeDescription& bake,
                                          const std::vector<WrittenOutput>& outputs);

}  // namespace vellordin
