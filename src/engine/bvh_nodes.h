#pragma once

// The hierarchy's own layout, shared by its builder and its traversal and by nothing else.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "scene/vec3.h"

namespace vellordin {

// 128 bytes: the boxes of up to four children in floats, side by side so that one ray tests
// all of them at once, and what each child is. The boxes are the builder's (rounded outwards)
// grown by a pad that covers testing them in single precision; see PadFor in bvh_error_bounds.h.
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

namespace bvh_layout {

// Leaves hold up to kLeafSize triangles, or up to kMaxLeafSize where splitting costs more.
inline constexpr std::uint32_t kLeafSize = 4;
inline constexpr std::uint32_t kMaxLeafSize = 8;
// The builder splits by the surface-area heuristic down to this depth, then at the median.
inline constexpr int kSahDepthLimit = 64;
// Median splits halve the triangles of a node, and a mesh has fewer than 2^31 of them (each
// takes three of at most 2^32 records), so at most 31 more levels follow: no binary node is
// deeper than this.
inline constexpr int kMaxBuildDepth = kSahDepthLimit + 31;
// Collapsing into nodes of four never makes a path longer, and the traversal pushes at most
// three children per node it enters on the way down: this many entries always suffice.
inline constexpr int kTraversalStackSize = 3 * kMaxBuildDepth + 1;

inline bool Finite(const Vec3& v) {
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// The float nearest v on the side away from the box (or the limit) it bounds, so that a box
// stored in floats holds the one computed in doubles.
inline float RoundDown(double v) {
  float f = static_cast<float>(v);
  if (static_cast<double>(f) > v) f = std::nextafter(f, -std::numeric_limits<float>::infinity());
  return f;
}

inline float RoundUp(double v) {
  float f = static_cast<float>(v);
  if (static_cast<double>(f) < v) f = std::nextafter(f, std::numeric_limits<float>::infinity());
  return f;
}

inline double MaxAbs(const Vec3& v) {
  return std::max({std::abs(v.x), std::abs(v.y), std::abs(v.z)});
}

}  // namespace bvh_layout
}  // namespace vellordin
