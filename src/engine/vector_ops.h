#pragma once

#include "scene/vec3.h"

namespace vellordin {

// The vector arithmetic of the occlusion test. Sums run x, y, z left to right, ((x + y) + z):
// every path that must decide a borderline ray the same way as the reference (the hierarchy's
// precomputed planes, the paired SIMD test) uses these or the same order lane by lane.
inline Vec3 Sub(const Vec3& a, const Vec3& b) { return Vec3{a.x - b.x, a.y - b.y, a.z - b.z}; }

inline double Dot(const Vec3& a, const Vec3& b) { return (a.x * b.x + a.y * b.y) + a.z * b.z; }

inline Vec3 Cross(const Vec3& a, const Vec3& b) {
  return Vec3{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

}  // namespace vellordin
