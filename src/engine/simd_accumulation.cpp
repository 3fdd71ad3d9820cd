#include "engine/simd_accumulation.h"

#include <algorithm>
#include <atomic>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define VELLORDIN_AVX_DISPATCH 1
#endif

namespace vellordin {

namespace {

// Fast mode for a batch of records at once. The samples are taken in blocks small enough to
// stay in the first-level cache while every record of the batch goes over them, so the basis
// table comes from memory once per batch instead of once per record, which is what bounds this
// loop. Each record's 16 sums live in registers within a block and are parked between blocks;
// every sum still adds its terms in sample order. On processors with AVX or AVX-512 (chosen at
// run time, so the default build runs on any x86-64) four or eight sums share a register
// instead of two; each lane does the same multiply and add either way (no fused
// multiply-add), so the bits agree.
constexpr int kSampleBlock = 128;

using ParkedSums = double[kFastBatch][kCoefficientCount];

void AccumulateBlock(const HoistedSamples& table, const Vertex* const* vertices, int count,
                     int blockBegin, int blockEnd, ParkedSums& parked) {
  for (int r = 0; r < count; ++r) {
    const Vec3& n = vertices[r]->normal;
    Accumulator accumulator(parked[r]);
    for (int s = blockBegin; s < blockEnd; ++s) {
      const double h = CosineTerm(table.x[s], table.y[s], table.z[s], n);
      if (h > 0.0) accumulator.Add(table.basis[s], h);
    }
    accumulator.Save(parked[r]);
  }
}

#if defined(VELLORDIN_AVX_DISPATCH)
__attribute__((target("avx"))) void AccumulateBlockAvx(const HoistedSamples& table,
                                                       const Vertex* const* vertices, int count,
                                                       int blockBegin, int blockEnd,
                                                       ParkedSums& parked) {
  for (int r = 0; r < count; ++r) {
    const Vec3& n = vertices[r]->normal;
    __m256d sums[kCoefficientCount / 4];
    for (int i = 0; i < kCoefficientCount / 4; ++i) sums[i] = _mm256_load_pd(parked[r] + 4 * i);
    for (int s = blockBegin; s < blockEnd; ++s) {
      const double h = CosineTerm(table.x[s], table.y[s], table.z[s], n);
      if (!(h > 0.0)) continue;
      const __m256d weight = _mm256_set1_pd(h);
      for (int i = 0; i < kCoefficientCount / 4; ++i)
        sums[i] =
            _mm256_add_pd(sums[i], _mm256_mul_pd(_mm256_load_pd(table.basis[s] + 4 * i), weight));
    }
    for (int i = 0; i < kCoefficientCount / 4; ++i) _mm256_store_pd(parked[r] + 4 * i, sums[i]);
  }
}

// With AVX-512 the heights are computed eight samples at a time too (each lane with the
// scalar expression's operations in its order, so the same bits), and only groups of eight
// with a sample above the horizon are visited; the 16 sums fill two registers.
// Adds basis times h to the 16 sums when take is all ones; a sum whose lane is not taken
// keeps its value exactly.
__attribute__((target("avx512f"))) inline void AddWeighted(const double* basis, double h,
                                                           __mmask8 take, __m512d& low,
                                                           __m512d& high) {
  const __m512d weight = _mm512_set1_pd(h);
  low = _mm512_mask_add_pd(low, take, low, _mm512_mul_pd(_mm512_load_pd(basis), weight));
  high = _mm512_mask_add_pd(high, take, high, _mm512_mul_pd(_mm512_load_pd(basis + 8), weight));
}

__attribute__((target("avx512f"))) void AccumulateBlockAvx512(const HoistedSamples& table,
                                                              const Vertex* const* vertices,
                                                              int count, int blockBegin,
                                                              int blockEnd, ParkedSums& parked) {
  const int vectorEnd = blockBegin + (blockEnd - blockBegin) / 8 * 8;
  for (int r = 0; r < count; ++r) {
    const Vec3& n = vertices[r]->normal;
    const __m512d nx = _mm512_set1_pd(n.x), ny = _mm512_set1_pd(n.y), nz = _mm512_set1_pd(n.z);
    __m512d low = _mm512_load_pd(parked[r]);
    __m512d high = _mm512_load_pd(parked[r] + 8);
    for (int s = blockBegin; s < vectorEnd; s += 8) {
      // CosineTerm, eight lanes at once.
      const __m512d h = _mm512_add_pd(_mm512_add_pd(_mm512_mul_pd(_mm512_load_pd(table.y.data() + s), ny),
                                                    _mm512_mul_pd(_mm512_load_pd(table.x.data() + s), nx)),
                                      _mm512_mul_pd(_mm512_load_pd(table.z.data() + s), nz));
      const unsigned above = _mm512_cmp_pd_mask(h, _mm512_setzero_pd(), _CMP_GT_OQ);
      if (above == 0) continue;
      alignas(64) double heights[8];
      _mm512_store_pd(heights, h);
      // All eight in turn, each added or not under a mask: the horizon splits the samples
      // into long runs, so this costs a few idle adds where a loop over the set bits would
      // mispredict its end in nearly every group.
      for (int k = 0; k < 8; ++k) {
        const auto take = static_cast<__mmask8>(-static_cast<int>((above >> k) & 1));
        AddWeighted(table.basis[s + k], heights[k], take, low, high);
      }
    }
    for (int s = vectorEnd; s < blockEnd; ++s) {
      const double h = CosineTerm(table.x[s], table.y[s], table.z[s], n);
      if (h > 0.0) AddWeighted(table.basis[s], h, 0xFF, low, high);
    }
    _mm512_store_pd(parked[r], low);
    _mm512_store_pd(parked[r] + 8, high);
  }
}

// Asked on first use rather than during static initialisation, where the processor's feature
// table may not have been filled in yet.
int WidestLanes() {
  static const int lanes = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") ? 8 : __builtin_cpu_supports("avx") ? 4 : 2;
  }();
  return lanes;
}
#else
void AccumulateBlockAvx(const HoistedSamples&, const Vertex* const*, int, int, int, ParkedSums&) {}
void AccumulateBlockAvx512(const HoistedSamples&, const Vertex* const*, int, int, int,
                           ParkedSums&) {}
constexpr int WidestLanes() { return 2; }
#endif

std::atomic<int> g_laneLimit{8};

}  // namespace

void ProjectBatchFast(const HoistedSamples& table, const Vertex* const* vertices, int count,
                      TransferCoefficients* results) {
  alignas(64) ParkedSums parked = {};
  const int lanes = std::min(WidestLanes(), g_laneLimit.load(std::memory_order_relaxed));
  for (int blockBegin = 0; blockBegin < table.count; blockBegin += kSampleBlock) {
    const int blockEnd = std::min(blockBegin + kSampleBlock, table.count);
    if (lanes >= 8) {
      AccumulateBlockAvx512(table, vertices, count, blockBegin, blockEnd, parked);
    } else if (lanes >= 4) {
      AccumulateBlockAvx(table, vertices, count, blockBegin, blockEnd, parked);
    } else {
      AccumulateBlock(table, vertices, count, blockBegin, blockEnd, parked);
    }
  }
  for (int r = 0; r < count; ++r) Accumulator(parked[r]).Finish(table.weight, results[r]);
}

void LimitVectorLanes(int lanes) { g_laneLimit = lanes; }

}  // namespace vellordin
