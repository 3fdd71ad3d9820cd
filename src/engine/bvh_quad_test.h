#pragma once

// The single-precision slab test of a node's four child boxes, shared by the per-mesh
// hierarchies and the scene's hierarchy over them (private to both).
#include <cstdint>
#include <limits>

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

}  // namespace vellordin
