#pragma once

namespace vellordin {

// A point or direction in scene units. Plain data: the engine spells out every operation so
// that the order of floating-point evaluation is visible where it matters.
struct Vec3 {
  double x = 0.0;
  double y = 0.0;
  double z = 0.0;
};

}  // namespace vellordin
