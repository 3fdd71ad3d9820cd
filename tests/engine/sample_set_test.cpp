/*
 * Checks the jitter generator and the stratified sphere directions built from its draws. The tests
 * rest on one contract: sample n takes draws 2n and 2n + 1 counted from zero, the polar one first,
 * so expected directions can be worked out from a separate replay of the same seed. To reach the
 * ends of a stratum, the generator is run backwards to find a seed that puts a chosen value at a
 * chosen draw. A generator carries its state from one build to the next, so a test that wants the
 * same sequence again must seed it again.
 */
#include "engine/sample_set.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <ctime>
#include <memory>
#include <numbers>
#include <vector>

namespace vellordin {
namespace {

constexpr double kPi = std::numbers::pi;
// The double nearest 2 pi lies just below it, so its sine is about -2.4e-16 and not zero.
constexpr double kTwoPi = 6.283185307179586;

std::vector<int> Draws(std::uint32_t seed, int count) {
  JitterGenerator generator;
  generator.Seed(seed);
  std::vector<int> draws;
  for (int i = 0; i < count; ++i) draws.push_back(generator.Next());
  return draws;
}

// The seed for which draw number `drawNumber` (1-based) has the given value: the generator is
// run backwards from a state that yields it.
std::uint32_t SeedGivingDraw(int drawNumber, int value) {
  // An odd number is its own inverse modulo 8, so this start has 3 correct bits. Each step doubles
  // them (6, 12, 24, 48), so five steps more than cover the 32 bits.
  std::uint32_t inverse = 214013u;  // Newton's iteration for the inverse modulo 2^32
  for (int i = 0; i < 5; ++i) inverse *= 2u - 214013u * inverse;
  // A draw is read from bits 16 to 30 of the state, so value must lie in 0 to 32767. The low bits
  // are free and left zero.
  std::uint32_t state = static_cast<std::uint32_t>(value) << 16;
  // Undoes state * 214013 + 2531011, relying on unsigned wraparound. The generator steps before it
  // yields, so draw n lies n steps after the seed.
  for (int i = 0; i < drawNumber; ++i) state = (state - 2531011u) * inverse;
  return state;
}

// Sample sets are large; tests keep them on the heap.
std::unique_ptr<SampleSet> Build(std::uint32_t seed, int grid = kSampleGrid) {
  auto samples = std::make_unique<SampleSet>();
  JitterGenerator generator;
  generator.Seed(seed);
  BuildSampleSet(*samples, generator, grid);
  return samples;
}

bool SameSamples(const SampleSet& a, const SampleSet& b) {
  // Sizes are compared first, so memcmp never reads past the shorter set. The comparison is of
  // bytes, so even a zero of the other sign counts as a difference.
  return a.size() == b.size() &&
         std::memcmp(&a[0], &b[0], sizeof(Sample) * static_cast<std::size_t>(a.size())) == 0;
}

double Azimuth(const Vec3& d) {
  const double phi = std::atan2(d.y, d.x);
  // atan2 answers in -pi to pi, while strata count from 0 to 2 pi: a direction along -y gives
  // -pi/2 and becomes 3 pi/2.
  return phi < 0 ? phi + 2 * kPi : phi;
}

TEST(JitterGeneratorTest, DrawsTheKnownSequences) {
  // Seed 1 steps to 214013 + 2531011 = 2745024, whose bits from 16 up are 41.
  EXPECT_EQ(Draws(1, 6), (std::vector<int>{41, 18467, 6334, 26500, 19169, 15724}));
  EXPECT_EQ(Draws(0, 3), (std::vector<int>{38, 7719, 21238}));
}

TEST(JitterGeneratorTest, ClockSeedIsTheCalendarTimeInSeconds) {
  // The clock is read on both sides of the call, as the second may change in between.
  const auto before = static_cast<std::uint32_t>(std::time(nullptr));
  const std::uint32_t seed = ClockSeed();
  const auto after = static_cast<std::uint32_t>(std::time(nullptr));
  EXPECT_TRUE(seed == before || seed == after);
}

// The state after a set's draws is what a generator seeded with it draws next, at every grid.
TEST(JitterGeneratorTest, SeedAfterSampleSetContinuesTheSequence) {
  for (const auto& [seed, grid] : {std::pair{5u, kSampleGrid}, {0u, kMinSampleGrid}, {9u, 37}}) {
    const int samples = grid * grid;
    // Two draws per sample: grid 37 has 1369 samples and uses 2738 draws, so the returned seed
    // must yield draw 2739 first.
    EXPECT_EQ(Draws(SeedAfterSampleSet(seed, samples), 1)[0], Draws(seed, 2 * samples + 1).back())
        << grid;
  }
}

TEST(JitterGeneratorTest, SeedHelperReachesTheWantedDraw) {
  EXPECT_EQ(Draws(SeedGivingDraw(1, 0), 1)[0], 0);
  EXPECT_EQ(Draws(SeedGivingDraw(7, 32767), 7)[6], 32767);
}

TEST(SampleSetTest, SamplesTakeTwoDrawsEachPolarFirstInTableOrder) {
  const auto samples = Build(1);
  const std::vector<int> draws = Draws(1, 5000);
  struct Case {
    int index;
    int r1;
    int r2;
  };
  const Case cases[] = {{0, draws[0], draws[1]},
                        {1, draws[2], draws[3]},
                        {1234, draws[2468], draws[2469]},
                        {2499, draws[4998], draws[4999]}};
  EXPECT_EQ(cases[0].r1, 41);
  EXPECT_EQ(cases[1].r2, 26500);
  for (const Case& c : cases) {
    const int i = c.index / kSampleGrid;
    const int j = c.index % kSampleGrid;
    // Sample 1234 is i = 24, j = 34, so its u lies between 24/50 and 25/50. Since z falls linearly
    // with u, equal steps of u cut the sphere into bands of equal area.
    const double u = (c.r1 / 32767.0 + i) / 50.0;
    const double phi = (c.r2 / 32767.0 + j) / 50.0 * kTwoPi;
    const Vec3& d = (*samples)[static_cast<std::size_t>(c.index)].direction;
    EXPECT_NEAR(d.z, 1.0 - 2.0 * u, 1e-14) << c.index;
    EXPECT_NEAR(Azimuth(d), phi, 1e-12) << c.index;
  }
}

TEST(SampleSetTest, EveryDirectionLiesInItsStratumAtEveryGrid) {
  for (const auto& [seed, grid] : {std::pair{1u, kSampleGrid},
                                   {0u, kSampleGrid},
                                   {12345u, kSampleGrid},
                                   {0xFFFFFFFFu, kSampleGrid},
                                   {3u, kMinSampleGrid},
                                   {4u, 37},
                                   {5u, kMaxSampleGrid}}) {
    const auto samples = Build(seed, grid);
    ASSERT_EQ(samples->size(), grid * grid);
    // The sphere's solid angle shared equally, 4 pi / 2500 at grid 50. The comparison is exact, so
    // a change in rounding fails here.
    EXPECT_EQ(samples->weight(), 4 * kPi / (grid * grid));
    const double k = grid;
    for (int i = 0; i < grid; ++i) {
      for (int j = 0; j < grid; ++j) {
        const Vec3& d = (*samples)[static_cast<std::size_t>(i * grid + j)].direction;
        const double tolerance = 1e-12;
        // z falls as i grows: at grid 50, row 0 spans 0.96 to 1. Both ends belong to the stratum,
        // because the highest draw gives a jitter of exactly 1.
        ASSERT_GE(d.z, 1.0 - 2.0 * (i + 1) / k - tolerance) << seed << ":" << i << "," << j;
        ASSERT_LE(d.z, 1.0 - 2.0 * i / k + tolerance) << seed << ":" << i << "," << j;
        // The poles have no meaningful azimuth.
        if (std::abs(d.z) < 1.0 - 1e-9) {
          double phi = Azimuth(d);
          if (j == grid - 1 && phi < 1e-9) phi += 2 * kPi;  // exactly 2 pi wraps to 0
          ASSERT_GE(phi, 2 * kPi * j / k - 1e-9) << seed << ":" << i << "," << j;
          ASSERT_LE(phi, 2 * kPi * (j + 1) / k + 1e-9) << seed << ":" << i << "," << j;
        }
        ASSERT_NEAR(d.x * d.x + d.y * d.y + d.z * d.z, 1.0, 1e-14);
      }
    }
  }
}

TEST(SampleSetTest, StoresTheBasisOfEveryDirection) {
  const auto samples = Build(99);
  const double y00 = std::sqrt(1.0 / 12.566370614359172);
  for (const Sample& sample : *samples) {
    ASSERT_EQ(sample.basis[0], y00);
    // Entries 1, 2 and 3 follow y, z and x in that order, with a minus sign on y and x.
    ASSERT_NEAR(sample.basis[2], std::sqrt(3 / (4 * kPi)) * sample.direction.z, 1e-15);
    // Near the poles sqrt(1 - z*z) and sin(theta) part in their last bits.
    ASSERT_NEAR(sample.basis[3], -std::sqrt(3 / (4 * kPi)) * sample.direction.x, 1e-13);
    ASSERT_NEAR(sample.basis[1], -std::sqrt(3 / (4 * kPi)) * sample.direction.y, 1e-13);
  }
}

TEST(SampleSetTest, LowestDrawInTheFirstStratumIsExactlyTheNorthPole) {
  // A zero polar draw makes u = 0, where sine and cosine are exact, so no tolerance is needed.
  const auto samples = Build(SeedGivingDraw(1, 0));
  const Vec3& d = (*samples)[0].direction;
  EXPECT_EQ(d.x, 0.0);
  EXPECT_EQ(d.y, 0.0);
  EXPECT_EQ(d.z, 1.0);
}

TEST(SampleSetTest, HighestDrawInTheLastStratumIsExactlyTheSouthPole) {
  // Sample 2450 (i = 49, j = 0) takes draws 4901 and 4902.
  const auto samples = Build(SeedGivingDraw(4901, 32767));
  const Vec3& d = (*samples)[2450].direction;
  // u = (32767 / 32767 + 49) / 50 is exactly 1.
  EXPECT_EQ(d.z, -1.0);
  // theta is twice the double nearest pi/2, so sin(theta) is tiny but not zero.
  EXPECT_GT(std::hypot(d.x, d.y), 0.0);
  EXPECT_LT(std::hypot(d.x, d.y), 1e-15);
}

TEST(SampleSetTest, HighestDrawInTheLastSectorIsTheFullTurn) {
  // Sample 2499's azimuth draw is draw 5000; phi is then the double nearest 2 pi.
  const auto samples = Build(SeedGivingDraw(5000, 32767));
  const Vec3& d = (*samples)[2499].direction;
  const double sinTheta = std::sqrt(1.0 - d.z * d.z);
  EXPECT_NEAR(d.x, sinTheta * std::cos(kTwoPi), 1e-15);
  // The expected y is itself only about 1e-16 in size, so a tolerance like the one for x would let
  // a plain zero pass.
  EXPECT_NEAR(d.y, sinTheta * std::sin(kTwoPi), 1e-20);
  EXPECT_LT(d.y, 0.0);  // sin of the double just below 2 pi
}

TEST(SampleSetTest, SuccessiveBuildsDifferAndAdvanceTheGeneratorByFiveThousandDraws) {
  JitterGenerator generator;
  generator.Seed(5);
  auto first = std::make_unique<SampleSet>();
  auto second = std::make_unique<SampleSet>();
  BuildSampleSet(*first, generator);
  const std::vector<int> draws = Draws(5, 5001);
  EXPECT_EQ(generator.Next(), draws[5000]);

  // Seeding again makes the first build repeat itself; the second then starts at draw 5001.
  generator.Seed(5);
  BuildSampleSet(*first, generator);
  BuildSampleSet(*second, generator);
  EXPECT_FALSE(SameSamples(*first, *second));
  EXPECT_EQ(Draws(5, 10001)[10000], generator.Next());
}

TEST(SampleSetTest, EveryGridDrawsTwoJittersPerSampleInTableOrder) {
  for (const int grid : {kMinSampleGrid, 73, kMaxSampleGrid}) {
    JitterGenerator generator;
    generator.Seed(8);
    SampleSet samples;
    BuildSampleSet(samples, generator, grid);
    // The one draw beyond the set must be what the generator yields next, which shows that the
    // build used neither more nor fewer.
    const auto draws = Draws(8, 2 * grid * grid + 1);
    EXPECT_EQ(generator.Next(), draws.back()) << grid;
    // The last sample: polar stratum grid - 1 from the second-last draw, azimuth stratum
    // grid - 1 from the last.
    const Vec3& d = samples[static_cast<std::size_t>(grid * grid - 1)].direction;
    // The draws are ints, so the divisor has to be a double: an integer division would turn nearly
    // every jitter into 0.
    const double u = (draws[2 * grid * grid - 2] / double{kJitterMax} + (grid - 1)) / grid;
    const double phi =
        (draws[2 * grid * grid - 1] / double{kJitterMax} + (grid - 1)) / grid * 2 * kPi;
    EXPECT_NEAR(d.z, 1.0 - 2.0 * u, 1e-13) << grid;
    EXPECT_NEAR(Azimuth(d), phi, 1e-12) << grid;
  }
}

TEST(SampleSetTest, ASeedBuildsWhatItsGeneratorBuilds) {
  for (const auto& [seed, grid] : {std::pair{77u, kSampleGrid}, {78u, 23}}) {
    SampleSet fromSeed;
    BuildSampleSet(fromSeed, seed, grid);
    // The set returned by Build lives until the end of this statement, long enough for the
    // comparison.
    EXPECT_TRUE(SameSamples(fromSeed, *Build(seed, grid))) << seed;
  }
}

}  // namespace
}  // namespace vellordin
