#pragma once

#include "scene/mesh.h"
#include "scene/vec3.h"

namespace vellordin {

struct Ray {
  Vec3 origin;
  Vec3 direction;  // used as given, never normalised
};

// Triangles whose unnormalised N.D lies strictly inside (-kParallelEpsilon, kParallelEpsilon)
// count as parallel and are skipped; the band depends on triangle size on purpose.
inline constexpr double kParallelEpsilon = 0.0001;

// True when the half-line from ray.origin along ray.direction (line parameter t >= 0, the
// origin itself included) crosses a triangle of the mesh. Edges and corners count (inclusive
// barycentric bounds); both faces block alike; NaN anywhere is a miss.
bool RayHitsMesh(const Mesh& mesh, const Ray& ray);

}  // namespace vellordin
