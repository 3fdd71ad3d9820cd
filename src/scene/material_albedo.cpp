/*
 * Computes the base colour at a point of a triangle from its material's factor, its texture and
 * its vertex colours. The constructor takes over the arrays and works out once whether the surface
 * is grey, and At then only reads them. Texture coordinates and colours are stored per record, so
 * triangle t owns entries 3t to 3t + 2. Array sizes and material indices are the caller's to get
 * right, as At does not check them.
 */
#include "scene/material_albedo.h"

#include <cassert>

namespace vellordin {
namespace {

bool IsGrey(double r, double g, double b) { return r == g && r == b; }

}  // namespace

MaterialAlbedo::MaterialAlbedo(std::vector<SurfaceMaterial> materials,
                               std::vector<std::uint32_t> triangleMaterials,
                               std::vector<TextureCoord> texCoords,
                               std::vector<VertexColour> colours)
    : materials_(std::move(materials)),
      triangleMaterials_(std::move(triangleMaterials)),
      texCoords_(std::move(texCoords)),
      colours_(std::move(colours)) {
  // The parameters have been moved from, so the body reads the members.
  assert(!materials_.empty());
  // Only the materials some triangle uses decide whether the surface is grey.
  std::vector<bool> used(materials_.size(), false);
  if (triangleMaterials_.empty()) used[0] = true;
  for (const std::uint32_t m : triangleMaterials_) used[m] = true;
  for (std::size_t m = 0; m < materials_.size(); ++m) {
    if (!used[m]) continue;
    const SurfaceMaterial& material = materials_[m];
    assert(material.texture == nullptr || !texCoords_.empty());
    // A grey factor is not enough, since a coloured texture would still tint the result; both must
    // be grey.
    if (!IsGrey(material.factor[0], material.factor[1], material.factor[2]) ||
        (material.texture != nullptr && !material.texture->grey())) {
      grey_ = false;
    }
  }
  for (const VertexColour& c : colours_) {
    if (!IsGrey(c[0], c[1], c[2])) grey_ = false;
  }
}

Rgb MaterialAlbedo::At(std::uint32_t triangle, double beta, double gamma) const {
  const SurfaceMaterial& material =
      materials_[triangleMaterials_.empty() ? 0 : triangleMaterials_[triangle]];
  // The weights belong to the corners in order: beta 0.25 and gamma 0.25 leave 0.5 for the first.
  const double alpha = 1.0 - beta - gamma;
  // Widened before multiplying, so that a large triangle index does not wrap at 32 bits.
  const std::size_t r = std::size_t{3} * triangle;
  Rgb albedo = material.factor;
  if (material.texture != nullptr) {
    const TextureCoord* uv = &texCoords_[r];
    const double s = alpha * uv[0][0] + beta * uv[1][0] + gamma * uv[2][0];
    const double t = alpha * uv[0][1] + beta * uv[1][1] + gamma * uv[2][1];
    const Rgb texel = material.texture->Bilinear(s * material.scale[0] + material.offset[0],
                                                 t * material.scale[1] + material.offset[1],
                                                 material.wrapS, material.wrapT);
    for (std::size_t c = 0; c < 3; ++c) albedo[c] *= texel[c];
  }
  if (!colours_.empty()) {
    const VertexColour* colour = &colours_[r];
    for (std::size_t c = 0; c < 3; ++c) {
      albedo[c] *= alpha * colour[0][c] + beta * colour[1][c] + gamma * colour[2][c];
    }
  }
  return albedo;
}

std::size_t MaterialAlbedo::bytes() const {
  return materials_.size() * sizeof(SurfaceMaterial) +
         triangleMaterials_.size() * sizeof(std::uint32_t) +
         texCoords_.size() * sizeof(TextureCoord) + colours_.size() * sizeof(VertexColour);
}

}  // namespace vellordin
