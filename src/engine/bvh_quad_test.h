#pragma once

// The single-precision slab test of a node's four child boxes and the closest-hit walk over
// them, shared by the per-mesh hierarchies and the scene's hierarchy over them (private to both).
#include <cassert>
#include <cstdint>
#include <limits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/bvh.h"
#include "engine/bvh_error_bounds.h"
#include "engine/bvh_nodes.h"

namespace vellordin {

class QuadTest {
 public:
  QuadTest(const Vec3& origin, const OccluderDirection& ray) {
    const double o[3] = {origin.x, origin.y, origin.z};
    for (int i = 0; i < 3; ++i) {
      // Offsets in floats from the start of a node: lower[i] at 4i, upper[i] at 12 + 4i.
      near_[i] = ray.negative[i] ? 12 + 4 * i : 4 * i;
      far_[i] = ray.negative[i] ? 4 * i : 12 + 4 * i;
#if defined(__SSE2__)
      origin_[i] = _mm_set1_ps(static_cast<float>(o[i]));
      inverse_[i] = _mm_set1_ps(static_cast<float>(ray.inverse[i]));
#else
      origin_[i] = static_cast<float>(o[i]);
      inverse_[i] = static_cast<float>(ray.inverse[i]);
#endif
    }
  }

  // Bit k set when child k's box is hit; near[k] receives its entry distance.
  int operator()(const BvhNode& node, float (&near)[4]) const {
    const float* base = &node.lower[0][0];
#if defined(__SSE2__)
    __m128 tNear = _mm_setzero_ps();
    __m128 tFar = _mm_set1_ps(std::numeric_limits<float>::infinity());
    for (int i = 0; i < 3; ++i) {
      const __m128 t0 =
          _mm_mul_ps(_mm_sub_ps(_mm_load_ps(base + near_[i]), origin_[i]), inverse_[i]);
      const __m128 t1 =
          _mm_mul_ps(_mm_sub_ps(_mm_load_ps(base + far_[i]), origin_[i]), inverse_[i]);
      // maxps and minps keep the second operand on a NaN (origin on a bound, direction along
      // it), which then restricts nothing.
      tNear = _mm_max_ps(t0, tNear);
      tFar = _mm_min_ps(t1, tFar);
    }
    _mm_storeu_ps(near, tNear);
    const int hits =
        _mm_movemask_ps(_mm_cmple_ps(tNear, _mm_mul_ps(tFar, _mm_set1_ps(bvh_bounds::kFloatSlabWidening))));
    return hits & ((1 << node.count) - 1);
#else
    int hits = 0;
    for (std::uint32_t k = 0; k < node.count; ++k) {
      float tNear = 0.0f;
      float tFar = std::numeric_limits<float>::infinity();
      for (int i = 0; i < 3; ++i) {
        const float t0 = (base[near_[i] + k] - origin_[i]) * inverse_[i];
        const float t1 = (base[far_[i] + k] - origin_[i]) * inverse_[i];
        tNear = t0 > tNear ? t0 : tNear;
        tFar = t1 < tFar ? t1 : tFar;
      }
      near[k] = tNear;
      hits |= (tNear <= tFar * bvh_bounds::kFloatSlabWidening) << k;
    }
    return hits;
#endif
  }

 private:
#if defined(__SSE2__)
  __m128 origin_[3];
  __m128 inverse_[3];
#else
  float origin_[3];
  float inverse_[3];
#endif
  int near_[3];
  int far_[3];
};

// The nearest-first walk of the closest-hit searches, over four-wide nodes from root. A box is
// entered only when the ray enters it no farther than `limit`: the best distance plus the
// search's slack, kept in floats and rounded up (RoundUp) like the entry distances it is
// compared with, so that a box beyond it lies beyond the exact limit too. visit(leaf, limit)
// searches the leaf (the child reference without kLeafFlag) and returns the limit after it.
// The nearest child is taken at once and the others wait, farthest deepest, so that the
// nearest boxes shrink the limit soonest.
template <class Visit>
inline void WalkNearestFirst(const std::vector<BvhNode>& nodes, std::uint32_t root,
                             const QuadTest& test, float limit, Visit&& visit) {
  struct Pending {
    std::uint32_t ref;
    float near;
  };
  Pending stack[bvh_layout::kTraversalStackSize];
  int top = 0;
  std::uint32_t current = root;
  for (;;) {
    if (current & OccluderBvh::kLeafFlag) {
      limit = visit(current & ~OccluderBvh::kLeafFlag, limit);
    } else {
      const BvhNode& node = nodes[current];
      float near[4];
      const int hits = test(node, near);
      int lanes[4];
      int count = 0;
      for (int lane = 0; lane < 4; ++lane) {
        if (!((hits >> lane) & 1) || near[lane] > limit) continue;
        int at = count++;
        for (; at > 0 && near[lanes[at - 1]] > near[lane]; --at) lanes[at] = lanes[at - 1];
        lanes[at] = lane;
      }
      if (count != 0) {
        assert(top + count - 1 <= bvh_layout::kTraversalStackSize);
        for (int k = count - 1; k > 0; --k) stack[top++] = {node.child[lanes[k]], near[lanes[k]]};
        current = node.child[lanes[0]];
        continue;
      }
    }
    for (;;) {
      if (top == 0) return;
      const Pending next = stack[--top];
      if (next.near <= limit) {
        current = next.ref;
        break;
      }
    }
  }
}

}  // namespace vellordin
