// The serial reference projection: the definition of the coefficients that every faster path
// reproduces bit for bit. It walks meshes, vertices and samples in table order and adds the
// terms in the same order, so nothing here may be reordered or vectorised across samples.
#include "engine/reference_projection.h"

#include <cstddef>

#include "engine/bounce.h"
#include "engine/occlusion.h"
#include "engine/self_shadow.h"
#include "engine/transfer_terms.h"

namespace vellordin {

namespace {

// A mesh of surface points (ProjectionOptions::surfacePoints) blocks no ray.
bool IsSurfacePoints(const ProjectionOptions& options, std::size_t m) {
  return m < options.surfacePoints.size() && options.surfacePoints[m].has_value();
}

// The mesh whose surface a mesh's records lie on: itself, or for surface points the mesh under them.
std::uint32_t SurfaceOf(const ProjectionOptions& options, std::uint32_t m) {
  return IsSurfacePoints(options, m) ? options.surfacePoints[m]->surface : m;
}

// True when some mesh of the scene other than `own` crosses the ray. Meshes are told apart
// by identity, so two copies of one file shadow each other while no mesh shadows itself.
bool Occluded(const Scene& scene, const Mesh& own, const Ray& ray,
              const ProjectionOptions* options = nullptr) {
  for (std::size_t o = 0; o < scene.meshes.size(); ++o) {
    const Mesh& other = *scene.meshes[o];
    if (&other == &own || (options != nullptr && IsSurfacePoints(*options, o))) continue;
    if (RayHitsMesh(other, ray)) return true;
  }
  return false;
}

// Any mesh at all, with the band-free test of self-shadowing.
bool OccludedByAny(const Scene& scene, const Ray& ray,
                   const ProjectionOptions* options = nullptr) {
  for (std::size_t o = 0; o < scene.meshes.size(); ++o) {
    if (options != nullptr && IsSurfacePoints(*options, o)) continue;
    if (RayHitsMesh(*scene.meshes[o], ray, TriangleRule::kSelfShadow)) return true;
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
  SumOpenSamples(vertex, samples, [&](const Vec3& d) {
    return OccludedByAny(scene, Ray{origin, d});
  });
}

void ProjectVertexReference(const Scene& scene, const Mesh& mesh, Vertex& vertex,
                            const SampleSet& samples, bool fast) {
  const Vec3 origin = RayOrigin(vertex);
  SumOpenSamples(vertex, samples, [&](const Vec3& d) {
    return !fast && Occluded(scene, mesh, Ray{origin, d});
  });
}

namespace {

// One bounce pass over every record, serially: for each sample above the horizon, the closest
// crossing among the occluders (in scene order, each triangle in order: ties go to the first).
bool BounceReference(Scene& scene, const SampleSet& samples, const ProjectionOptions& options,
                     const std::vector<std::vector<LocalFrame>>& frames, PassValues& previous,
                     ProgressEstimator& estimator) {
  const bool selfShadowed = options.selfShadow;
  const TriangleRule rule = selfShadowed ? TriangleRule::kSelfShadow : TriangleRule::kParallelBand;
  const BounceReflectance reflectance = Reflectances(options, scene.meshes.size());
  const int channels = reflectance.channels;
  PassValues next = NextPass(scene, previous, channels);
  const std::vector<PassTexture> textures = PassTextures(scene, options, previous);
  for (std::uint32_t m = 0; m < scene.meshes.size(); ++m) {
    const Mesh& mesh = *scene.meshes[m];
    const std::uint32_t own = SurfaceOf(options, m);
    for (std::uint32_t v = 0; v < mesh.vertexCount(); ++v) {
      if (options.stop.stop_requested()) return false;
      const Vertex& vertex = mesh.vertices[v];
      const Vec3 origin = selfShadowed ? SelfShadowOrigin(vertex, frames[m][v]) : RayOrigin(vertex);
      double sums[kMaxChannels * kCoefficientCount] = {};
      for (const Sample& sample : samples) {
        const Vec3& d = sample.direction;
        const double h = CosineTerm(d, vertex.normal);
        if (!(h > 0.0)) continue;
        MeshHit best;
        for (std::uint32_t o = 0; o < scene.meshes.size(); ++o) {
          if ((o != own || selfShadowed) && !IsSurfacePoints(options, o))
            ClosestHitInMesh(*scene.meshes[o], o, Ray{origin, d}, rule, &best);
        }
        if (best.mesh != MeshHit::kNone)
          AddBounceTerm(scene, previous, reflectance, d, h, best, sums, &textures);
      }
      StorePass(sums, samples.weight(), channels, next[m], v);
      estimator.VertexDone();
    }
  }
  AddPass(scene, next, channels);
  previous = std::move(next);
  return true;
}

}  // namespace

bool ProjectTransferReference(Scene& scene, const SampleSet& samples, ProgressSink& sink,
                              const ProjectionOptions& options) {
  const int bounces = options.fast ? 0 : options.bounces;
  std::uint64_t records = 0;
  for (const auto& mesh : scene.meshes) records += mesh->vertexCount();
  ProgressEstimator estimator(sink, options.clock ? *options.clock : SteadyProgressClock());
  estimator.StartClock(ProgressTotal(records, bounces));

  const bool selfShadowed = !options.fast && options.selfShadow;
  std::vector<std::vector<LocalFrame>> frames;
  if (selfShadowed) {
    for (std::uint32_t m = 0; m < scene.meshes.size(); ++m)
      frames.push_back(IsSurfacePoints(options, m) ? options.surfacePoints[m]->frames
                                                   : LocalFrames(*scene.meshes[m]));
  }
  for (std::uint32_t m = 0; m < scene.meshes.size(); ++m) {
    Mesh& mesh = *scene.meshes[m];
    for (std::uint32_t v = 0; v < mesh.vertexCount(); ++v) {
      if (options.stop.stop_requested()) return false;
      Vertex& vertex = mesh.vertices[v];
      if (selfShadowed) {
        const Vec3 origin = SelfShadowOrigin(vertex, frames[m][v]);
        SumOpenSamples(vertex, samples, [&](const Vec3& d) {
          return OccludedByAny(scene, Ray{origin, d}, &options);
        });
      } else {
        const Mesh& own = *scene.meshes[SurfaceOf(options, m)];
        const Vec3 origin = RayOrigin(vertex);
        SumOpenSamples(vertex, samples, [&](const Vec3& d) {
          return !options.fast && Occluded(scene, own, Ray{origin, d}, &options);
        });
      }
      estimator.VertexDone();
    }
  }
  if (bounces == 0) {
    StartChannels(scene, 1);
    return true;
  }
  const int channels = BounceChannels(options);
  StartChannels(scene, channels);
  PassValues previous = CurrentValues(scene);
  for (int pass = 1; pass <= bounces; ++pass) {
    if (options.onBounce) options.onBounce(pass, bounces);
    if (!BounceReference(scene, samples, options, frames, previous, estimator)) return false;
  }
  return true;
}

}  // namespace vellordin
