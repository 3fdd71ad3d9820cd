#pragma once

// The records of a scene in the compact form the renderer reads: per record its position and
// its 16 transfer coefficients in single precision (a third of a Vertex), three records to a
// triangle as in the scene. Built once per scene and coefficient files; every frame, whatever
// its light or camera, reads only this.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "render/texel_transfer.h"
#include "scene/scene.h"

namespace vellordin {

struct Bounds {
  Vec3 min;
  Vec3 max;
  bool empty = true;
};

class PreviewScene {
 public:
  PreviewScene() = default;
  // Copies every mesh's positions and coefficients (as the bake or ReadSceneTransfer left
  // them), in scene order, and the base colour of each record of a mesh whose materials were
  // read (Mesh::albedo at the record's corner).
  explicit PreviewScene(const Scene& scene);
  // The same, with texel textures: texels[m] (when not empty) shades mesh m per pixel by
  // bilinear lookup at the surface's texture coordinates (wrapping) instead of interpolating
  // its records' transfer. Shorter than the mesh list: the rest have none. `uvSet` is the set
  // the textures lie over (TexCoordOf); -1 is the baker's default, the second set where a mesh
  // has one (Mesh::texCoord1), else the first.
  PreviewScene(const Scene& scene, std::vector<TexelTransfer> texels, int uvSet = -1);

  std::size_t recordCount() const { return positions_.size() / 3; }
  std::size_t triangleCount() const { return recordCount() / 3; }
  const float* positions() const { return positions_.data(); }  // x, y, z per record
  const float* transfer() const { return transfer_.data(); }    // 16 per record
  // A coloured bake's transfer, 3 x 16 per record (red, green, blue), or null when no mesh has
  // channels (Mesh::channels). A mesh without them repeats its one transfer in all three.
  const float* channelTransfer() const {
    return channelTransfer_.empty() ? nullptr : channelTransfer_.data();
  }
  const Bounds& bounds() const { return bounds_; }
  // Linear red, green, blue per record, or null when no mesh has an albedo of its own. A record
  // of a mesh without one holds -1 in each channel: the renderer's one albedo applies.
  const float* baseColours() const { return baseColours_.empty() ? nullptr : baseColours_.data(); }
  // The textures, and per triangle the index of its mesh's texture (-1: drawn from its
  // records), or null when no mesh has one; u, v per record beside them.
  const std::vector<TexelTransfer>& textures() const { return textures_; }
  const std::int32_t* triangleTextures() const {
    return triangleTextures_.empty() ? nullptr : triangleTextures_.data();
  }
  const float* texCoords() const { return texCoords_.data(); }
  // What texture m's mesh reflects, sampled per pixel as its transfer is: the mesh's materials
  // (Mesh::albedo, shared, so it outlives the scene), or null for the renderer's one albedo;
  // and the mesh's first triangle in the scene's numbering, to turn a triangle into the
  // mesh's own for SurfaceAlbedo::At.
  const SurfaceAlbedo* textureAlbedo(std::size_t texture) const {
    return textureAlbedos_[texture].get();
  }
  std::size_t textureFirstTriangle(std::size_t texture) const {
    return textureFirstTriangles_[texture];
  }

 private:
  std::vector<float> positions_;
  std::vector<float> baseColours_;
  std::vector<float> transfer_;
  std::vector<float> channelTransfer_;
  std::vector<TexelTransfer> textures_;
  std::vector<std::int32_t> triangleTextures_;
  std::vector<float> texCoords_;
  std::vector<std::shared_ptr<const SurfaceAlbedo>> textureAlbedos_;
  std::vector<std::size_t> textureFirstTriangles_;
  Bounds bounds_;
};

}  // namespace vellordin
