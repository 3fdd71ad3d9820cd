// The serial reference projection: the definition of the coefficients that every faster path
// reproduces bit for bit. It walks meshes, vertices and samples in table order and adds the
// terms in the same order, so nothing here may be reordered or vectorised across samples.
#include "engine/reference_projection.h"

#include <cstddef>

#include "engine/occlusion.h"
#include "engine/transfer_terms.h"

namespace vellordin {

namespace {

// True when some mesh of the scene other than `own` crosses the ray. Meshes are told apart
// by identity, so two copies of one file shadow each other while no mesh shadows itself.
bool Occluded(const Scene& scene, const Mesh& own, const Ray& ray) {
  for (const auto& other : scene.meshes) {
    if (other.get() == &own) continue;
    if (RayHitsMesh(*other, ray)) return true;
  }
  return false;
}

}  // namespace

void ProjectVertexReference(const Scene& scene, const Mesh& mesh, Vertex& vertex,
                            const SampleSet& samples, bool fast) {
  TransferCoefficients& coefficients = vertex.coefficients;
  coefficients.fill(0.0);
  const Vec3 origin = RayOrigin(vertex);
  for (const Sample& sample : samples) {
    const Vec3& d = sample.direction;
    const double h = CosineTerm(d, vertex.normal);
    if (!(h > 0.0)) continue;  // tangent, below the surface, or NaN
    if (!fast && Occluded(scene, mesh, Ray{origin, d})) continue;
    for (std::size_t k = 0; k < kCoefficientCount; ++k) {
      coefficients[k] = coefficients[k] + sample.basis[k] * h;
    }
  }
  for (std::size_t k = 0; k < kCoefficientCount; ++k) {
    coefficients[k] = coefficients[k] * samples.weight();
  }
}

bool ProjectTransferReference(Scene& scene, const SampleSet& samples, ProgressSink& sink,
                              const ProjectionOptions& options) {
  std::uint32_t total = 0;
  for (const auto& mesh : scene.meshes) total += mesh->vertexCount();

  ProgressEstimator estimator(sink, options.clock ? *options.clock : SteadyProgressClock());
  estimator.StartClock(total);
  for (const auto& mesh : scene.meshes) {
    for (std::uint32_t v = 0; v < mesh->vertexCount(); ++v) {
      if (options.stop.stop_requested()) return false;
      ProjectVertexReference(scene, *mesh, mesh->vertices[v], samples, options.fast);
      estimator.VertexDone();
    }
  }
  return true;
}

}  // namespace vellordin
