#include "engine/texel_lookup.h"

#include <cmath>

#include "scene/texel_layout.h"

namespace vellordin {

std::vector<PassTexture> PassTextures(const Scene& scene, const ProjectionOptions& options,
                                      const PassValues& previous) {
  std::vector<PassTexture> textures;
  for (std::size_t p = 0; p < options.surfacePoints.size() && p < scene.meshes.size(); ++p) {
    const auto& points = options.surfacePoints[p];
    if (!points || points->width == 0 || p >= previous.size()) continue;
    const std::size_t records = scene.meshes[p]->vertices.size();
    if (records == 0) continue;
    if (textures.empty()) textures.resize(scene.meshes.size());
    PassTexture& texture = textures[points->surface];
    texture.width = points->width;
    texture.height = points->height;
    texture.uvSet = points->uvSet;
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

namespace {

std::uint32_t WrapIndex(double index, std::uint32_t size) {
  const double wrapped = index - std::floor(index / size) * size;
  const auto i = static_cast<std::uint32_t>(wrapped);
  return i >= size ? 0 : i;  // a wrapped value that rounded up to the size
}

}  // namespace

void SampleTexture(const PassTexture& texture, double u, double v, int channel,
                   TransferCoefficients& out) {
  // Texel centres lie at ((x + 0.5) / W, 1 - (y + 0.5) / H).
  const double fx = u * texture.width - 0.5;
  const double fy = (1.0 - v) * texture.height - 0.5;
  const double x0 = std::floor(fx);
  const double y0 = std::floor(fy);
  const double a = fx - x0;
  const double b = fy - y0;
  const std::uint32_t xs[2] = {WrapIndex(x0, texture.width), WrapIndex(x0 + 1.0, texture.width)};
  const std::uint32_t ys[2] = {WrapIndex(y0, texture.height), WrapIndex(y0 + 1.0, texture.height)};
  const std::size_t perTexel = std::size_t(texture.channels) * kCoefficientCount;
  const auto at = [&](int i, int j) {
    return texture.values.data() + (std::size_t{ys[j]} * texture.width + xs[i]) * perTexel +
           std::size_t(channel) * kCoefficientCount;
  };
  const double* t00 = at(0, 0);
  const double* t10 = at(1, 0);
  const double* t01 = at(0, 1);
  const double* t11 = at(1, 1);
  for (int k = 0; k < kCoefficientCount; ++k)
    out[k] = (1.0 - b) * ((1.0 - a) * t00[k] + a * t10[k]) + b * ((1.0 - a) * t01[k] + a * t11[k]);
}

}  // namespace vellordin
