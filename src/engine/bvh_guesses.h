#pragma once

// The hierarchy's tests of one remembered triangle pair, inline: the occlusion query runs them
// for nearly every ray before any search, and a call per guess would cost a visible share of
// the shadowed bake.
#include "engine/bvh.h"
#include "engine/occluder_pair.h"

namespace vellordin {

inline bool OccluderBvh::TriangleBlocks(std::uint32_t slot, const Vec3& origin,
                                        const Vec3& direction) const {
  return OccluderTriangleBlocks(pairs_[slot / 2].Get(slot % 2), origin, direction);
}

inline bool OccluderBvh::PairBlocks(std::uint32_t slot, const Vec3& origin, const Vec3& direction,
                                    std::uint32_t* blocker) const {
  const int hits = OccluderPairBlocks(pairs_[slot / 2], origin, direction);
  if (hits == 0) return false;
  *blocker = (slot & ~1u) | ((hits & 1) ^ 1);
  return true;
}

inline bool OccluderBvh::PairBlocksOrNext(std::uint32_t slot, const Vec3& origin,
                                          const Vec3& direction, std::uint32_t* blocker,
                                          std::uint32_t* next) const {
  PairCrossing crossing;
  const int hits = OccluderPairTest<true>(pairs_[slot / 2], origin, direction, &crossing);
  if (hits != 0) {
    *blocker = (slot & ~1u) | ((hits & 1) ^ 1);
    return true;
  }
  *next = NextAfterMiss(slot, crossing);
  return false;
}

}  // namespace vellordin
