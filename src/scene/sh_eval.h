#pragma once

// The real spherical harmonics of the coefficient files (Condon-Shortley phase, z up, azimuth
// from +x towards +y, ShIndex order), evaluated from their polynomials in a unit direction.
// The preview evaluates them per pixel and per light direction, and the glTF export turns
// transfer into a node's axes with them, so they want the short polynomial form rather than
// the engine's Legendre recurrence; tests hold the two equal.
#include <array>

#include "scene/coefficients.h"
#include "scene/vec3.h"

namespace vellordin {

// One value per basis function, bands 0 to 3, in ShIndex order.
using ShVector = std::array<double, kCoefficientCount>;

// Y_k(direction) for k = 0 to 15. direction must have unit length.
ShVector EvaluateSh(const Vec3& direction);

// The same in single precision, for the renderer's per-pixel background.
void EvaluateSh(float x, float y, float z, float* values);

}  // namespace vellordin
