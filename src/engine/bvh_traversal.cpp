// Answering queries: the slab tests of boxes (in double for the root, in float four at a
// time for the nodes), the search, the search outwards from a remembered leaf, and the step
// across an edge from a remembered triangle that missed.
#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>
#include <limits>

#include "engine/bvh.h"
#include "engine/bvh_error_bounds.h"
#include "engine/bvh_nodes.h"
#include "engine/bvh_quad_test.h"
#include "engine/occluder_pair.h"

namespace vellordin {

namespace {

using namespace bvh_bounds;
using namespace bvh_layout;

// How far beyond an edge (in barycentric units) a crossing may lie for the walk from a
// remembered triangle that missed to go on across that edge.
constexpr double kMaxWalkExcess = 2.0;

// Conservative slab test of the half-line t >= 0 against a box.
inline bool BoxHit(const float (&lowerBox)[3], const float (&upperBox)[3], const Vec3& origin,
                   const OccluderDirection& ray) {
  const double o[3] = {origin.x, origin.y, origin.z};
  double tNear = 0.0;
  double tFar = std::numeric_limits<double>::infinity();
  for (int i = 0; i < 3; ++i) {
    const double lower = lowerBox[i];
    const double upper = upperBox[i];
    const double nearBound = ray.negative[i] ? upper : lower;
    const double farBound = ray.negative[i] ? lower : upper;
    const double t0 = (nearBound - o[i]) * ray.inverse[i];
    const double t1 = (farBound - o[i]) * ray.inverse[i];
    // A NaN (origin on the bound, direction along it) restricts nothing.
    tNear = t0 > tNear ? t0 : tNear;
    tFar = t1 < tFar ? t1 : tFar;
  }
  return tNear <= tFar * kSlabWidening;
}

}  // namespace

OccluderDirection MakeOccluderDirection(const Vec3& direction) {
  OccluderDirection ray;
  ray.d = direction;
  const double d[3] = {direction.x, direction.y, direction.z};
  for (int i = 0; i < 3; ++i) {
    ray.inverse[i] = 1.0 / d[i];
    ray.negative[i] = std::signbit(d[i]) ? 1 : 0;
  }
  ray.bounded = MaxAbs(direction) <= kMaxDirectionComponent;
  return ray;
}

std::uint32_t OccluderBvh::NextAfterMiss(std::uint32_t slot, const PairCrossing& crossing) const {
  std::uint32_t from = slot;
  // At most twice: when the way out of the first triangle leads into the other half of its
  // pair, which missed too, go on from where the ray crossed that one's plane.
  for (int step = 0; step < 2; ++step) {
    const std::uint32_t lane = from & 1;
    if (!((crossing.ahead >> lane) & 1)) return kNoTriangle;
    const double beta = crossing.scaledBeta[lane];
    const double gamma = crossing.scaledGamma[lane];
    const double q = pairs_[from / 2].q[lane];
    // The edge the crossing lies farthest beyond: AB (gamma < 0), BC (beta + gamma > 1) or CA.
    std::uint32_t edge = 0;
    double beyond = -gamma;
    if (beta + gamma - q > beyond) edge = 1, beyond = beta + gamma - q;
    if (-beta > beyond) edge = 2, beyond = -beta;
    // Farther out than a neighbour or so of this size can reach: leave it to the search.
    if (beyond > kMaxWalkExcess * q) return kNoTriangle;
    const std::uint32_t across = pairs_[from / 2].across[from % 2][edge];
    if (across == kNoTriangle || across / 2 != slot / 2) return across;
    from = across;
  }
  return kNoTriangle;
}

bool OccluderBvh::TestSlots(std::uint32_t begin, std::uint32_t end, const Vec3& origin,
                            const Vec3& direction, std::uint32_t* blocker) const {
  for (std::uint32_t pair = begin / 2; pair < end / 2; ++pair) {
    // Most pairs a search reaches lie behind the origin or along the ray: their coordinates
    // are not worth computing.
    const int hits = OccluderPairTest<false, true>(pairs_[pair], origin, direction, nullptr,
                                                   std::numeric_limits<double>::infinity());
    if (hits != 0) {
      if (blocker) *blocker = 2 * pair + ((hits & 1) ^ 1);
      return true;
    }
  }
  return false;
}

bool OccluderBvh::TestEveryTriangle(const Vec3& origin, const Vec3& direction,
                                    std::uint32_t* blocker) const {
  return TestSlots(0, static_cast<std::uint32_t>(2 * pairs_.size()), origin, direction, blocker);
}

bool OccluderBvh::RootBoxHit(const Vec3& origin, const OccluderDirection& direction) const {
  return !leaves_.empty() && BoxHit(rootLower_, rootUpper_, origin, direction);
}

bool OccluderBvh::Occluded(const Vec3& origin, const OccluderDirection& direction,
                           std::uint32_t* blocker) const {
  // The boxes' margins were sized for origins within originBound, and the dropped triangles
  // for directions within kMaxDirectionComponent; anything else (NaN included) takes the slow,
  // exact road.
  if (!(MaxAbs(origin) <= originBound_) || !direction.bounded)
    return TestEveryTriangle(origin, direction.d, blocker);
  if (RootBoxHit(origin, direction) && Search(root_, origin, direction, blocker)) return true;
  return TestUnpruned(origin, direction.d, blocker);
}

bool OccluderBvh::OccludedFrom(std::uint32_t slot, const Vec3& origin,
                               const OccluderDirection& direction, std::uint32_t* blocker) const {
  if (slot / 2 >= pairs_.size() || pairs_[slot / 2].leaf == kNoTriangle ||
      !(MaxAbs(origin) <= originBound_) || !direction.bounded)
    return Occluded(origin, direction, blocker);
  if (!RootBoxHit(origin, direction)) return TestUnpruned(origin, direction.d, blocker);
  const std::uint32_t leaf = pairs_[slot / 2].leaf;
  std::uint32_t up = pairs_[slot / 2].leafParent;
  if (up == kNoParent)
    return Search(root_, origin, direction, blocker) || TestUnpruned(origin, direction.d, blocker);
  // Every leaf lies either in the remembered one or in exactly one sibling subtree of its
  // path to the root, so searching the leaf, then the siblings from the nearest up, covers
  // the whole tree.
  const QuadTest test(origin, direction);
  float near[4];
  int hits = test(nodes_[up >> 2], near);
  if ((hits >> (up & 3)) & 1 && Search(kLeafFlag | leaf, origin, direction, blocker)) return true;
  for (;;) {
    const std::uint32_t node = up >> 2;
    for (int others = hits & ~(1 << (up & 3)); others != 0;) {
      int lane = std::countr_zero(static_cast<unsigned>(others));
      for (int k = lane + 1; k < 4; ++k) {
        if ((others >> k) & 1 && near[k] < near[lane]) lane = k;
      }
      others &= ~(1 << lane);
      if (Search(nodes_[node].child[lane], origin, direction, blocker)) return true;
    }
    up = parent_[node];
    if (up == kNoParent) break;
    hits = test(nodes_[up >> 2], near);
  }
  return TestUnpruned(origin, direction.d, blocker);
}

inline void OccluderBvh::ClosestInSlots(std::uint32_t begin, std::uint32_t end, const Vec3& origin,
                                        const Vec3& direction, std::uint32_t meshIndex,
                                        MeshHit* best) const {
  // Two triangles at a time, as the any-hit search tests them; runs start on a pair.
  for (std::uint32_t pair = begin / 2; pair < (end + 1) / 2; ++pair) {
    PairCrossing c;
    // A crossing beyond the best can never replace it: its coordinates need not be computed.
    const int hits = OccluderPairTest<true, true>(pairs_[pair], origin, direction, &c, best->t);
    for (int lane = 0; lane < 2; ++lane) {
      if (!((hits >> lane) & 1)) continue;
      const std::uint32_t triangle = triangleOfSlot_[2 * pair + static_cast<std::uint32_t>(lane)];
      if (triangle == kNoTriangle || !MeshHit::Before(c.t[lane], meshIndex, triangle, *best))
        continue;
      best->mesh = meshIndex;
      best->triangle = triangle;
      best->t = c.t[lane];
      best->beta = c.beta[lane];
      best->gamma = c.gamma[lane];
    }
  }
}

void OccluderBvh::Closest(const Vec3& origin, const OccluderDirection& direction,
                          std::uint32_t meshIndex, MeshHit* best) const {
  if (!(MaxAbs(origin) <= originBound_) || !direction.bounded) {
    ClosestInSlots(0, static_cast<std::uint32_t>(2 * pairs_.size()), origin, direction.d, meshIndex,
                   best);
    return;
  }
  if (RootBoxHit(origin, direction)) {
    const QuadTest test(origin, direction);
    ClosestInTree(test, origin, direction, meshIndex, best);
  }
  ClosestInSlots(unprunedBegin_, unprunedEnd_, origin, direction.d, meshIndex, best);
}

void OccluderBvh::ClosestInTree(const QuadTest& test, const Vec3& origin,
                                const OccluderDirection& direction, std::uint32_t meshIndex,
                                MeshHit* best) const {
  WalkNearestFirst(nodes_, root_, test, RoundUp(best->t + closestSlack_),
                   [&](std::uint32_t leafIndex, float limit) {
                     const BvhLeaf& leaf = leaves_[leafIndex];
                     const double before = best->t;
                     ClosestInSlots(leaf.first, leaf.first + leaf.count, origin, direction.d,
                                    meshIndex, best);
                     return best->t != before ? RoundUp(best->t + closestSlack_) : limit;
                   });
}

bool OccluderBvh::BoundingSphere(Vec3* centre, double* radius) const {
  if (leaves_.empty() || unprunedEnd_ > unprunedBegin_) return false;
  const double lx = rootLower_[0], ly = rootLower_[1], lz = rootLower_[2];
  const double ux = rootUpper_[0], uy = rootUpper_[1], uz = rootUpper_[2];
  *centre = {0.5 * (lx + ux), 0.5 * (ly + uy), 0.5 * (lz + uz)};
  const double dx = ux - lx, dy = uy - ly, dz = uz - lz;
  // Generous for the roundings of the centre and the length (bvh_error_bounds.h).
  *radius = 0.5 * std::sqrt(dx * dx + dy * dy + dz * dz) * (1.0 + kSphereRadiusSlack) +
            kSphereCentreSlack * (MaxAbs(*centre) + 1.0);
  return std::isfinite(*radius);
}

void OccluderBvh::RootBox(float (&lower)[3], float (&upper)[3]) const {
  std::copy(rootLower_, rootLower_ + 3, lower);
  std::copy(rootUpper_, rootUpper_ + 3, upper);
}

bool OccluderBvh::AcceptsOrigin(const Vec3& origin) const { return MaxAbs(origin) <= originBound_; }

bool OccluderBvh::TestUnpruned(const Vec3& origin, const Vec3& direction,
                               std::uint32_t* blocker) const {
  return TestSlots(unprunedBegin_, unprunedEnd_, origin, direction, blocker);
}

bool OccluderBvh::Search(std::uint32_t ref, const Vec3& origin, const OccluderDirection& direction,
                         std::uint32_t* blocker) const {
  return SearchWith(QuadTest(origin, direction), ref, origin, direction, blocker);
}

bool OccluderBvh::OccludedInTree(const QuadTest& test, const Vec3& origin,
                                 const OccluderDirection& direction,
                                 std::uint32_t* blocker) const {
  return SearchWith(test, root_, origin, direction, blocker);
}

bool OccluderBvh::SearchWith(const QuadTest& test, std::uint32_t ref, const Vec3& origin,
                             const OccluderDirection& direction, std::uint32_t* blocker) const {
  // Each node entered on the way down leaves at most three children here, and no path is
  // longer than the builder's depth limit.
  static_assert(kTraversalStackSize >= 3 * kMaxBuildDepth);
  std::uint32_t stack[kTraversalStackSize];
  int top = 0;
  std::uint32_t current = ref;
  for (;;) {
    if (current & kLeafFlag) {
      const BvhLeaf& leaf = leaves_[current & ~kLeafFlag];
      if (TestSlots(leaf.first, leaf.first + leaf.count, origin, direction.d, blocker)) return true;
    } else {
      const BvhNode& node = nodes_[current];
      float near[4];
      const int hits = test(node, near);
      if (hits != 0) {
        // Nearest first; the others wait on the stack, farthest deepest.
        int lanes[4];
        int count = 0;
        for (int lane = 0; lane < 4; ++lane) {
          if (!((hits >> lane) & 1)) continue;
          int at = count++;
          for (; at > 0 && near[lanes[at - 1]] > near[lane]; --at) lanes[at] = lanes[at - 1];
          lanes[at] = lane;
        }
        assert(top + count - 1 <= kTraversalStackSize);
        for (int k = count - 1; k > 0; --k) stack[top++] = node.child[lanes[k]];
        current = node.child[lanes[0]];
        continue;
      }
    }
    if (top == 0) return false;
    current = stack[--top];
  }
}

}  // namespace vellordin
