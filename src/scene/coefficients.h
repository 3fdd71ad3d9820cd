#pragma once

#include <array>

namespace vellordin {

// Four bands of real spherical harmonics: 16 coefficients. Every set of 16 values in the
// system (a vertex's coefficients, a sample's basis values, a record of a coefficient file)
// is ordered by ShIndex: band first, then m ascending. It lives with the records because the
// records and their files are laid out by it; the engine fills it in.
inline constexpr int kBandCount = 4;
inline constexpr int kCoefficientCount = kBandCount * kBandCount;

using TransferCoefficients = std::array<double, kCoefficientCount>;

constexpr int ShIndex(int l, int m) { return l * (l + 1) + m; }

}  // namespace vellordin
