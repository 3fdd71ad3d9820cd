#pragma once

// Light bounced between surfaces: the arithmetic of one bounce term, shared by the serial
// reference and the parallel engine so that both give the same bits.
//
// Pass b of every record r sums, over the samples d above its horizon whose closest hit
// (among the occluders of the direct pass, with its origins and test) lies on triangle t of
// mesh M at weights (w0, w1, w2), the term
//   (h * (albedo(M) * kInversePi)) * ((w0 T_{b-1}(r0) + w1 T_{b-1}(r1)) + w2 T_{b-1}(r2)),
// in sample order, and scales the sum by the sample weight. The albedo is multiplied by the
// double nearest 1/pi rather than divided by pi: the two differ in the last bit for some
// albedos (0.3), and docs/modes.md gives the formula in this form. A hit whose interpolated normal
// does not face the ray's origin blocks but adds nothing.
#include <cstdint>
#include <vector>

#include "engine/occlusion.h"
#include "engine/projection_options.h"
#include "engine/vector_ops.h"
#include "scene/coefficients.h"
#include "scene/scene.h"

namespace vellordin {

inline constexpr double kInversePi = 1.0 / 3.141592653589793;

// Adds the term of one hit to sums. reflectance[m] is albedo(m) * kInversePi.
inline void AddBounceTerm(const Scene& scene, const PassValues& previous,
                          const std::vector<double>& reflectance, const Vec3& direction, double h,
                          const MeshHit& hit, double* sums) {
  const Mesh& mesh = *scene.meshes[hit.mesh];
  const std::size_t r0 = 3 * std::size_t{hit.triangle};
  const double w1 = hit.beta;
  const double w2 = hit.gamma;
  const double w0 = (1.0 - w1) - w2;
  const Vec3& n0 = mesh.vertices[r0].normal;
  const Vec3& n1 = mesh.vertices[r0 + 1].normal;
  const Vec3& n2 = mesh.vertices[r0 + 2].normal;
  const Vec3 normal{(w0 * n0.x + w1 * n1.x) + w2 * n2.x, (w0 * n0.y + w1 * n1.y) + w2 * n2.y,
                    (w0 * n0.z + w1 * n1.z) + w2 * n2.z};
  if (!(Dot(normal, direction) < 0.0)) return;  // seen from behind (or not a number)
  const double scale = h * reflectance[hit.mesh];
  const TransferCoefficients& t0 = previous[hit.mesh][r0];
  const TransferCoefficients& t1 = previous[hit.mesh][r0 + 1];
  const TransferCoefficients& t2 = previous[hit.mesh][r0 + 2];
  for (int k = 0; k < kCoefficientCount; ++k)
    sums[k] = sums[k] + scale * ((w0 * t0[k] + w1 * t1[k]) + w2 * t2[k]);
}

// albedo * kInversePi by mesh: the options' albedo, 0.5 where it names none.
inline std::vector<double> Reflectances(const ProjectionOptions& options, std::size_t meshes) {
  std::vector<double> reflectance(meshes, 0.5 * kInversePi);
  for (std::size_t m = 0; m < meshes && m < options.albedo.size(); ++m)
    reflectance[m] = options.albedo[m] * kInversePi;
  return reflectance;
}

// The progress bar's units: every record once per pass, the direct one included.
inline std::uint64_t ProgressTotal(std::uint64_t records, int bounces) {
  return records * static_cast<std::uint64_t>(1 + bounces);
}

// The coefficients of every record, by mesh: the pass that starts the bounces.
inline PassValues CurrentValues(const Scene& scene) {
  PassValues values(scene.meshes.size());
  for (std::size_t m = 0; m < scene.meshes.size(); ++m) {
    values[m].reserve(scene.meshes[m]->vertices.size());
    for (const Vertex& v : scene.meshes[m]->vertices) values[m].push_back(v.coefficients);
  }
  return values;
}

}  // namespace vellordin
