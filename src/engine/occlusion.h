#pragma once

#include <cstdint>
#include <limits>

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
// Which rays a triangle ignores as too near its plane.
//   kParallelBand: those whose unnormalised N.D lies within kParallelEpsilon of zero, the rule
//     of meshes that shadow one another.
//   kSelfShadow: no parallel band, which would not scale with the scene, but slivers never
//     block. For a triangle whose angle at its first corner has a squared sine below
//     kSliverSine2 the barycentric weights are rounding noise, and such a triangle (the
//     collapsed quads at the poles of a sphere) would block rays that pass nowhere near it.
//     Both quantities scale alike, so the rule does not depend on units.
enum class TriangleRule : unsigned char { kParallelBand, kSelfShadow };
inline constexpr double kSliverSine2 = 1e-10;

// The half-width of the band on N.D that a triangle with edges e1 = B - A and e2 = C - A is
// tested with under rule: kParallelEpsilon, or for kSelfShadow 0, or infinity for a sliver (it
// never blocks).
double TriangleBand(TriangleRule rule, const Vec3& e1, const Vec3& e2);

bool RayHitsMesh(const Mesh& mesh, const Ray& ray,
                 TriangleRule rule = TriangleRule::kParallelBand);

// Where a ray first meets the occluders, for light bounced off them: the triangle (records
// 3 * triangle to 3 * triangle + 2 of the mesh) and the crossing's distance and weights of
// corners B and C, as RayHitsMesh's test computes them.
struct MeshHit {
  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;
  std::uint32_t mesh = kNone;
  std::uint32_t triangle = kNone;
  double t = std::numeric_limits<double>::infinity();
  double beta = 0.0;
  double gamma = 0.0;

  // Whether a crossing at t of the mesh's triangle comes before `best`: nearer, or as near and
  // earlier in scene order (mesh, then triangle). The nearest by this order does not depend on
  // the order in which meshes and triangles are searched.
  static bool Before(double t, std::uint32_t mesh, std::uint32_t triangle, const MeshHit& best) {
    if (t != best.t) return t < best.t;
    return mesh != best.mesh ? mesh < best.mesh : triangle < best.triangle;
  }
};

// Replaces *best by the mesh's nearest crossing when that is strictly nearer: over meshes and
// triangles taken in order, a tie goes to the first. Returns whether it did.
bool ClosestHitInMesh(const Mesh& mesh, std::uint32_t meshIndex, const Ray& ray, TriangleRule rule,
                      MeshHit* best);

}  // namespace vellordin
