#pragma once

#include <array>
#include <cstdint>

#include "engine/sh_basis.h"
#include "scene/vec3.h"

namespace vellordin {

// 50 x 50 strata of equal area: 50 bands of equal height in z times 50 sectors in azimuth.
inline constexpr int kSampleGrid = 50;
inline constexpr int kSampleCount = kSampleGrid * kSampleGrid;
inline constexpr int kJitterMax = 32767;
// A bake may use another k x k grid; these are its bounds and the default above.
inline constexpr int kMinSampleGrid = 10;
inline constexpr int kMaxSampleGrid = 200;
inline constexpr int kDefaultSamples = kSampleCount;

// Whether samples is k x k for a whole k from kMinSampleGrid to kMaxSampleGrid.
constexpr bool IsSampleCount(int samples) {
  for (int k = kMinSampleGrid; k <= kMaxSampleGrid; ++k) {
    if (k * k == samples) return true;
  }
  return false;
}

struct Sample {
  Vec3 direction;                                  // unit vector
  std::array<double, kCoefficientCount> basis{};  // basis[ShIndex(l, m)] = Y(l, m)
};

// Sample i * kSampleGrid + j lies in polar stratum i and azimuth stratum j.
using SampleSet = std::array<Sample, kSampleCount>;

// Linear congruential generator with one 32-bit state; draws are 0 to kJitterMax.
class JitterGenerator {
 public:
  void Seed(std::uint32_t seed) { state_ = seed; }
  // Seeding another generator with this value makes it draw what this one will draw next.
  std::uint32_t State() const { return state_; }
  int Next() {
    state_ = state_ * 214013u + 2531011u;
    return static_cast<int>((state_ >> 16) & 0x7FFFu);
  }

 private:
  std::uint32_t state_ = 0;
};

// Fills every sample, drawing two jitters per sample (polar first) in table order.
void BuildSampleSet(SampleSet& samples, JitterGenerator& jitter);

// The process-wide generator and table that a computation uses. The generator starts with
// state 0; front ends seed it (from the clock at start-up, or with the user's seed); only one
// computation may use them at a time.
extern JitterGenerator g_jitterGenerator;
extern SampleSet g_sampleSet;

void SeedJitter(std::uint32_t seed);
int NextJitter();
// Seeds with the low 32 bits of the calendar time in whole seconds.
void SeedJitterFromClock();
// Rebuilds g_sampleSet from g_jitterGenerator.
void BuildSampleSet();

}  // namespace vellordin
