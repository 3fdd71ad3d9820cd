/*
 * Flattens a scene's meshes into parallel float arrays, walking the meshes in the same order each
 * time so that record r is the same corner in every per-record array. The first constructor fills
 * the geometry and transfer, plus channels and base colours when some mesh has them. The second
 * delegates to it, then adds the texel textures, sizing its arrays by the record count already in
 * place.
 */
#include "render/preview_scene.h"

#include <algorithm>

#include "render/narrowing.h"

namespace vellordin {

PreviewScene::PreviewScene(const Scene& scene) {
  std::size_t records = 0;
  for (const auto& mesh : scene.meshes) records += mesh->vertices.size();
  positions_.reserve(3 * records);
  transfer_.reserve(kCoefficientCount * records);
  for (const auto& mesh : scene.meshes) {
    for (const Vertex& vertex : mesh->vertices) {
      const Vec3& p = vertex.position;
      positions_.insert(positions_.end(),
                        {NarrowToFloat(p.x), NarrowToFloat(p.y), NarrowToFloat(p.z)});
      for (const double value : vertex.coefficients) transfer_.push_back(NarrowToFloat(value));
      // Bounds come from the positions before narrowing. The first record sets both corners, so a
      // scene without records keeps empty bounds.
      if (bounds_.empty) {
        bounds_ = {p, p, false};
      } else {
        bounds_.min = {std::min(bounds_.min.x, p.x), std::min(bounds_.min.y, p.y),
                       std::min(bounds_.min.z, p.z)};
        bounds_.max = {std::max(bounds_.max.x, p.x), std::max(bounds_.max.y, p.y),
                       std::max(bounds_.max.z, p.z)};
      }
    }
  }
  const bool hasChannels = std::any_of(scene.meshes.begin(), scene.meshes.end(),
                                       [](const auto& mesh) { return !mesh->channels.empty(); });
  if (hasChannels) {
    channelTransfer_.reserve(3 * kCoefficientCount * records);
    for (const auto& mesh : scene.meshes) {
      // Channels are used only at exactly three per record, which keeps the index 3 * r + c in
      // range; at any other size the record's single transfer is repeated.
      const bool own = mesh->channels.size() == 3 * mesh->vertices.size();
      for (std::size_t r = 0; r < mesh->vertices.size(); ++r) {
        for (std::size_t c = 0; c < 3; ++c) {
          const TransferCoefficients& values =
              own ? mesh->channels[3 * r + c] : mesh->vertices[r].coefficients;
          for (const double value : values) channelTransfer_.push_back(NarrowToFloat(value));
        }
      }
    }
  }
  const bool coloured = std::any_of(scene.meshes.begin(), scene.meshes.end(),
                                    [](const auto& mesh) { return mesh->albedo != nullptr; });
  if (!coloured) return;
  baseColours_.reserve(3 * records);
  for (const auto& mesh : scene.meshes) {
    const std::uint32_t count = mesh->vertexCount();
    for (std::uint32_t r = 0; r < count; ++r) {
      // The placeholder keeps the colours of later meshes at their own record index.
      if (mesh->albedo == nullptr) {
        baseColours_.insert(baseColours_.end(), {-1.0f, -1.0f, -1.0f});
        continue;
      }
      // The corner's own weights: (0, 0), (1, 0) or (0, 1).
      const std::uint32_t corner = r % 3;
      // Record 7 of a mesh is corner 1 of triangle 2, so it is sampled at weights (1, 0).
      const Rgb colour = mesh->albedo->At(r / 3, corner == 1 ? 1.0 : 0.0, corner == 2 ? 1.0 : 0.0);
      baseColours_.insert(baseColours_.end(), {NarrowToFloat(colour[0]), NarrowToFloat(colour[1]),
                                               NarrowToFloat(colour[2])});
    }
  }
}

PreviewScene::PreviewScene(const Scene& scene, std::vector<TexelTransfer> texels, int uvSet)
    : PreviewScene(scene) {
  bool any = false;
  for (const TexelTransfer& texture : texels) any = any || !texture.empty();
  if (!any) return;
  textures_ = std::move(texels);
  // Textures past the last mesh are dropped, since m indexes both lists.
  textures_.resize(std::min(textures_.size(), scene.meshes.size()));
  textureAlbedos_.resize(textures_.size());
  textureFirstTriangles_.resize(textures_.size());
  triangleTextures_.reserve(triangleCount());
  texCoords_.reserve(2 * recordCount());
  for (std::size_t m = 0; m < scene.meshes.size(); ++m) {
    const Mesh& mesh = *scene.meshes[m];
    const bool own = m < textures_.size() && !textures_[m].empty();
    if (own) {
      textureAlbedos_[m] = mesh.albedo;
      // Must be read before this mesh's triangles are appended: after meshes of 4 and 6 triangles
      // it is 10.
      textureFirstTriangles_[m] = triangleTextures_.size();
    }
    triangleTextures_.insert(triangleTextures_.end(), mesh.vertices.size() / 3,
                             own ? static_cast<std::int32_t>(m) : -1);
    // A set the mesh lacks falls back to the first, as a mesh without texels needs none.
    const int set = uvSet >= 0 ? uvSet : 1;
    // A uvSet of -1 or 1 takes the second set if it has one entry per record; other values take
    // the first.
    const bool second = set == 1 && mesh.texCoord1.size() == mesh.vertices.size();
    for (std::size_t r = 0; r < mesh.vertices.size(); ++r) {
      const double* uv = TexCoordOf(mesh, second ? 1 : 0, r);
      texCoords_.push_back(NarrowToFloat(uv[0]));
      texCoords_.push_back(NarrowToFloat(uv[1]));
    }
  }
}

}  // namespace vellordin
