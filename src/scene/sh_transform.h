#pragma once

// Spherical-harmonic functions seen through an orthogonal map of directions: a light turned
// by the renderer, a transfer written in a glTF node's own axes rather than the scene's. An
// orthogonal map (a rotation, or a rotation and a mirror) keeps a polynomial's degree and keeps
// it harmonic, so it mixes coefficients only within a band; the matrix is block-diagonal.
#include <array>

#include "scene/coefficients.h"
#include "scene/vec3.h"

namespace vellordin {

using Matrix3 = std::array<std::array<double, 3>, 3>;  // row-major
using ShTransform = std::array<std::array<double, kCoefficientCount>, kCoefficientCount>;

Vec3 Apply(const Matrix3& m, const Vec3& v);

// The matrix taking the coefficients of f (bands 0-3) to those of g(d) = f(sourceOf * d).
// sourceOf must be orthogonal (rotations and mirrors; nothing is checked). Exact up to
// rounding: the product of two band-3 functions is a polynomial of degree 6 on the sphere,
// which the quadrature integrates exactly.
ShTransform ShTransformFor(const Matrix3& sourceOf);

// transform applied to the first `coefficients` values of `values` (a whole number of bands;
// the bands past them are left as they are).
TransferCoefficients Transformed(const ShTransform& transform, const TransferCoefficients& values,
                                 int coefficients = kCoefficientCount);

// The orthogonal map in a 3 x 3 linear map that is one times a uniform scale (a rotation, a
// mirror, a scale the same along every axis), or false. The test is relative: columns of
// equal length within `tolerance` and at right angles within it, as float32 transforms in a
// file come out.
bool OrthogonalPart(const Matrix3& linear, Matrix3* orthogonal, double tolerance = 1e-5);

}  // namespace vellordin
