/*
 * Appends texel meshes to a scene and cuts it back, on destruction, to the mesh count taken at
 * construction.
 */
#include "app/texel_meshes.h"

#include "engine/texel_bake.h"

namespace vellordin {

TexelMeshes::TexelMeshes(Scene& scene) : scene_(scene), ownMeshes_(scene.meshes.size()) {}

TexelMeshes::~TexelMeshes() {
  // Only shrinks, so no empty entries are added.
  if (scene_.meshes.size() > ownMeshes_) scene_.meshes.resize(ownMeshes_);
}

void TexelMeshes::Add(const std::vector<TexelLayout>& layouts, ProjectionOptions& projection,
                      std::uint32_t rings) {
  if (!layouts.empty()) AddTexelMeshes(scene_, layouts, projection, rings);
}

}  // namespace vellordin
