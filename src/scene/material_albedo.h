#pragma once

// The SurfaceAlbedo that the readers build from a mesh's materials: per triangle a material
// (base colour factor times base colour texture), times the vertex colour interpolated over the
// triangle. Everything a hit needs is copied in at load, so it holds no pointer into the mesh.
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "scene/surface_albedo.h"
#include "scene/texture.h"

namespace vellordin {

struct SurfaceMaterial {
  Rgb factor{1.0, 1.0, 1.0};
  std::shared_ptr<const Texture> texture;  // null: white
  TextureWrap wrapS = TextureWrap::kRepeat;
  TextureWrap wrapT = TextureWrap::kRepeat;
  // The texture is sampled at (s, t) * scale + offset (OBJ's map_Kd -s and -o).
  std::array<double, 2> scale{1.0, 1.0};
  std::array<double, 2> offset{0.0, 0.0};
};

// Per-record texture coordinates in the texture's own axes: s left to right, t from the image's
// top row down (glTF's u and v; an OBJ file's (u, 1 - v)).
using TextureCoord = std::array<float, 2>;
using VertexColour = std::array<float, 3>;

class MaterialAlbedo final : public SurfaceAlbedo {
 public:
  // materials: at least one. triangleMaterials: the material of each triangle, or empty when
  // all use materials[0]. texCoords: one per record, or empty when no material has a texture.
  // colours: one per record (linear), or empty when the surface has none.
  MaterialAlbedo(std::vector<SurfaceMaterial> materials,
                 std::vector<std::uint32_t> triangleMaterials, std::vector<TextureCoord> texCoords,
                 std::vector<VertexColour> colours);

  Rgb At(std::uint32_t triangle, double beta, double gamma) const override;
  bool Grey() const override { return grey_; }

  // What the albedo holds beside its textures, in bytes (textures may be shared).
  std::size_t bytes() const;

 private:
  std::vector<SurfaceMaterial> materials_;
  std::vector<std::uint32_t> triangleMaterials_;
  std::vector<TextureCoord> texCoords_;
  std::vector<VertexColour> colours_;
  bool grey_ = true;
};

}  // namespace vellordin
