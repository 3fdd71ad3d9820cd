#pragma once

#include <array>
#include <cstdint>

namespace vellordin {

// Linear RGB, each channel in [0, 1] for a reflectance.
using Rgb = std::array<double, 3>;

// The colour a mesh's surface reflects, point by point, as its materials give it (base colour
// factor, texture and vertex colour). The readers attach one to a mesh when asked to read
// materials; the bounce passes ask it at every hit, so At must be cheap and thread-safe.
class SurfaceAlbedo {
 public:
  virtual ~SurfaceAlbedo() = default;
  // The albedo at the point of triangle `triangle` (records 3t, 3t + 1, 3t + 2) with weights
  // (1 - beta - gamma, beta, gamma) on its corners.
  virtual Rgb At(std::uint32_t triangle, double beta, double gamma) const = 0;
  // True when every point reflects the same value in all three channels (a bake from such
  // surfaces alone needs one channel).
  virtual bool Grey() const = 0;
};

}  // namespace vellordin
