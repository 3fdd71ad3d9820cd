#pragma once

// The two pieces of per-sample arithmetic that every projection path shares. The coefficients
// are defined bit for bit by the reference path, so each fast path (scalar, SSE, AVX,
// AVX-512) must evaluate these exactly as written here: same operands, same order of
// additions, no fused multiply-add. Vector versions say so where they repeat them lane by lane.
#include "scene/mesh.h"
#include "scene/vec3.h"

namespace vellordin {

// Distance along the unit normal from a vertex to the origin of its occlusion rays.
inline constexpr double kRayOffset = 0.02;

// d . n, summed y, x, z: the order the coefficients were first defined with. Products commute
// exactly, so (dy * ny) and (ny * dy) are the same bits; the additions do not.
inline double CosineTerm(double dx, double dy, double dz, const Vec3& n) {
  return (dy * n.y + dx * n.x) + dz * n.z;
}

inline double CosineTerm(const Vec3& d, const Vec3& n) { return CosineTerm(d.x, d.y, d.z, n); }

// Rays start just above the surface, so that the vertex's neighbours in other meshes (coplanar
// twins, touching floors) do not block its whole upper hemisphere.
inline Vec3 RayOrigin(const Vertex& v) {
  return {v.position.x + kRayOffset * v.normal.x, v.position.y + kRayOffset * v.normal.y,
          v.position.z + kRayOffset * v.normal.z};
}

}  // namespace vellordin
