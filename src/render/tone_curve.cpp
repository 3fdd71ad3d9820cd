/*
 * Turns linear radiance into 8-bit sRGB levels in two ways that share the exposure factor and
 * FilmicCurve: ToneMapReference encodes and rounds directly, while ToneMapper's constructor
 * inverts the encoding once, so that its lookups need only comparisons.
 */
#include "render/tone_curve.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vellordin {
namespace {

double SrgbDecode(double encoded) {
  return encoded <= 0.04045 ? encoded / 12.92 : std::pow((encoded + 0.055) / 1.055, 2.4);
}

}  // namespace

double FilmicCurve(double x) {
  if (!(x > 0.0)) return 0.0;  // negative ringing and NaN alike
  if (x > 1e6) return 1.0;     // where the curve is flat at 1 anyway, and x^2 could overflow
  const double y = (x * (2.51 * x + 0.03)) / (x * (2.43 * x + 0.59) + 0.14);
  return std::min(y, 1.0);
}

double SrgbEncode(double linear) {
  if (linear <= 0.0031308) return 12.92 * std::max(linear, 0.0);
  return 1.055 * std::pow(linear, 1.0 / 2.4) - 0.055;
}

std::uint8_t ToneMapReference(double radiance, double exposureStops) {
  const double encoded =
      SrgbEncode(FilmicCurve(kExposureBias * std::exp2(exposureStops) * radiance));
  return static_cast<std::uint8_t>(std::lround(255.0 * encoded));
}

ToneMapper::ToneMapper(double exposureStops) : scale_(kExposureBias * std::exp2(exposureStops)) {
  // Level v begins where 255 SrgbEncode(y) reaches v - 0.5.
  thresholds_[0] = -std::numeric_limits<double>::infinity();
  for (int v = 1; v <= 255; ++v) thresholds_[v] = SrgbDecode((v - 0.5) / 255.0);
  thresholds_[256] = std::numeric_limits<double>::infinity();
  // Since y only grows, level carries over from entry to entry. Each entry is the level at its
  // cell's lower end, so a lookup, which truncates its index, starts no higher than the right
  // level.
  int level = 0;
  for (int i = 0; i < kCoarse; ++i) {
    const double y = static_cast<double>(i) / (kCoarse - 1);
    while (level < 255 && y >= thresholds_[level + 1]) ++level;
    coarse_[i] = static_cast<std::uint8_t>(level);
  }
}

}  // namespace vellordin
