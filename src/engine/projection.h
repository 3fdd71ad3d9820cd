#pragma once

#include <stop_token>

#include "engine/progress.h"
#include "engine/sample_set.h"
#include "scene/scene.h"

namespace vellordin {

// Distance along the unit normal from a vertex to the origin of its occlusion rays.
inline constexpr double kRayOffset = 0.02;
// The solid angle each sample stands for: 4 pi / 2500.
inline constexpr double kSampleWeight = 0.005026548245743669;

struct ProjectionOptions {
  bool fast = true;            // true: no occlusion between meshes
  unsigned threads = 0;        // worker threads; 0 = every hardware thread
  std::stop_token stop;        // checked between vertices
  const ProgressClock* clock = nullptr;  // null: the steady clock
};

// Builds the sample set from the generator, then computes the 16 transfer coefficients of
// every vertex of every mesh and reports progress to the sink. Returns false when stopped
// before the end; the coefficients are then unspecified.
bool ProjectTransfer(Scene& scene, SampleSet& samples, JitterGenerator& jitter,
                     ProgressSink& sink, const ProjectionOptions& options);

// The straightforward serial computation over an already built sample set: the definition of
// the result that every faster path must reproduce bit for bit. options.threads is ignored.
bool ProjectTransferReference(Scene& scene, const SampleSet& samples, ProgressSink& sink,
                              const ProjectionOptions& options);

// The reference computation of one vertex of `mesh`, which must be a mesh of `scene`: its
// coefficients are overwritten; the other meshes occlude unless fast. Lets checks and
// benchmarks take a slice of a scene too large to project in full on the reference path.
void ProjectVertexReference(const Scene& scene, const Mesh& mesh, Vertex& vertex,
                            const SampleSet& samples, bool fast);

}  // namespace vellordin
