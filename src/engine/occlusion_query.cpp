#include "engine/occlusion_query.h"

#include <cmath>

namespace vellordin {

namespace {

// How far below the exact cosine of a mesh's cone a ray may still count as inside it.
constexpr double kConeSlack = 1e-9;

}  // namespace

// The cone is used only when the origin is well outside the sphere, so that its angle is
// computed accurately, and it is widened far beyond the roundings involved.
void OcclusionQuery::SetOrigin(const Vec3& origin) {
  recordBlocker_ = kNoBlocker;
  if (scene_ != nullptr) return;
  for (std::uint32_t mesh : *occluders_) {
    Cone& cone = cones_[mesh];
    cone.active = false;
    Vec3 centre;
    double radius = 0.0;
    if (!bvhs_[mesh].BoundingSphere(&centre, &radius) || !bvhs_[mesh].AcceptsOrigin(origin))
      continue;
    const Vec3 v{centre.x - origin.x, centre.y - origin.y, centre.z - origin.z};
    const double distance2 = v.x * v.x + v.y * v.y + v.z * v.z;
    const double ratio = (radius * radius) / distance2;
    if (!(ratio <= 0.98) || !std::isfinite(distance2)) continue;
    const double distance = std::sqrt(distance2);
    cone = {{v.x / distance, v.y / distance, v.z / distance},
            std::sqrt(1.0 - ratio) - kConeSlack,
            true};
  }
}

}  // namespace vellordin
