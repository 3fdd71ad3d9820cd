/*
 * Moves triangles between their single form and one lane of a pair, copying the stored quantities
 * without recomputing them.
 */
#include "engine/occluder_pair.h"

namespace vellordin {

// The lane must be 0 or 1. The other lane, across, leaf and leafParent keep their values.
void OccluderPair::Set(int lane, const OccluderTriangle& tri) {
  const OccluderPlane& p = tri.plane;
  const OccluderCorner& c = tri.corner;
  nx[lane] = p.n.x, ny[lane] = p.n.y, nz[lane] = p.n.z, nDotA[lane] = p.nDotA;
  band[lane] = p.band;
  ax[lane] = c.a.x, ay[lane] = c.a.y, az[lane] = c.a.z;
  e1x[lane] = c.e1.x, e1y[lane] = c.e1.y, e1z[lane] = c.e1.z;
  e2x[lane] = c.e2.x, e2y[lane] = c.e2.y, e2z[lane] = c.e2.z;
  d11[lane] = c.d11, d22[lane] = c.d22, d12[lane] = c.d12, q[lane] = c.q;
}

// OccluderPairTest without SSE2 tests what this returns, so a quantity added to Set is needed here
// too.
OccluderTriangle OccluderPair::Get(int lane) const {
  OccluderTriangle tri;
  tri.plane.n = {nx[lane], ny[lane], nz[lane]};
  tri.plane.nDotA = nDotA[lane];
  tri.plane.band = band[lane];
  tri.corner.a = {ax[lane], ay[lane], az[lane]};
  tri.corner.e1 = {e1x[lane], e1y[lane], e1z[lane]};
  tri.corner.e2 = {e2x[lane], e2y[lane], e2z[lane]};
  tri.corner.d11 = d11[lane];
  tri.corner.d22 = d22[lane];
  tri.corner.d12 = d12[lane];
  tri.corner.q = q[lane];
  return tri;
}

}  // namespace vellordin
