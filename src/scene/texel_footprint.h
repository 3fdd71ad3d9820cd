#pragma once

// The four texels a bilinear lookup into a W x H texture blends, shared by the bounce passes
// (which read the previous pass's texture) and the renderer (which draws a texel bake), so both
// read a texture alike. Texel centres follow the layout's rule (texel_layout.h): texel (x, y)
// sits at u = (x + 0.5) / W, v = 1 - (y + 0.5) / H. Indices wrap at the borders, as glTF's
// default repeating sampler does.
#include <cmath>
#include <cstdint>
#include <optional>

namespace vellordin {

// The blend at one point: out = (1 - down) ((1 - across) T[row0][col0] + across T[row0][col1])
//                             +  down      ((1 - across) T[row1][col0] + across T[row1][col1]).
struct TexelFootprint {
  std::uint32_t columns[2] = {0, 0};
  std::uint32_t rows[2] = {0, 0};
  double across = 0.0;  // the weight of columns[1], in [0, 1)
  double down = 0.0;    // the weight of rows[1], in [0, 1)
};

// An index of the infinite tiling, folded into [0, size).
inline std::uint32_t WrapTexelIndex(double index, std::uint32_t size) {
  const double wrapped = index - std::floor(index / size) * size;
  const auto i = static_cast<std::uint32_t>(wrapped);
  // For an index far from the first tile the subtraction can round up to `size` itself, which
  // is the first texel of the next tile: texel 0.
  return i >= size ? 0 : i;
}

// The footprint at texture coordinates (u, v) (v up, as Vertex::texCoord) in a width x height
// texture (both above zero); nothing when the point lies at no finite texel position.
inline std::optional<TexelFootprint> BilinearFootprint(double u, double v, std::uint32_t width,
                                                       std::uint32_t height) {
  const double fx = u * width - 0.5;
  const double fy = (1.0 - v) * height - 0.5;
  if (!std::isfinite(fx) || !std::isfinite(fy)) return std::nullopt;
  const double x0 = std::floor(fx);
  const double y0 = std::floor(fy);
  TexelFootprint footprint;
  footprint.columns[0] = WrapTexelIndex(x0, width);
  footprint.columns[1] = WrapTexelIndex(x0 + 1.0, width);
  footprint.rows[0] = WrapTexelIndex(y0, height);
  footprint.rows[1] = WrapTexelIndex(y0 + 1.0, height);
  footprint.across = fx - x0;
  footprint.down = fy - y0;
  return footprint;
}

}  // namespace vellordin
