#pragma once

// Summing basis rows weighted by the cosine term, the inner loop of every projection. The sums
// of one record add their terms in sample order, exactly as the reference path does; only the
// 16 independent sums of a record share registers. Every vector width gives the same bits.
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/sample_table.h"
#include "engine/transfer_terms.h"
#include "scene/coefficients.h"
#include "scene/mesh.h"

namespace vellordin {

// The 16 running sums of one record. Each coefficient gets its own products added in sample
// order; only the 16 independent sums run side by side, two to a register.
class Accumulator {
 public:
#if defined(__SSE2__)
  Accumulator() {
    for (auto& lane : lanes_) lane = _mm_setzero_pd();
  }
  // Resumes sums parked with Save (16-byte aligned).
  explicit Accumulator(const double* parked) {
    for (int i = 0; i < kCoefficientCount / 2; ++i) lanes_[i] = _mm_load_pd(parked + 2 * i);
  }
  void Save(double* parked) const {
    for (int i = 0; i < kCoefficientCount / 2; ++i) _mm_store_pd(parked + 2 * i, lanes_[i]);
  }
  void Add(const double* basis, double h) {
    const __m128d weight = _mm_set1_pd(h);
    for (int i = 0; i < kCoefficientCount / 2; ++i)
      lanes_[i] = _mm_add_pd(lanes_[i], _mm_mul_pd(_mm_load_pd(basis + 2 * i), weight));
  }
  void Finish(double sampleWeight, TransferCoefficients& out) const {
    const __m128d weight = _mm_set1_pd(sampleWeight);
    for (int i = 0; i < kCoefficientCount / 2; ++i)
      _mm_storeu_pd(out.data() + 2 * i, _mm_mul_pd(lanes_[i], weight));
  }

 private:
  __m128d lanes_[kCoefficientCount / 2];
#else
  Accumulator() = default;
  explicit Accumulator(const double* parked) {
    for (int k = 0; k < kCoefficientCount; ++k) sums_[k] = parked[k];
  }
  void Save(double* parked) const {
    for (int k = 0; k < kCoefficientCount; ++k) parked[k] = sums_[k];
  }
  void Add(const double* basis, double h) {
    for (int k = 0; k < kCoefficientCount; ++k) sums_[k] += basis[k] * h;
  }
  void Finish(double sampleWeight, TransferCoefficients& out) const {
    for (int k = 0; k < kCoefficientCount; ++k) out[k] = sums_[k] * sampleWeight;
  }

 private:
  double sums_[kCoefficientCount] = {};
#endif
};

// Records projected together in fast mode (see ProjectBatchFast).
inline constexpr int kFastBatch = 32;

// Fast mode (no occlusion) for count <= kFastBatch records at once: results[r] receives the
// coefficients of *vertices[r], the same bits as the reference path. When only the first
// `coefficients` (1, 4, 9 or 16) are wanted, the others may come back as zero, and fewer
// cost less time where the processor has AVX-512.
void ProjectBatchFast(const HoistedSamples& table, const Vertex* const* vertices, int count,
                      TransferCoefficients* results, int coefficients = kCoefficientCount);

// The widest vectors, in doubles, that fast mode may use where the processor has them: 2
// (SSE2), 4 (AVX) or 8 (AVX-512, the default). Every width gives the same bits; tests narrow
// it to check each path.
void LimitVectorLanes(int lanes);

}  // namespace vellordin
