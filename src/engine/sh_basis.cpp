// The real SH basis, evaluated step by step in a fixed order so that every build and every
// engine derives the same sample table from the same jitter. Nothing is cached: the basis is
// evaluated only while the sample table is built, never per vertex.
#include "engine/sh_basis.h"

#include <cmath>

namespace vellordin {

namespace {

constexpr double kFourPi = 12.566370614359172;

// n! as a 32-bit integer product; exact for n <= 12, which the four bands never exceed.
int Factorial(int n) {
  int product = 1;
  for (int factor = n; factor > 1; --factor) product *= factor;
  return product;
}

}  // namespace

double LegendreP(int l, int m, double x) {
  double p0 = 1.0;
  if (m > 0) {
    // 1 - x*x rather than (1 - x)(1 + x): the two round differently near the poles.
    const double s = std::sqrt(1.0 - x * x);
    double f = 1.0;
    for (int i = 0; i < m; ++i) {
      p0 = p0 * ((-f) * s);
      f = f + 2.0;
    }
  }
  if (l == m) return p0;
  double p1 = ((2.0 * m + 1.0) * x) * p0;
  if (l == m + 1) return p1;
  // Upward recurrence in l; when l < m the loop never runs and the result is 0.
  double p2 = 0.0;
  for (int k = m + 2; k <= l; ++k) {
    p2 = (((2.0 * k - 1.0) * x) * p1 - (static_cast<double>(k + m) - 1.0) * p0) /
         static_cast<double>(k - m);
    p0 = p1;
    p1 = p2;
  }
  return p2;
}

double ShNormalization(int l, int m) {
  const int a = Factorial(l - m);
  const int b = Factorial(l + m);
  return std::sqrt(((static_cast<double>(l + l) + 1.0) * a) / (b * kFourPi));
}

double ShBasis(int l, int m, double theta, double phi) {
  const double s2 = std::sqrt(2.0);
  const double c = std::cos(theta);
  if (m == 0) return ShNormalization(l, 0) * LegendreP(l, 0, c);
  if (m > 0) return (std::cos(m * phi) * (ShNormalization(l, m) * s2)) * LegendreP(l, m, c);
  const int absM = -m;
  return (std::sin(absM * phi) * (ShNormalization(l, absM) * s2)) * LegendreP(l, absM, c);
}

}  // namespace vellordin
