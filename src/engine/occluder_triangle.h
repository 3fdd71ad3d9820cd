#pragma once

#include "engine/occlusion.h"  // kParallelEpsilon
#include "engine/vector_ops.h"
#include "scene/vec3.h"

namespace vellordin {

// The quantities of the per-triangle occlusion test that depend only on the corners, computed
// once with exactly the operations RayHitsMesh performs, so that the test below gives the same
// bits, and therefore the same decisions, as the straightforward one. Split in two: the plane,
// on which most rays are rejected, and the rest, read only by rays that cross the plane ahead.
struct OccluderPlane {
  Vec3 n;  // e1 x e2, not normalised
  double nDotA = 0.0;
  // The half-width of the parallel band on N.D: kParallelEpsilon for meshes that shadow one
  // another; for self-shadowing (TriangleBand) 0, no band, since an absolute one would change
  // with the scene's scale, or infinity for a sliver, which never blocks.
  double band = kParallelEpsilon;
};

struct OccluderCorner {
  Vec3 a;
  Vec3 e1;  // B - A
  Vec3 e2;  // C - A
  double d11 = 0.0;
  double d22 = 0.0;
  double d12 = 0.0;
  double q = 0.0;  // d11 d22 - d12^2
};

struct OccluderTriangle {
  OccluderPlane plane;
  OccluderCorner corner;
};

OccluderTriangle MakeOccluderTriangle(const Vec3& a, const Vec3& b, const Vec3& c,
                                      TriangleRule rule = TriangleRule::kParallelBand);

// Where a ray crosses a triangle's plane, computed with exactly the operations of RayHitsMesh.
struct TriangleCrossing {
  double t;
  double beta;   // weight of corner B
  double gamma;  // weight of corner C
  bool parallel;
};

inline TriangleCrossing CrossOccluderTriangle(const OccluderPlane& plane,
                                              const OccluderCorner& corner, const Vec3& origin,
                                              const Vec3& direction) {
  const Vec3& n = plane.n;
  const double den = Dot(n, direction);
  const bool parallel = (den > -plane.band) & (den < plane.band);
  const double t = (plane.nDotA - Dot(n, origin)) / den;
  const Vec3 p{origin.x + t * direction.x, origin.y + t * direction.y, origin.z + t * direction.z};
  const Vec3 w = Sub(p, corner.a);
  const double d1w = Dot(corner.e1, w);
  const double d2w = Dot(corner.e2, w);
  return {t, (corner.d22 * d1w - corner.d12 * d2w) / corner.q,
          (corner.d11 * d2w - corner.d12 * d1w) / corner.q, parallel};
}

// The exact decision of RayHitsMesh for one triangle: the half-line from origin (t >= 0, the
// origin itself included), the unnormalised parallel band with strict bounds, inclusive
// barycentric bounds, NaN a miss. The checks run in a cheaper order than the reference path,
// which cannot change a conjunction of the same computed values.
inline bool OccluderTriangleBlocks(const OccluderPlane& plane, const OccluderCorner& corner,
                                   const Vec3& origin, const Vec3& direction) {
  // Computed in full and combined without branches: whether a ray meets a triangle is hard
  // to predict, and a wrong guess costs more than the arithmetic it would skip.
  const TriangleCrossing c = CrossOccluderTriangle(plane, corner, origin, direction);
  return !c.parallel & (c.t >= 0.0) & (c.beta >= 0.0) & (c.gamma >= 0.0) &
         (c.beta + c.gamma <= 1.0);
}

inline bool OccluderTriangleBlocks(const OccluderTriangle& tri, const Vec3& origin,
                                   const Vec3& direction) {
  return OccluderTriangleBlocks(tri.plane, tri.corner, origin, direction);
}

}  // namespace vellordin
