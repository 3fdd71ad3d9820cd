/*
 * Derives a triangle's plane and edge products once from its corners, for the per-ray crossing
 * test to reuse.
 */
#include "engine/occluder_triangle.h"

namespace vellordin {

OccluderTriangle MakeOccluderTriangle(const Vec3& a, const Vec3& b, const Vec3& c,
                                      TriangleRule rule) {
  OccluderTriangle tri;
  tri.plane.band = TriangleBand(rule, Sub(b, a), Sub(c, a));
  OccluderCorner& k = tri.corner;
  k.a = a;
  k.e1 = Sub(b, a);
  k.e2 = Sub(c, a);
  const Vec3& e1 = k.e1;
  const Vec3& e2 = k.e2;
  tri.plane.n = Cross(e1, e2);
  tri.plane.nDotA = Dot(tri.plane.n, a);
  k.d11 = Dot(e1, e1);
  k.d22 = Dot(e2, e2);
  k.d12 = Dot(e1, e2);
  // Squared length of n up to rounding: edges (2,0,0) and (1,3,0) give 4 * 10 - 2 * 2 = 36.
  k.q = k.d11 * k.d22 - k.d12 * k.d12;
  return tri;
}

}  // namespace vellordin
