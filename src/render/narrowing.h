#pragma once

// Conversions that stay defined whatever the input: records and lights come from files, and a
// double beyond float's range, or beyond int's, has no defined conversion.
#include <limits>

namespace vellordin {

// The float nearest to value, with values beyond float's range clamped to its largest finite
// magnitude. NaN stays NaN.
inline float NarrowToFloat(double value) {
  constexpr float kLargest = std::numeric_limits<float>::max();
  if (value > kLargest) return kLargest;
  if (value < -kLargest) return -kLargest;
  return static_cast<float>(value);
}

// A whole-numbered value (from floor or ceil) as an int clamped into [low, high]; NaN gives
// low.
inline int ClampedIndex(double value, int low, int high) {
  if (!(value >= low)) return low;
  if (value > high) return high;
  return static_cast<int>(value);
}

}  // namespace vellordin
