#pragma once

// From linear radiance to 8-bit sRGB: exposure (a factor 0.6 x 2^stops), the ACES filmic
// curve as fitted by Narkowicz ("ACES Filmic Tone Mapping Curve", 2016), applied per channel,
// then the sRGB transfer function (IEC 61966-2-1) and rounding to the nearest of 256 levels.
// The factor 0.6 puts a white surface under the uniform light (radiance 1) in the middle of
// the curve, leaving room above for lights brighter than their average.
#include <array>
#include <cstdint>

namespace vellordin {

// Narkowicz's fit x (2.51 x + 0.03) / (x (2.43 x + 0.59) + 0.14), clamped to [0, 1].
double FilmicCurve(double x);

// The sRGB encoding of a linear value in [0, 1].
double SrgbEncode(double linear);

inline constexpr double kExposureBias = 0.6;

// round(255 SrgbEncode(FilmicCurve(0.6 2^stops radiance))), the straightforward definition.
std::uint8_t ToneMapReference(double radiance, double exposureStops);

// The same mapping without a power function per pixel: the filmic value is looked up in a
// table of the 255 thresholds between output levels. Equal to ToneMapReference but where
// the filmic value lies within rounding of a threshold.
class ToneMapper {
 public:
  explicit ToneMapper(double exposureStops);

  std::uint8_t operator()(float radiance) const {
    const double y = FilmicCurve(scale_ * static_cast<double>(radiance));
    int level = coarse_[static_cast<int>(y * (kCoarse - 1))];
    while (level < 255 && y >= thresholds_[level + 1]) ++level;
    return static_cast<std::uint8_t>(level);
  }

 private:
  static constexpr int kCoarse = 4096;
  double scale_;
  std::array<double, 257> thresholds_{};        // [v]: the least filmic value given level v
  std::array<std::uint8_t, kCoarse> coarse_{};  // [i]: the level at filmic value i / (kCoarse-1)
};

}  // namespace vellordin
