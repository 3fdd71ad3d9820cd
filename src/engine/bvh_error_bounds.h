#pragma once

// Every rounding margin of the hierarchy, derived in one place. The hierarchy may only skip a
// triangle that the exact test (RayHitsMesh's operations in double precision) would reject,
// so each place where it decides in a cheaper way (a box instead of a triangle, floats instead
// of doubles) is widened by a bound on how far that cheaper computation can stray. The bounds
// use the standard model of floating-point arithmetic: each operation's result is the exact
// one times (1 + e) with |e| <= u, and a chain of n such operations strays by at most
// gamma(n) = n u / (1 - n u) relative to the magnitudes involved. The factors actually used
// are larger than the bounds they cover, as the static_asserts below record; generosity only
// costs a few extra triangle tests, never a wrong answer.
#include <algorithm>
#include <cmath>

namespace vellordin::bvh_bounds {

// Unit roundoff of double and of float.
inline constexpr double kRoundoff = 0x1.0p-53;
inline constexpr double kFloatRoundoff = 0x1.0p-24;

constexpr double Gamma(int n) { return n * kRoundoff / (1.0 - n * kRoundoff); }
constexpr double FloatGamma(int n) { return n * kFloatRoundoff / (1.0 - n * kFloatRoundoff); }

// Slab test in double precision (the root box): each bound (box - origin) * inverse is three
// roundings off (the subtraction, the multiplication, and the inverse itself), so the computed
// interval can be narrower than the exact one by gamma(3) at each end. The far end is widened
// by twice that for both ends, and twice again for headroom.
inline constexpr double kSlabWidening = 1.0 + 4.0 * Gamma(3);
static_assert(kSlabWidening - 1.0 >= 2.0 * Gamma(3));

// Slab test in single precision (the nodes, four at a time): the same four roundings per
// bound in float (the origin and inverse rounded to float, then subtract and multiply), for
// both ends of the interval.
inline constexpr float kFloatSlabWidening = 1.0f + 0x1.0p-20f;
static_assert(static_cast<double>(kFloatSlabWidening) - 1.0 >= 2.0 * FloatGamma(4));

// The pad on node boxes for that rounded ray. Rounded to floats, the ray strays from the exact
// one by at most u_f |o| (the origin) plus u_f |t d| (the direction) per coordinate; inside the
// scene |o| <= reach and |t d| <= 2 sqrt(3) reach, so by at most (1 + 2 sqrt(3)) u_f reach,
// below 2^-21 reach. Boxes grown by twice that are met by the rounded ray wherever the exact
// one meets the unpadded box; no underflow matters, as the crossing clears the padded faces
// by at least 2^-21 reach.
inline double PadFor(double reach) { return 0x1.0p-20 * reach; }
static_assert((1.0 + 3.4642) * kFloatRoundoff <= 0x1.0p-21);  // 2 sqrt(3) < 3.4642
// The pad holds only while reach is of a sane size for floats; scenes outside these bounds
// build no tree and test every triangle.
inline constexpr double kMinReach = 1e-15;
inline constexpr double kMaxReach = 1e15;

// A triangle is dropped when its N.D stays strictly inside the parallel band for every
// direction with components up to kMaxDirectionComponent. |computed N.D| exceeds
// (|nx| + |ny| + |nz|) * max|d| by at most gamma(3) relative, and the sum of the |n| by
// gamma(2); the test leaves a factor of 1 + 1e-12 for both.
inline constexpr double kMaxDirectionComponent = 2.0;
inline constexpr double kParallelSlack = 1e-12;
static_assert(kParallelSlack >= 2.0 * (Gamma(3) + Gamma(2)));

// How far outside a triangle the exact test can still accept a crossing.
//
// Barycentric coordinates: the numerators (d22 d1w - d12 d2w, ...) are products of dot
// products, each of three terms (gamma(3) relative), multiplied and subtracted (two more
// roundings): gamma(5) relative to longest^2 * longest |w|; q = d11 d22 - d12^2 likewise,
// gamma(5) relative to longest^4; the division one more. Divided by q = (2 area)^2, the
// coordinates are off by about 4 gamma(5) * conditioning, conditioning = longest^4 / q, plus
// a few roundings of the division itself.
inline constexpr double kBarycentricErrorPerConditioning = 64.0 * kRoundoff;
inline constexpr double kBarycentricErrorFloor = 16.0 * kRoundoff;
static_assert(kBarycentricErrorPerConditioning >= 3.0 * (4.0 * Gamma(5)));
static_assert(kBarycentricErrorFloor >= 4.0 * Gamma(2));
// Triangles thinner than this get no bound: their coordinates may be off by more than the
// triangle's size, so they are tested for every ray instead.
inline constexpr double kMaxConditioning = 1e9;

inline double BarycentricError(double conditioning) {
  return kBarycentricErrorPerConditioning * conditioning + kBarycentricErrorFloor;
}

// The crossing's placement: its distance from the plane and from the exact line, a few
// roundings (the plane offsets n.a and n.o, t, and o + t d: well within gamma(16)) of
// coordinates as large as the corners, the origin and the crossing itself, with wide headroom.
inline constexpr double kPlacementErrorPerUnit = 1024.0 * kRoundoff;
static_assert(kPlacementErrorPerUnit >= 32.0 * Gamma(16));

inline double PlacementError(double cornerMagnitude, double originBound) {
  return kPlacementErrorPerUnit * (2.0 * cornerMagnitude + originBound + 1.0);
}

// A coordinate error becomes a distance by the longest edge, times 8 for the two coordinates
// and the headroom.
inline double AcceptanceMargin(double conditioning, double longestEdge, double cornerMagnitude,
                               double originBound) {
  return 8.0 * BarycentricError(conditioning) * longestEdge +
         PlacementError(cornerMagnitude, originBound);
}

// The mesh-culling sphere around the root box: the centre and the half diagonal are a few
// roundings off (gamma(4) relative to the box), covered many times over.
inline constexpr double kSphereRadiusSlack = 1e-9;
inline constexpr double kSphereCentreSlack = 1e-12;
static_assert(kSphereCentreSlack >= 16.0 * Gamma(4));

}  // namespace vellordin::bvh_bounds
