// The stratified sample table and the process-wide generator behind its jitter.
#include "engine/sample_set.h"

#include <cmath>
#include <ctime>

namespace vellordin {

namespace {

constexpr double kTwoPi = 6.283185307179586;

std::uint32_t ClockSeed() {
  return static_cast<std::uint32_t>(static_cast<unsigned long long>(std::time(nullptr)));
}

JitterGenerator ClockSeededGenerator() {
  JitterGenerator generator;
  generator.Seed(ClockSeed());
  return generator;
}

}  // namespace

// Seeded from the clock during static initialisation, so a program that never seeds still
// gets a new jitter per process; tests and callers that need repeatable bits seed it again.
JitterGenerator g_jitterGenerator = ClockSeededGenerator();
SampleSet g_sampleSet;

void SeedJitter(std::uint32_t seed) { g_jitterGenerator.Seed(seed); }

int NextJitter() { return g_jitterGenerator.Next(); }

void SeedJitterFromClock() { SeedJitter(ClockSeed()); }

void BuildSampleSet(SampleSet& samples, JitterGenerator& jitter) {
  const double maxJitter = kJitterMax;
  const double grid = kSampleGrid;
  for (int i = 0; i < kSampleGrid; ++i) {
    for (int j = 0; j < kSampleGrid; ++j) {
      Sample& sample = samples[static_cast<std::size_t>(i * kSampleGrid + j)];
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

void BuildSampleSet() { BuildSampleSet(g_sampleSet, g_jitterGenerator); }

}  // namespace vellordin
