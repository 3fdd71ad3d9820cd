/*
 * Rebuilds the previous bounce pass as textures and samples them at a hit. PassTextures scatters
 * the values of each point mesh into a texel grid stored under the index of the surface it covers,
 * then dilates it; SampleTexture blends four texels of one channel from that grid. Both rely on
 * the same layout: texel first, then channel, then coefficient.
 */
#include "engine/texel_lookup.h"

#include <optional>

#include "scene/texel_footprint.h"
#include "scene/texel_layout.h"

namespace vellordin {

std::vector<PassTexture> PassTextures(const Scene& scene, const ProjectionOptions& options,
                                      const PassValues& previous) {
  std::vector<PassTexture> textures;
  for (std::size_t p = 0; p < options.surfacePoints.size() && p < scene.meshes.size(); ++p) {
    const auto& points = options.surfacePoints[p];
    // Skips meshes without surface points, points that carry no texture size, and meshes the
    // previous pass has no values for.
    if (!points || points->width == 0 || p >= previous.size()) continue;
    const std::size_t records = scene.meshes[p]->vertices.size();
    if (records == 0) continue;
    // Sized only once a baked mesh turns up, so an empty result means there is none. Otherwise
    // meshes without a texture keep width 0.
    if (textures.empty()) textures.resize(scene.meshes.size());
    PassTexture& texture = textures[points->surface];
    texture.width = points->width;
    texture.height = points->height;
    texture.uvSet = points->uvSet;
    // The channel count is implied by the sizes: 300 values for 100 records mean 3 per record.
    texture.channels = static_cast<int>(previous[p].size() / records);
    const std::size_t perTexel = std::size_t(texture.channels) * kCoefficientCount;
    const std::size_t count = std::size_t{texture.width} * texture.height;
    texture.values.assign(count * perTexel, 0.0);
    std::vector<std::uint8_t> mask(count, 0);
    for (std::size_t r = 0; r < records && r < points->texels.size(); ++r) {
      const std::uint32_t texel = points->texels[r];
      if (mask[texel] != 0) continue;  // the padding repeats the last point
      mask[texel] = 1;
      for (int c = 0; c < texture.channels; ++c) {
        const TransferCoefficients& from = previous[p][std::size_t(texture.channels) * r + c];
        for (int k = 0; k < kCoefficientCount; ++k)
          texture.values[texel * perTexel + std::size_t(c) * kCoefficientCount + k] = from[k];
      }
    }
    DilateTexels(texture.values, mask, texture.width, texture.height,
                 static_cast<std::uint32_t>(perTexel), points->dilationRings);
  }
  return textures;
}

void SampleTexture(const PassTexture& texture, double u, double v, int channel,
                   TransferCoefficients& out) {
  const std::optional<TexelFootprint> footprint =
      BilinearFootprint(u, v, texture.width, texture.height);
  if (!footprint) {
    out = {};
    return;
  }
  const double a = footprint->across;
  const double b = footprint->down;
  const std::size_t perTexel = std::size_t(texture.channels) * kCoefficientCount;
  // Column i and row j of the footprint. With 16 coefficients, 3 channels and width 4, row 2 and
  // column 3 is texel 11, at 11 * 48 = 528; channel 1 starts at 544.
  const auto at = [&](int i, int j) {
    return texture.values.data() +
           (std::size_t{footprint->rows[j]} * texture.width + footprint->columns[i]) * perTexel +
           std::size_t(channel) * kCoefficientCount;
  };
  const double* t00 = at(0, 0);
  const double* t10 = at(1, 0);
  const double* t01 = at(0, 1);
  const double* t11 = at(1, 1);
  // The four weights sum to 1: a = 0.25 and b = 0.5 give 0.375, 0.125, 0.375 and 0.125 for t00,
  // t10, t01 and t11.
  for (int k = 0; k < kCoefficientCount; ++k)
    out[k] = (1.0 - b) * ((1.0 - a) * t00[k] + a * t10[k]) + b * ((1.0 - a) * t01[k] + a * t11[k]);
}

}  // namespace vellordin
