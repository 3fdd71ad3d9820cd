#pragma once

#include <array>

namespace vellordin {

// Four bands of real spherical harmonics: 16 basis functions. Every set of 16 values in the
// system (a vertex's coefficients, a sample's basis values, a record of a coefficient file)
// is ordered by ShIndex: band first, then m ascending.
inline constexpr int kBandCount = 4;
inline constexpr int kCoefficientCount = kBandCount * kBandCount;

using TransferCoefficients = std::array<double, kCoefficientCount>;

constexpr int ShIndex(int l, int m) { return l * (l + 1) + m; }

// Associated Legendre function P(l, m, x) with the Condon-Shortley phase, m >= 0, |x| <= 1;
// 0.0 when m > l.
double LegendreP(int l, int m, double x);

// K(l, m) = sqrt((2l + 1) (l - m)! / (4 pi (l + m)!)), 0 <= m <= l, l + m <= 12.
double ShNormalization(int l, int m);

// Real basis function Y(l, m) at polar angle theta (from +z) and azimuth phi (from +x
// towards +y), -l <= m <= l.
double ShBasis(int l, int m, double theta, double phi);

}  // namespace vellordin
