// The serial reference projection: the definition of the coefficients that every faster path
// reproduces bit for bit. It walks meshes, vertices and samples in table order and adds the
// terms in the same order, so nothing here may be reordered or vectorised across samples.
#include "engine/reference_projection.h"

#include <cstddef>

#include "engine/occlusion.h"
#include "engine/self_shadow.h"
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

// Any mesh at all, with the band-free test of self-shadowing.
bool OccludedByAny(const Scene& scene, const Ray& ray) {
  for (const auto& mesh : scene.meshes) {
    if (RayHitsMesh(*mesh, ray, kSelfShadowBand)) return true;
  }
  return false;
}

}  // namespace

namespace {

// The sum that defines the coefficients: over the samples in table order, those above the
// surface that `blocked` lets through, basis times cosine, then times the sample weight.
template <typename Blocked>
void SumOpenSamples(Vertex& vertex, const SampleSet& samples, Blocked blocked) {
  TransferCoefficients& coefficients = vertex.coefficients;
  coefficients.fill(0.0);
  for (const Sample& sample : samples) {
    const Vec3& d = sample.direction;
    const double h = CosineTerm(d, vertex.normal);
    if (!(h > 0.0)) continue;  // tangent, below the surface, or NaN
    if (blocked(d)) continue;
    for (std::size_t k = 0; k < kCoefficientCount; ++k) {
      coefficients[k] = coefficients[k] + sample.basis[k] * h;
    }
  }
  for (std::size_t k = 0; k < kCoefficientCount; ++k) {
    coefficients[k] = coefficients[k] * samples.weight();
  }
}

}  // namespace

void ProjectVertexReferenceSelfShadowed(const Scene& scene, Vertex& vertex, const Vec3& origin,
                                        const SampleSet& samples) {
  SumOpenSamples(vertex, samples,
                 [&](const Vec3& d) { return OccludedByAny(scene, Ray{origin, d}); });
}

void ProjectVertexReference(const Scene& scene, const Mesh& mesh, Vertex& vertex,
                            const SampleSet& samples, bool fast) {
  const Vec3 origin = RayOrigin(vertex);
  SumOpenSamples(vertex, samples,
                 [&](const Vec3& d) { return !fast && Occluded(scene, mesh, Ray{origin, d}); });
}

bool ProjectTransferReference(Scene& scene, const SampleSet& samples, ProgressSink& sink,
                              const ProjectionOptions& options) {
  std::uint32_t total = 0;
  for (const auto& mesh : scene.meshes) total += mesh->vertexCount();

  ProgressEstimator estimator(sink, options.clock ? *options.clock : SteadyProgressClock());
  estimator.StartClock(total);
  const bool selfShadowed = !options.fast && options.selfShadow;
  for (const auto& mesh : scene.meshes) {
    const std::vector<LocalFrame> frames = selfShadowed ? LocalFrames(*mesh)
                                                        : std::vector<LocalFrame>{};
    for (std::uint32_t v = 0; v < mesh->vertexCount(); ++v) {
      if (options.stop.stop_requested()) return false;
      Vertex& vertex = mesh->vertices[v];
      if (selfShadowed) {
        ProjectVertexReferenceSelfShadowed(scene, vertex, SelfShadowOrigin(vertex, frames[v]),
                                           samples);
      } else {
        ProjectVertexReference(scene, *mesh, vertex, samples, options.fast);
      }
      estimator.VertexDone();
    }
  }
  return true;
}

}  // namespace vellordin
