// The stratified sample table and the seed of its jitter.
#include "engine/sample_set.h"

#include <cmath>
#include <ctime>

namespace vellordin {

namespace {

constexpr double kTwoPi = 6.283185307179586;

}  // namespace

std::uint32_t ClockSeed() {
  return static_cast<std::uint32_t>(static_cast<unsigned long long>(std::time(nullptr)));
}

std::uint32_t SeedAfterSampleSet(std::uint32_t seed, int samples) {
  JitterGenerator jitter;
  jitter.Seed(seed);
  for (long long draw = 0; draw < 2LL * samples; ++draw) jitter.Next();
  return jitter.State();
}

void BuildSampleSet(SampleSet& samples, JitterGenerator& jitter, int gridSize) {
  samples.Resize(gridSize);
  const double maxJitter = kJitterMax;
  const double grid = gridSize;
  for (int i = 0; i < gridSize; ++i) {
    for (int j = 0; j < gridSize; ++j) {
      Sample& sample = samples[static_cast<std::size_t>(i * gridSize + j)];
      // Even steps in u are even steps in z = cos(theta) = 1 - 2u, so equal-height bands
      // are cells of equal solid angle.
      const int r1 = jitter.Next();
      const double u = ((r1 / maxJitter) + i) / grid;
      const double a = std::acos(std::sqrt(1.0 - u));
      const double theta = a + a;
      const int r2 = jitter.Next();
      const double v = ((r2 / maxJitter) + j) / grid;
      const double phi = v * kTwoPi;

      const double sinTheta = std::sin(theta);
      sample.direction = Vec3{sinTheta * std::cos(phi), sinTheta * std::sin(phi), std::cos(theta)};
      for (int l = 0; l < kBandCount; ++l) {
        for (int m = -l; m <= l; ++m) {
          sample.basis[static_cast<std::size_t>(ShIndex(l, m))] = ShBasis(l, m, theta, phi);
        }
      }
    }
  }
}

void BuildSampleSet(SampleSet& samples, std::uint32_t seed, int grid) {
  JitterGenerator jitter;
  jitter.Seed(seed);
  BuildSampleSet(samples, jitter, grid);
}

}  // namespace vellordin
