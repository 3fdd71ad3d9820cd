/*
 * Builds the matrix that re-expresses spherical-harmonic coefficients under an orthogonal map of
 * directions, and applies it. ShTransformFor integrates products of basis functions over the
 * sphere, and Transformed multiplies coefficients by the resulting matrix. Since ShTransformFor
 * does not check its input, OrthogonalPart can first reduce a uniformly scaled map to its
 * orthogonal factor; its result must be tested before the output is used. The functions share no
 * state.
 */
#include "scene/sh_transform.h"

#include <cmath>
#include <numbers>

#include "scene/sh_eval.h"

namespace vellordin {
namespace {

// Band l holds indices l*l to (l+1)*(l+1)-1, so k = 8 passes 1 and 4, stops at 9 and gives 2.
int BandOf(int k) {
  int l = 0;
  while ((l + 1) * (l + 1) <= k) ++l;
  return l;
}

double Dot(const std::array<double, 3>& a, const std::array<double, 3>& b) {
  return (a[0] * b[0] + a[1] * b[1]) + a[2] * b[2];
}

}  // namespace

Vec3 Apply(const Matrix3& m, const Vec3& v) {
  return {m[0][0] * v.x + m[0][1] * v.y + m[0][2] * v.z,
          m[1][0] * v.x + m[1][1] * v.y + m[1][2] * v.z,
          m[2][0] * v.x + m[2][1] * v.y + m[2][2] * v.z};
}

// Gauss-Legendre quadrature in z (4 nodes: exact to degree 7) times 8 equally spaced azimuths
// (exact for trigonometric degree 7).
ShTransform ShTransformFor(const Matrix3& sourceOf) {
  constexpr double kPi = std::numbers::pi;
  const double inner = std::sqrt(3.0 / 7.0 - 2.0 / 7.0 * std::sqrt(6.0 / 5.0));
  const double outer = std::sqrt(3.0 / 7.0 + 2.0 / 7.0 * std::sqrt(6.0 / 5.0));
  const double innerWeight = (18.0 + std::sqrt(30.0)) / 36.0;
  const double outerWeight = (18.0 - std::sqrt(30.0)) / 36.0;
  const std::array<double, 4> nodes = {-outer, -inner, inner, outer};
  const std::array<double, 4> weights = {outerWeight, innerWeight, innerWeight, outerWeight};
  constexpr int kAzimuths = 8;

  ShTransform matrix{};
  for (int i = 0; i < 4; ++i) {
    const double z = nodes[i];
    const double r = std::sqrt(1.0 - z * z);
    for (int j = 0; j < kAzimuths; ++j) {
      const double phi = 2.0 * kPi * j / kAzimuths;
      const Vec3 d{r * std::cos(phi), r * std::sin(phi), z};
      // The Gauss weights sum to 2 and the azimuth steps to 2 pi, so the 32 weights total 4 pi,
      // the sphere's area.
      const double w = weights[i] * (2.0 * kPi / kAzimuths);
      const ShVector here = EvaluateSh(d);
      const ShVector there = EvaluateSh(Apply(sourceOf, d));
      for (int k = 0; k < kCoefficientCount; ++k) {
        const int l = BandOf(k);
        // Row k is the output coefficient, column q the input. Entries outside k's band keep their
        // initial zero: k = 5 fills q = 4 to 8.
        for (int q = l * l; q < (l + 1) * (l + 1); ++q) matrix[k][q] += w * here[k] * there[q];
      }
    }
  }
  return matrix;
}

TransferCoefficients Transformed(const ShTransform& transform, const TransferCoefficients& values,
                                 int coefficients) {
  // Starting from a copy keeps the later bands, and sums read the untouched input. A count that
  // splits a band would drop terms from its rows.
  TransferCoefficients result = values;
  for (int k = 0; k < coefficients; ++k) {
    double sum = 0.0;
    for (int q = 0; q < coefficients; ++q) sum += transform[k][q] * values[q];
    result[k] = sum;
  }
  return result;
}

bool OrthogonalPart(const Matrix3& linear, Matrix3* orthogonal, double tolerance) {
  std::array<std::array<double, 3>, 3> columns{};
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r) columns[c][r] = linear[r][c];
  const double lengths[3] = {std::sqrt(Dot(columns[0], columns[0])),
                             std::sqrt(Dot(columns[1], columns[1])),
                             std::sqrt(Dot(columns[2], columns[2]))};
  const double scale = (lengths[0] + lengths[1] + lengths[2]) / 3.0;
  // The negated comparison also rejects NaN, which would slip through the tolerance tests below.
  if (!(scale > 0.0) || !std::isfinite(scale)) return false;
  for (int c = 0; c < 3; ++c) {
    if (std::abs(lengths[c] - scale) > tolerance * scale) return false;
    for (int o = c + 1; o < 3; ++o) {
      // A dot product grows with the square of the scale, hence the squared factor.
      if (std::abs(Dot(columns[c], columns[o])) > tolerance * scale * scale) return false;
    }
  }
  // Scaled back to unit columns, then one step of the polar iteration Q <- (Q + Q^-T) / 2,
  // which for a map this close to orthogonal leaves it orthogonal to rounding.
  Matrix3 q{};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) q[r][c] = linear[r][c] / scale;
  // Each step turns a stretch of 1 + e into about 1 + e*e/2: 1e-5 falls to 5e-11, then below
  // double rounding.
  for (int step = 0; step < 2; ++step) {
    // Negative for a mirror; dividing by the signed value keeps the reflection.
    const double det = q[0][0] * (q[1][1] * q[2][2] - q[1][2] * q[2][1]) -
                       q[0][1] * (q[1][0] * q[2][2] - q[1][2] * q[2][0]) +
                       q[0][2] * (q[1][0] * q[2][1] - q[1][1] * q[2][0]);
    // The inverse transpose is the cofactor matrix over the determinant.
    Matrix3 cofactor{};
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c) {
        // Cyclic indices build the cofactor's sign in, so no alternating factor is needed.
        const int r1 = (r + 1) % 3, r2 = (r + 2) % 3, c1 = (c + 1) % 3, c2 = (c + 2) % 3;
        cofactor[r][c] = q[r1][c1] * q[r2][c2] - q[r1][c2] * q[r2][c1];
      }
    }
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) q[r][c] = 0.5 * (q[r][c] + cofactor[r][c] / det);
  }
  *orthogonal = q;
  return true;
}

}  // namespace vellordin
