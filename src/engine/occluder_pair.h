#pragma once

// Two triangles tested at once: the layout the hierarchy stores its triangles in, and the test
// that the traversal and the occlusion query's guesses run. Only the hierarchy and the query
// include this.
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/occluder_triangle.h"

namespace vellordin {

// Two triangles' test quantities side by side, one per lane, so that a ray tests both at once
// with the same operations, lane by lane, as OccluderTriangleBlocks. A lane without a
// triangle holds zeros, whose N.D never leaves the parallel band: it never blocks.
struct alignas(16) OccluderPair {
  double nx[2], ny[2], nz[2], nDotA[2];
  double ax[2], ay[2], az[2];
  double e1x[2], e1y[2], e1z[2];
  double e2x[2], e2y[2], e2z[2];
  double d11[2], d22[2], d12[2], q[2];
  double band[2];  // the parallel band's half-width (OccluderPlane::band)
  // Where to go from here, kept beside the data the first test loads: per lane, the slots
  // sharing its edges AB, BC and CA; the leaf holding the pair and where that leaf's box is
  // stored (node * 4 + lane). kNoTriangle where there is none, or outside the tree.
  std::uint32_t across[2][3];
  std::uint32_t leaf;
  std::uint32_t leafParent;

  void Set(int lane, const OccluderTriangle& tri);
  OccluderTriangle Get(int lane) const;
};

// Where a ray crossed the planes of a pair's triangles, for walking from a triangle that missed
// towards one that blocks: per lane, the barycentric coordinates of the crossing, meaningful
// when the lane's bit in `ahead` is set (crossing at or in front of the origin, N.D outside the
// parallel band).
struct PairCrossing {
  // q times the coordinates (q > 0 for every triangle in the tree), available a division
  // sooner than the coordinates themselves.
  alignas(16) double scaledBeta[2];
  alignas(16) double scaledGamma[2];
  int ahead = 0;
  // The crossing itself, for the closest-hit search: the same bits as CrossOccluderTriangle's.
  alignas(16) double t[2];
  alignas(16) double beta[2];
  alignas(16) double gamma[2];
};

// Bit k set when lane k's triangle blocks the ray; with kCrossing, *crossing receives where the
// ray crossed the planes. With kNearer, only lanes crossed at a distance up to `limit` count, and
// when no lane crosses its plane ahead and that near, the test stops there and *crossing is
// left as it was: a search that has no use for such a crossing (the closest-hit search for one
// beyond its best, any search, with an infinite limit, for one behind the origin) then saves
// the division of the barycentric coordinates, whose bits no answer needs.
template <bool kCrossing, bool kNearer = false>
inline int OccluderPairTest(const OccluderPair& p, const Vec3& origin, const Vec3& direction,
                            PairCrossing* crossing, double limit = 0.0) {
#if defined(__SSE2__)
  // OccluderTriangleBlocks in two lanes: the same operations in the same order on the same
  // values, and ordered comparisons, under which a NaN fails as it does there.
  const __m128d dx = _mm_set1_pd(direction.x), dy = _mm_set1_pd(direction.y),
                dz = _mm_set1_pd(direction.z);
  const __m128d ox = _mm_set1_pd(origin.x), oy = _mm_set1_pd(origin.y), oz = _mm_set1_pd(origin.z);
  const __m128d nx = _mm_load_pd(p.nx), ny = _mm_load_pd(p.ny), nz = _mm_load_pd(p.nz);
  const __m128d den =
      _mm_add_pd(_mm_add_pd(_mm_mul_pd(nx, dx), _mm_mul_pd(ny, dy)), _mm_mul_pd(nz, dz));
  const __m128d band = _mm_load_pd(p.band);
  const __m128d parallel =
      _mm_and_pd(_mm_cmpgt_pd(den, _mm_xor_pd(band, _mm_set1_pd(-0.0))), _mm_cmplt_pd(den, band));
  const __m128d nDotO =
      _mm_add_pd(_mm_add_pd(_mm_mul_pd(nx, ox), _mm_mul_pd(ny, oy)), _mm_mul_pd(nz, oz));
  const __m128d t = _mm_div_pd(_mm_sub_pd(_mm_load_pd(p.nDotA), nDotO), den);
  const __m128d zero = _mm_setzero_pd();
  __m128d ahead = _mm_andnot_pd(parallel, _mm_cmpge_pd(t, zero));
  if constexpr (kNearer) {
    ahead = _mm_and_pd(ahead, _mm_cmple_pd(t, _mm_set1_pd(limit)));
    if (_mm_movemask_pd(ahead) == 0) return 0;
  }
  const __m128d wx = _mm_sub_pd(_mm_add_pd(ox, _mm_mul_pd(t, dx)), _mm_load_pd(p.ax));
  const __m128d wy = _mm_sub_pd(_mm_add_pd(oy, _mm_mul_pd(t, dy)), _mm_load_pd(p.ay));
  const __m128d wz = _mm_sub_pd(_mm_add_pd(oz, _mm_mul_pd(t, dz)), _mm_load_pd(p.az));
  const __m128d d1w =
      _mm_add_pd(_mm_add_pd(_mm_mul_pd(_mm_load_pd(p.e1x), wx), _mm_mul_pd(_mm_load_pd(p.e1y), wy)),
                 _mm_mul_pd(_mm_load_pd(p.e1z), wz));
  const __m128d d2w =
      _mm_add_pd(_mm_add_pd(_mm_mul_pd(_mm_load_pd(p.e2x), wx), _mm_mul_pd(_mm_load_pd(p.e2y), wy)),
                 _mm_mul_pd(_mm_load_pd(p.e2z), wz));
  const __m128d d11 = _mm_load_pd(p.d11), d22 = _mm_load_pd(p.d22), d12 = _mm_load_pd(p.d12);
  const __m128d q = _mm_load_pd(p.q);
  const __m128d scaledBeta = _mm_sub_pd(_mm_mul_pd(d22, d1w), _mm_mul_pd(d12, d2w));
  const __m128d scaledGamma = _mm_sub_pd(_mm_mul_pd(d11, d2w), _mm_mul_pd(d12, d1w));
  const __m128d beta = _mm_div_pd(scaledBeta, q);
  const __m128d gamma = _mm_div_pd(scaledGamma, q);
  const __m128d inside =
      _mm_and_pd(_mm_and_pd(ahead, _mm_cmpge_pd(beta, zero)),
                 _mm_and_pd(_mm_cmpge_pd(gamma, zero),
                            _mm_cmple_pd(_mm_add_pd(beta, gamma), _mm_set1_pd(1.0))));
  if constexpr (kCrossing) {
    _mm_store_pd(crossing->scaledBeta, scaledBeta);
    _mm_store_pd(crossing->scaledGamma, scaledGamma);
    crossing->ahead = _mm_movemask_pd(ahead);
    _mm_store_pd(crossing->t, t);
    _mm_store_pd(crossing->beta, beta);
    _mm_store_pd(crossing->gamma, gamma);
  }
  return _mm_movemask_pd(inside);
#else
  int hits = 0;
  if constexpr (kCrossing) crossing->ahead = 0;
  for (int lane = 0; lane < 2; ++lane) {
    const OccluderTriangle tri = p.Get(lane);
    const TriangleCrossing c = CrossOccluderTriangle(tri.plane, tri.corner, origin, direction);
    bool ahead = !c.parallel & (c.t >= 0.0);
    if constexpr (kNearer) ahead = ahead & (c.t <= limit);
    hits |= (ahead & (c.beta >= 0.0) & (c.gamma >= 0.0) & (c.beta + c.gamma <= 1.0)) << lane;
    if constexpr (kCrossing) {
      crossing->scaledBeta[lane] = c.beta * tri.corner.q;
      crossing->scaledGamma[lane] = c.gamma * tri.corner.q;
      crossing->ahead |= ahead << lane;
      crossing->t[lane] = c.t;
      crossing->beta[lane] = c.beta;
      crossing->gamma[lane] = c.gamma;
    }
  }
  return hits;
#endif
}

inline int OccluderPairBlocks(const OccluderPair& p, const Vec3& origin, const Vec3& direction) {
  return OccluderPairTest<false>(p, origin, direction, nullptr);
}

}  // namespace vellordin
