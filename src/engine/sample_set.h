#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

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

// k when samples is k x k for a whole k from kMinSampleGrid to kMaxSampleGrid, else 0.
constexpr int SampleGridOf(int samples) {
  for (int k = kMinSampleGrid; k <= kMaxSampleGrid; ++k) {
    if (k * k == samples) return k;
  }
  return 0;
}
constexpr bool IsSampleCount(int samples) { return SampleGridOf(samples) != 0; }

struct Sample {
  Vec3 direction;                                 // unit vector
  std::array<double, kCoefficientCount> basis{};  // basis[ShIndex(l, m)] = Y(l, m)
};

// The solid angle one of n samples stands for, 4 pi / n. For the default 2,500 this is the
// 0.005026548245743669 the coefficients were first defined with.
constexpr double SampleWeight(int samples) { return 12.566370614359172 / samples; }
inline constexpr double kSampleWeight = SampleWeight(kSampleCount);
static_assert(kSampleWeight == 0.005026548245743669);

// A grid x grid stratified set: sample i * grid + j lies in polar stratum i and azimuth
// stratum j.
class SampleSet {
 public:
  constexpr SampleSet() = default;

  int grid() const { return grid_; }
  int size() const { return static_cast<int>(samples_.size()); }
  double weight() const { return weight_; }

  const Sample& operator[](std::size_t i) const { return samples_[i]; }
  Sample& operator[](std::size_t i) { return samples_[i]; }
  auto begin() const { return samples_.begin(); }
  auto end() const { return samples_.end(); }

  // Makes room for grid x grid samples; their values are left to the caller.
  void Resize(int grid) {
    grid_ = grid;
    samples_.resize(static_cast<std::size_t>(grid) * static_cast<std::size_t>(grid));
    weight_ = SampleWeight(size());
  }

 private:
  int grid_ = 0;
  std::vector<Sample> samples_;
  double weight_ = 0.0;
};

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

// Fills a grid x grid set, drawing two jitters per sample (polar first) in table order: the
// same draws in the same order for every grid, so the default grid gives the set the
// coefficients were first defined with.
void BuildSampleSet(SampleSet& samples, JitterGenerator& jitter, int grid = kSampleGrid);
// The same from a generator seeded with seed. Every bake draws its own set from the seed its
// settings carry: nothing is shared, so bakes may run side by side.
void BuildSampleSet(SampleSet& samples, std::uint32_t seed, int grid = kSampleGrid);

// The seed of a run whose user gave none: the low 32 bits of the calendar time in whole
// seconds. Front ends take it once, at start-up or when a bake starts, and log it.
std::uint32_t ClockSeed();

// The generator's state once a set of `samples` directions has been drawn from seed: the seed
// of the next bake of a session whose bakes take successive stretches of one sequence.
std::uint32_t SeedAfterSampleSet(std::uint32_t seed, int samples);

}  // namespace vellordin
