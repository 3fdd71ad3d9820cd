#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/occlusion.h"
#include "scene/mesh.h"
#include "scene/vec3.h"

namespace vellordin {

// The quantities of the per-triangle occlusion test that depend only on the corners, computed
// once with exactly the operations RayHitsMesh performs, so that the test below gives the same
// bits, and therefore the same decisions, as the straightforward one. Split in two: the plane,
// on which most rays are rejected, and the rest, read only by rays that cross the plane ahead.
struct OccluderPlane {
  Vec3 n;  // e1 x e2, not normalised
  double nDotA = 0.0;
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

OccluderTriangle MakeOccluderTriangle(const Vec3& a, const Vec3& b, const Vec3& c);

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
  const double den = (n.x * direction.x + n.y * direction.y) + n.z * direction.z;
  const bool parallel = (den > -kParallelEpsilon) & (den < kParallelEpsilon);
  const double nDotO = (n.x * origin.x + n.y * origin.y) + n.z * origin.z;
  const double t = (plane.nDotA - nDotO) / den;
  const Vec3 p{origin.x + t * direction.x, origin.y + t * direction.y,
               origin.z + t * direction.z};
  const Vec3 w{p.x - corner.a.x, p.y - corner.a.y, p.z - corner.a.z};
  const double d1w = (corner.e1.x * w.x + corner.e1.y * w.y) + corner.e1.z * w.z;
  const double d2w = (corner.e2.x * w.x + corner.e2.y * w.y) + corner.e2.z * w.z;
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

// Two triangles' test quantities side by side, one per lane, so that a ray tests both at once
// with the same operations, lane by lane, as OccluderTriangleBlocks. A lane without a
// triangle holds zeros, whose N.D never leaves the parallel band: it never blocks.
struct alignas(16) OccluderPair {
  double nx[2], ny[2], nz[2], nDotA[2];
  double ax[2], ay[2], az[2];
  double e1x[2], e1y[2], e1z[2];
  double e2x[2], e2y[2], e2z[2];
  double d11[2], d22[2], d12[2], q[2];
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
};

// Bit k set when lane k's triangle blocks the ray; with kCrossing, *crossing receives where the
// ray crossed the planes.
template <bool kCrossing>
inline int OccluderPairTest(const OccluderPair& p, const Vec3& origin, const Vec3& direction,
                            PairCrossing* crossing) {
#if defined(__SSE2__)
  // OccluderTriangleBlocks in two lanes: the same operations in the same order on the same
  // values, and ordered comparisons, under which a NaN fails as it does there.
  const __m128d dx = _mm_set1_pd(direction.x), dy = _mm_set1_pd(direction.y),
                dz = _mm_set1_pd(direction.z);
  const __m128d ox = _mm_set1_pd(origin.x), oy = _mm_set1_pd(origin.y),
                oz = _mm_set1_pd(origin.z);
  const __m128d nx = _mm_load_pd(p.nx), ny = _mm_load_pd(p.ny), nz = _mm_load_pd(p.nz);
  const __m128d den =
      _mm_add_pd(_mm_add_pd(_mm_mul_pd(nx, dx), _mm_mul_pd(ny, dy)), _mm_mul_pd(nz, dz));
  const __m128d parallel = _mm_and_pd(_mm_cmpgt_pd(den, _mm_set1_pd(-kParallelEpsilon)),
                                      _mm_cmplt_pd(den, _mm_set1_pd(kParallelEpsilon)));
  const __m128d nDotO =
      _mm_add_pd(_mm_add_pd(_mm_mul_pd(nx, ox), _mm_mul_pd(ny, oy)), _mm_mul_pd(nz, oz));
  const __m128d t = _mm_div_pd(_mm_sub_pd(_mm_load_pd(p.nDotA), nDotO), den);
  const __m128d wx = _mm_sub_pd(_mm_add_pd(ox, _mm_mul_pd(t, dx)), _mm_load_pd(p.ax));
  const __m128d wy = _mm_sub_pd(_mm_add_pd(oy, _mm_mul_pd(t, dy)), _mm_load_pd(p.ay));
  const __m128d wz = _mm_sub_pd(_mm_add_pd(oz, _mm_mul_pd(t, dz)), _mm_load_pd(p.az));
  const __m128d d1w = _mm_add_pd(_mm_add_pd(_mm_mul_pd(_mm_load_pd(p.e1x), wx),
                                            _mm_mul_pd(_mm_load_pd(p.e1y), wy)),
                                 _mm_mul_pd(_mm_load_pd(p.e1z), wz));
  const __m128d d2w = _mm_add_pd(_mm_add_pd(_mm_mul_pd(_mm_load_pd(p.e2x), wx),
                                            _mm_mul_pd(_mm_load_pd(p.e2y), wy)),
                                 _mm_mul_pd(_mm_load_pd(p.e2z), wz));
  const __m128d d11 = _mm_load_pd(p.d11), d22 = _mm_load_pd(p.d22), d12 = _mm_load_pd(p.d12);
  const __m128d q = _mm_load_pd(p.q);
  const __m128d scaledBeta = _mm_sub_pd(_mm_mul_pd(d22, d1w), _mm_mul_pd(d12, d2w));
  const __m128d scaledGamma = _mm_sub_pd(_mm_mul_pd(d11, d2w), _mm_mul_pd(d12, d1w));
  const __m128d beta = _mm_div_pd(scaledBeta, q);
  const __m128d gamma = _mm_div_pd(scaledGamma, q);
  const __m128d zero = _mm_setzero_pd();
  const __m128d ahead = _mm_andnot_pd(parallel, _mm_cmpge_pd(t, zero));
  const __m128d inside =
      _mm_and_pd(_mm_and_pd(ahead, _mm_cmpge_pd(beta, zero)),
                 _mm_and_pd(_mm_cmpge_pd(gamma, zero),
                            _mm_cmple_pd(_mm_add_pd(beta, gamma), _mm_set1_pd(1.0))));
  if constexpr (kCrossing) {
    _mm_store_pd(crossing->scaledBeta, scaledBeta);
    _mm_store_pd(crossing->scaledGamma, scaledGamma);
    crossing->ahead = _mm_movemask_pd(ahead);
  }
  return _mm_movemask_pd(inside);
#else
  int hits = 0;
  if constexpr (kCrossing) crossing->ahead = 0;
  for (int lane = 0; lane < 2; ++lane) {
    const OccluderTriangle tri = p.Get(lane);
    const TriangleCrossing c = CrossOccluderTriangle(tri.plane, tri.corner, origin, direction);
    const bool ahead = !c.parallel & (c.t >= 0.0);
    hits |= (ahead & (c.beta >= 0.0) & (c.gamma >= 0.0) & (c.beta + c.gamma <= 1.0)) << lane;
    if constexpr (kCrossing) {
      crossing->scaledBeta[lane] = c.beta * tri.corner.q;
      crossing->scaledGamma[lane] = c.gamma * tri.corner.q;
      crossing->ahead |= ahead << lane;
    }
  }
  return hits;
#endif
}

inline int OccluderPairBlocks(const OccluderPair& p, const Vec3& origin, const Vec3& direction) {
  return OccluderPairTest<false>(p, origin, direction, nullptr);
}

// A ray direction with what the box test needs, computed once per sample and shared by every
// origin that casts along it.
struct OccluderDirection {
  Vec3 d;
  double inverse[3] = {0.0, 0.0, 0.0};
  std::uint8_t negative[3] = {0, 0, 0};
  // No component beyond what the hierarchy's pruning was sized for (and no NaN).
  bool bounded = false;
};

OccluderDirection MakeOccluderDirection(const Vec3& direction);

// 128 bytes: the boxes of up to four children in floats, side by side so that one ray tests
// all of them at once, and what each child is. The boxes are the builder's (rounded outwards)
// grown by a pad that covers testing them in single precision; see PadFor in bvh.cpp.
struct alignas(64) BvhNode {
  float lower[3][4];  // [axis][child]
  float upper[3][4];
  std::uint32_t child[4];  // an inner node's index, or kLeafFlag | a leaf's index
  std::uint32_t count;     // children in use, 2 to 4; the other lanes hold empty boxes
  std::uint32_t unused[3];
};
static_assert(sizeof(BvhNode) == 128);

// A run of triangle slots, and where its box is stored: the node holding it and the lane.
struct BvhLeaf {
  std::uint32_t first;
  std::uint32_t count;
  std::uint32_t parent;  // node index * 4 + lane, or kNoParent for a leaf at the root
};

// A bounding volume hierarchy (built binary by the surface-area heuristic, then collapsed to
// four children per node) over the triangles of one mesh, answering "does the half-line hit
// any triangle" with the exact per-triangle test, two triangles at a time.
//
// Pruning is conservative: every triangle's box is enlarged by a bound on how far outside the
// triangle the exact floating-point test can still accept a point (rounding of the crossing,
// of the plane distance and of the barycentric coordinates, which grows with how thin the
// triangle is), node boxes are padded for being tested in single precision, and the slab tests
// widen their intervals by their own rounding bounds. A triangle that is too thin for such a
// bound, or has non-finite corners, is tested for every ray (as is every triangle of a mesh
// too large or too small for single precision); one whose N.D can never leave the parallel
// band is left out. So the answer equals RayHitsMesh's for every ray; rays with origin
// coordinates beyond originBound, or direction components beyond 2, are answered by testing
// every triangle.
class OccluderBvh {
 public:
  static constexpr std::uint32_t kNoTriangle = 0xFFFFFFFFu;
  // A child reference with this bit set names a leaf; a parent of kNoParent, the root.
  static constexpr std::uint32_t kLeafFlag = 0x80000000u;
  static constexpr std::uint32_t kNoParent = 0xFFFFFFFFu;

  OccluderBvh() = default;
  OccluderBvh(const Mesh& mesh, double originBound);

  // Any hit. On a hit, *blocker (when given) receives the triangle's slot for TriangleBlocks.
  bool Occluded(const Vec3& origin, const OccluderDirection& direction,
                std::uint32_t* blocker = nullptr) const;
  // The same answer as Occluded, searching outwards from the leaf that holds the given slot
  // (a remembered blocker), so that a hit near it is found after a few boxes.
  bool OccludedFrom(std::uint32_t slot, const Vec3& origin, const OccluderDirection& direction,
                    std::uint32_t* blocker) const;
  // The exact test of one triangle by slot: a cheap first guess before a traversal.
  bool TriangleBlocks(std::uint32_t slot, const Vec3& origin, const Vec3& direction) const {
    return OccluderTriangleBlocks(pairs_[slot / 2].Get(slot % 2), origin, direction);
  }
  // The same for the slot and the one sharing its pair (for the price of one): on a hit,
  // *blocker receives the slot that blocks.
  bool PairBlocks(std::uint32_t slot, const Vec3& origin, const Vec3& direction,
                  std::uint32_t* blocker) const {
    const int hits = OccluderPairBlocks(pairs_[slot / 2], origin, direction);
    if (hits == 0) return false;
    *blocker = (slot & ~1u) | ((hits & 1) ^ 1);
    return true;
  }

  // PairBlocks, and when the pair misses, *next receives the triangle to try after it: the
  // edge neighbour beyond whose shared edge the ray crossed the planes, the way a blocker
  // moves from one origin to the next (kNoTriangle when there is none).
  bool PairBlocksOrNext(std::uint32_t slot, const Vec3& origin, const Vec3& direction,
                        std::uint32_t* blocker, std::uint32_t* next) const {
    PairCrossing crossing;
    const int hits = OccluderPairTest<true>(pairs_[slot / 2], origin, direction, &crossing);
    if (hits != 0) {
      *blocker = (slot & ~1u) | ((hits & 1) ^ 1);
      return true;
    }
    *next = NextAfterMiss(slot, crossing);
    return false;
  }

  // A sphere around the root box (margins included) for culling whole meshes per origin:
  // for an origin that AcceptsOrigin, a ray can only be found blocked if the exact half-line
  // from it meets this sphere. False when there is nothing to offer (no tree, or triangles
  // that are tested for every ray).
  bool BoundingSphere(Vec3* centre, double* radius) const;
  bool AcceptsOrigin(const Vec3& origin) const;

  std::size_t TriangleCount() const { return triangleCount_; }
  std::size_t NodeCount() const { return nodes_.size(); }
  std::size_t UnprunedCount() const { return unprunedEnd_ - unprunedBegin_; }
  std::size_t MemoryBytes() const;

 private:
  // Any hit under the child reference ref, whose box the ray is known to meet.
  bool Search(std::uint32_t ref, const Vec3& origin, const OccluderDirection& direction,
              std::uint32_t* blocker) const;
  bool RootBoxHit(const Vec3& origin, const OccluderDirection& direction) const;
  // Any hit among the slots [begin, end), both even.
  bool TestSlots(std::uint32_t begin, std::uint32_t end, const Vec3& origin,
                 const Vec3& direction, std::uint32_t* blocker) const;
  bool TestUnpruned(const Vec3& origin, const Vec3& direction, std::uint32_t* blocker) const;
  bool TestEveryTriangle(const Vec3& origin, const Vec3& direction,
                         std::uint32_t* blocker) const;
  void LinkNeighbours(const Mesh& mesh, const std::vector<std::uint32_t>& triangleOf);
  // The slot across the edge beyond which a pair that missed was crossed, or kNoTriangle.
  std::uint32_t NextAfterMiss(std::uint32_t slot, const PairCrossing& crossing) const;

  std::vector<BvhNode> nodes_;
  std::vector<BvhLeaf> leaves_;
  std::uint32_t root_ = 0;  // child reference of the root; meaningless without leaves
  float rootLower_[3] = {0.0f, 0.0f, 0.0f};
  float rootUpper_[3] = {0.0f, 0.0f, 0.0f};
  // Triangles by slot, two to a pair: leaf by leaf, then the ones tested for every ray
  // [unprunedBegin_, unprunedEnd_), then the ones too small ever to leave the parallel band
  // (tested only on the slow road). Each run starts on a new pair; the lanes left over are
  // empty.
  std::vector<OccluderPair> pairs_;
  std::size_t triangleCount_ = 0;
  std::uint32_t unprunedBegin_ = 0;
  std::uint32_t unprunedEnd_ = 0;
  std::vector<std::uint32_t> parent_;  // per node: its parent * 4 + lane (the root: kNoParent)
  double originBound_ = 0.0;
};

}  // namespace vellordin
