#pragma once

#include "scene/coefficients.h"

namespace vellordin {

// Associated Legendre function P(l, m, x) with the Condon-Shortley phase, m >= 0, |x| <= 1;
// 0.0 when m > l.
double LegendreP(int l, int m, double x);

// K(l, m) = sqrt((2l + 1) (l - m)! / (4 pi (l + m)!)), 0 <= m <= l, l + m <= 12.
double ShNormalization(int l, int m);

// Real basis function Y(l, m) at polar angle theta (from +z) and azimuth phi (from +x
// towards +y), -l <= m <= l.
double ShBasis(int l, int m, double theta, double phi);

}  // namespace vellordin
