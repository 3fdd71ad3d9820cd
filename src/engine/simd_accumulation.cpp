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
      const __m512d h =
          _mm512_add_pd(_mm512_add_pd(_mm512_mul_pd(_mm512_load_pd(table.y.data() + s), ny),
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

// Fewer bands, with AVX-512: the batch turned on its side. A register holds one coefficient of
// eight records rather than eight coefficients of one record, so a sample costs one multiply
// and one add per coefficient for eight records, and 9 coefficients cost 9 of each where the
// layout above needs two full registers (16 lanes) whatever the count. The heights of the
// eight records at one sample come out of one vector CosineTerm, and each lane adds only where
// its own record's height is above the horizon: every sum still gets its own products in
// sample order, so the bits are those of the full projection.
constexpr int kSideLanes = 8;
constexpr int kSideGroups = kFastBatch / kSideLanes;
static_assert(kFastBatch % kSideLanes == 0);

template <int C>
__attribute__((target("avx512f"))) void ProjectBatchSidewaysAvx512(const HoistedSamples& table,
                                                                   const Vertex* const* vertices,
                                                                   int count,
                                                                   TransferCoefficients* results) {
  alignas(64) double parked[kSideGroups][C][kSideLanes] = {};
  alignas(64) double normals[kSideGroups][3][kSideLanes] = {};
  for (int r = 0; r < count; ++r) {
    const Vec3& n = vertices[r]->normal;
    normals[r / kSideLanes][0][r % kSideLanes] = n.x;
    normals[r / kSideLanes][1][r % kSideLanes] = n.y;
    normals[r / kSideLanes][2][r % kSideLanes] = n.z;
  }
  const int groups = (count + kSideLanes - 1) / kSideLanes;
  for (int blockBegin = 0; blockBegin < table.count; blockBegin += kSampleBlock) {
    const int blockEnd = std::min(blockBegin + kSampleBlock, table.count);
    for (int g = 0; g < groups; ++g) {
      const int inGroup = std::min(kSideLanes, count - g * kSideLanes);
      const auto present = static_cast<__mmask8>((1u << inGroup) - 1u);
      const __m512d nx = _mm512_load_pd(normals[g][0]);
      const __m512d ny = _mm512_load_pd(normals[g][1]);
      const __m512d nz = _mm512_load_pd(normals[g][2]);
      __m512d sums[C];
      for (int k = 0; k < C; ++k) sums[k] = _mm512_load_pd(parked[g][k]);
      for (int s = blockBegin; s < blockEnd; ++s) {
        // CosineTerm for eight normals at once.
        const __m512d h =
            _mm512_add_pd(_mm512_add_pd(_mm512_mul_pd(_mm512_set1_pd(table.y[s]), ny),
                                        _mm512_mul_pd(_mm512_set1_pd(table.x[s]), nx)),
                          _mm512_mul_pd(_mm512_set1_pd(table.z[s]), nz));
        const __mmask8 above = _mm512_mask_cmp_pd_mask(present, h, _mm512_setzero_pd(), _CMP_GT_OQ);
        if (above == 0) continue;
        const double* basis = table.basis[s];
        for (int k = 0; k < C; ++k) {
          sums[k] = _mm512_mask_add_pd(sums[k], above, sums[k],
                                       _mm512_mul_pd(_mm512_set1_pd(basis[k]), h));
        }
      }
      for (int k = 0; k < C; ++k) _mm512_store_pd(parked[g][k], sums[k]);
    }
  }
  for (int r = 0; r < count; ++r) {
    TransferCoefficients& out = results[r];
    for (int k = 0; k < C; ++k) out[k] = parked[r / kSideLanes][k][r % kSideLanes] * table.weight;
    for (int k = C; k < kCoefficientCount; ++k) out[k] = 0.0;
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
template <int C>
void ProjectBatchSidewaysAvx512(const HoistedSamples&, const Vertex* const*, int,
                                TransferCoefficients*) {}
void AccumulateBlockAvx512(const HoistedSamples&, const Vertex* const*, int, int, int,
                           ParkedSums&) {}
constexpr int WidestLanes() { return 2; }
#endif

std::atomic<int> g_laneLimit{8};

}  // namespace

void ProjectBatchFast(const HoistedSamples& table, const Vertex* const* vertices, int count,
                      TransferCoefficients* results, int coefficients) {
  const int lanes = std::min(WidestLanes(), g_laneLimit.load(std::memory_order_relaxed));
  if (lanes >= 8 && coefficients < kCoefficientCount) {
    switch (coefficients) {
      case 1:
        return ProjectBatchSidewaysAvx512<1>(table, vertices, count, results);
      case 4:
        return ProjectBatchSidewaysAvx512<4>(table, vertices, count, results);
      case 9:
        return ProjectBatchSidewaysAvx512<9>(table, vertices, count, results);
      default:
        break;
    }
  }
  alignas(64) ParkedSums parked = {};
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
