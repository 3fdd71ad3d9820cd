/*
 * Checks the spherical harmonics code against formulas written out by hand, so that an error in
 * the general computation is not repeated in the expected value. ShIndex is tested first because
 * Polynomial picks its formula by that index. The sweep over directions then compares whole basis
 * functions, with angles on one side and the matching unit vector on the other. The later tests
 * pin the parts separately: exact constants, poles, signs, Legendre factors and normalization,
 * which helps to locate a failure of the sweep.
 */
#include "engine/sh_basis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace vellordin {
namespace {

constexpr double kPi = std::numbers::pi;

// Band l starts after the l * l functions of the lower bands, so (2, -1) must be 5: one index for
// band 0, three for band 1, then 4 for m = -2.
TEST(ShIndexTest, NumbersBandsThenMWithoutGaps) {
  int expected = 0;
  for (int l = 0; l < kBandCount; ++l) {
    for (int m = -l; m <= l; ++m) EXPECT_EQ(ShIndex(l, m), expected++) << l << "," << m;
  }
  EXPECT_EQ(expected, kCoefficientCount);
}

// The closed-form polynomial of each basis function in the unit direction (x, y, z).
double Polynomial(int index, double x, double y, double z) {
  // The index is l * l + l + m, so case 7 is l = 2, m = 1. Odd m carries a leading minus, even m
  // does not.
  switch (index) {
    case 0:
      return std::sqrt(1 / (4 * kPi));
    case 1:
      return -std::sqrt(3 / (4 * kPi)) * y;
    case 2:
      return std::sqrt(3 / (4 * kPi)) * z;
    case 3:
      return -std::sqrt(3 / (4 * kPi)) * x;
    case 4:
      return std::sqrt(15 / (4 * kPi)) * x * y;
    case 5:
      return -std::sqrt(15 / (4 * kPi)) * y * z;
    case 6:
      return std::sqrt(5 / (16 * kPi)) * (3 * z * z - 1);
    case 7:
      return -std::sqrt(15 / (4 * kPi)) * x * z;
    case 8:
      return std::sqrt(15 / (16 * kPi)) * (x * x - y * y);
    case 9:
      return -std::sqrt(35 / (32 * kPi)) * y * (3 * x * x - y * y);
    case 10:
      return std::sqrt(105 / (4 * kPi)) * x * y * z;
    case 11:
      return -std::sqrt(21 / (32 * kPi)) * y * (5 * z * z - 1);
    case 12:
      return std::sqrt(7 / (16 * kPi)) * (5 * z * z * z - 3 * z);
    case 13:
      return -std::sqrt(21 / (32 * kPi)) * x * (5 * z * z - 1);
    case 14:
      return std::sqrt(105 / (16 * kPi)) * z * (x * x - y * y);
    case 15:
      return -std::sqrt(35 / (32 * kPi)) * x * (x * x - 3 * y * y);
  }
  // NaN fails every EXPECT_NEAR, so an index outside 0 to 15 cannot pass unnoticed.
  return NAN;
}

TEST(ShBasisTest, MatchesTheClosedFormPolynomialsInEveryDirection) {
  struct Direction {
    double theta;
    double phi;
  };
  // The first two entries are the same point with different phi: sin(theta) is 0, so phi must not
  // matter there.
  const Direction directions[] = {
      {0.0, 0.0}, {0.0, 1.3}, {kPi / 2, 0.0}, {kPi / 2, kPi / 2}, {kPi, 0.0}, {0.3, 0.7},
      {1.1, 2.9}, {2.0, 4.0}, {2.9, 6.0},     {kPi / 4, kPi},     {1.7, 5.5}, {0.01, 2 * kPi},
  };
  for (const Direction& dir : directions) {
    const double x = std::sin(dir.theta) * std::cos(dir.phi);
    const double y = std::sin(dir.theta) * std::sin(dir.phi);
    const double z = std::cos(dir.theta);
    for (int l = 0; l < kBandCount; ++l) {
      for (int m = -l; m <= l; ++m) {
        EXPECT_NEAR(ShBasis(l, m, dir.theta, dir.phi), Polynomial(ShIndex(l, m), x, y, z), 1e-13)
            << "l=" << l << " m=" << m << " theta=" << dir.theta << " phi=" << dir.phi;
      }
    }
  }
}

TEST(ShBasisTest, BandZeroIsExactlyTheSameConstantEverywhere) {
  // Compared without a tolerance: even a last-bit dependence on the angles fails.
  const double expected = std::sqrt(1.0 / 12.566370614359172);
  for (double theta : {0.0, 0.4, 1.5707963267948966, 2.5, 3.141592653589793}) {
    for (double phi : {0.0, 1.0, 3.0, 6.283185307179586}) {
      EXPECT_EQ(ShBasis(0, 0, theta, phi), expected);
    }
  }
}

// Every function with m != 0 has a factor sin(theta), which is 0 here, while the Legendre factor
// for m = 0 is 1 and leaves the normalization alone.
TEST(ShBasisTest, AtThePoleOnlyZonalFunctionsAreNonZero) {
  for (int l = 0; l < kBandCount; ++l) {
    for (int m = -l; m <= l; ++m) {
      const double value = ShBasis(l, m, 0.0, 0.8);
      if (m == 0) {
        EXPECT_NEAR(value, std::sqrt((2 * l + 1) / (4 * kPi)), 1e-15) << l;
      } else {
        EXPECT_EQ(value, 0.0) << l << "," << m;  // -0.0 compares equal
      }
    }
  }
}

TEST(ShBasisTest, SignsOnTheAxesFollowTheCondonShortleyPhase) {
  struct Case {
    double phi;
    int l;
    int m;
    double expected;
  };
  // An odd m does not make the value negative by itself: at phi = 0, l = 3, m = 1 the direction is
  // x = 1, z = 0, and -x * (5 * z * z - 1) gives +1.
  const Case cases[] = {
      {0.0, 1, 1, -std::sqrt(3 / (4 * kPi))},       {0.0, 2, 0, -std::sqrt(5 / (16 * kPi))},
      {0.0, 2, 2, std::sqrt(15 / (16 * kPi))},      {0.0, 3, 1, std::sqrt(21 / (32 * kPi))},
      {0.0, 3, 3, -std::sqrt(35 / (32 * kPi))},     {kPi / 2, 1, -1, -std::sqrt(3 / (4 * kPi))},
      {kPi / 2, 2, 2, -std::sqrt(15 / (16 * kPi))}, {kPi / 2, 3, -3, std::sqrt(35 / (32 * kPi))},
      {kPi / 2, 3, -1, std::sqrt(21 / (32 * kPi))},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(ShBasis(c.l, c.m, kPi / 2, c.phi), c.expected, 1e-15)
        << "phi=" << c.phi << " l=" << c.l << " m=" << c.m;
  }
}

TEST(LegendrePTest, MatchesKnownPolynomials) {
  for (double x : {-1.0, -0.6, -0.1, 0.0, 0.35, 0.9, 1.0}) {
    // With x = cos(theta) this is sin(theta), never negative. At x = -0.6 it is 0.8, so P(1, 1) is
    // -0.8 but P(2, 1) is +1.44.
    const double s = std::sqrt(1 - x * x);
    EXPECT_EQ(LegendreP(0, 0, x), 1.0);
    EXPECT_NEAR(LegendreP(1, 0, x), x, 1e-15);
    EXPECT_NEAR(LegendreP(1, 1, x), -s, 1e-15);
    EXPECT_NEAR(LegendreP(2, 0, x), (3 * x * x - 1) / 2, 1e-15);
    EXPECT_NEAR(LegendreP(2, 1, x), -3 * x * s, 1e-14);
    EXPECT_NEAR(LegendreP(2, 2, x), 3 * (1 - x * x), 1e-14);
    EXPECT_NEAR(LegendreP(3, 0, x), (5 * x * x * x - 3 * x) / 2, 1e-14);
    EXPECT_NEAR(LegendreP(3, 1, x), -1.5 * (5 * x * x - 1) * s, 1e-14);
    EXPECT_NEAR(LegendreP(3, 2, x), 15 * x * (1 - x * x), 1e-14);
    EXPECT_NEAR(LegendreP(3, 3, x), -15 * s * s * s, 1e-13);
  }
}

// The ends x = -1 and x = 1 are left out because the value is 0 there and the comparison is
// strict.
TEST(LegendrePTest, OddOrderCarriesTheNegativeSign) {
  for (double x = -0.99; x < 1.0; x += 0.01) EXPECT_LT(LegendreP(1, 1, x), 0.0) << x;
}

TEST(LegendrePTest, OrderAboveDegreeIsZero) {
  for (double x : {-0.5, 0.0, 0.7}) {
    EXPECT_EQ(LegendreP(0, 1, x), 0.0);
    EXPECT_EQ(LegendreP(1, 3, x), 0.0);
    EXPECT_EQ(LegendreP(2, 3, x), 0.0);
  }
}

// The factor is sqrt((2l + 1) / (4 pi) * (l - m)! / (l + m)!): for (3, 3) 0! / 6! gives 1 / 720,
// for (2, 1) 1! / 3! gives 1 / 6. The sqrt(2) of the real functions with m != 0 is not part of it.
TEST(ShNormalizationTest, MatchesTheClosedForm) {
  EXPECT_EQ(ShNormalization(0, 0), std::sqrt(1.0 / 12.566370614359172));
  EXPECT_NEAR(ShNormalization(3, 3), std::sqrt(7 / (4 * kPi * 720)), 1e-16);
  EXPECT_NEAR(ShNormalization(2, 1), std::sqrt(5.0 / (4 * kPi * 6)), 1e-16);
  EXPECT_NEAR(ShNormalization(3, 0), std::sqrt(7 / (4 * kPi)), 1e-15);
}

}  // namespace
}  // namespace vellordin
