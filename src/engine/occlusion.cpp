// Any-hit test of a half-line against every triangle of one mesh, in array order.
//
// Policy: a triangle blocks when the crossing lies at or in front of the origin (t >= 0),
// within the triangle with inclusive bounds (edges and corners block). Triangles whose
// unnormalised N.D is inside the parallel band are skipped, which also drops degenerate and
// very small triangles. A NaN anywhere fails its comparison and so is a miss. Winding does
// not matter: both faces block.
//
// Dot products are summed x, y, z left to right (vector_ops.h); every faster engine keeps this
// order so that borderline rays decide the same way.
#include "engine/occlusion.h"

#include <limits>

#include "engine/vector_ops.h"

namespace vellordin {

namespace {

// The exact test of one triangle; on a hit, *crossing (when given) receives where.
bool RayHitsTriangle(const Vec3& a, const Vec3& b, const Vec3& c, const Ray& ray,
                     TriangleRule rule, MeshHit* crossing = nullptr) {
  const Vec3 e1 = Sub(b, a);
  const Vec3 e2 = Sub(c, a);
  const Vec3 n = Cross(e1, e2);
  const double band = TriangleBand(rule, e1, e2);

  const double den = Dot(n, ray.direction);
  if (-band < den && den < band) return false;

  const double t = (Dot(n, a) - Dot(n, ray.origin)) / den;
  if (!(t >= 0.0)) return false;  // behind the origin, or NaN
  const Vec3 p{ray.origin.x + t * ray.direction.x, ray.origin.y + t * ray.direction.y,
               ray.origin.z + t * ray.direction.z};

  const Vec3 w = Sub(p, a);
  const double d11 = Dot(e1, e1);
  const double d22 = Dot(e2, e2);
  const double d12 = Dot(e1, e2);
  const double d1w = Dot(e1, w);
  const double d2w = Dot(e2, w);
  const double q = d11 * d22 - d12 * d12;
  const double beta = (d22 * d1w - d12 * d2w) / q;   // weight of corner B
  const double gamma = (d11 * d2w - d12 * d1w) / q;  // weight of corner C
  const bool hit = beta >= 0.0 && gamma >= 0.0 && beta + gamma <= 1.0;
  if (hit && crossing != nullptr) {
    crossing->t = t;
    crossing->beta = beta;
    crossing->gamma = gamma;
  }
  return hit;
}

}  // namespace

double TriangleBand(TriangleRule rule, const Vec3& e1, const Vec3& e2) {
  if (rule == TriangleRule::kParallelBand) return kParallelEpsilon;
  const double d11 = Dot(e1, e1);
  const double d22 = Dot(e2, e2);
  const double d12 = Dot(e1, e2);
  const double q = d11 * d22 - d12 * d12;
  return q > kSliverSine2 * (d11 * d22) ? 0.0 : std::numeric_limits<double>::infinity();
}

bool ClosestHitInMesh(const Mesh& mesh, std::uint32_t meshIndex, const Ray& ray, TriangleRule rule,
                      MeshHit* best) {
  const Vertex* vertices = mesh.vertices.data();
  bool improved = false;
  for (std::uint32_t k = 0; k + 2 < mesh.vertexCount(); k += 3) {
    MeshHit crossing;
    if (RayHitsTriangle(vertices[k].position, vertices[k + 1].position, vertices[k + 2].position,
                        ray, rule, &crossing) &&
        crossing.t < best->t) {
      crossing.mesh = meshIndex;
      crossing.triangle = k / 3;
      *best = crossing;
      improved = true;
    }
  }
  return improved;
}

bool RayHitsMesh(const Mesh& mesh, const Ray& ray, TriangleRule rule) {
  const Vertex* vertices = mesh.vertices.data();
  // A trailing group of fewer than three records is no triangle.
  for (std::uint32_t k = 0; k + 2 < mesh.vertexCount(); k += 3) {
    if (RayHitsTriangle(vertices[k].position, vertices[k + 1].position, vertices[k + 2].position,
                        ray, rule)) {
      return true;
    }
  }
  return false;
}

}  // namespace vellordin
