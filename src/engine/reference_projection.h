#pragma once

#include "engine/progress.h"
#include "engine/projection_options.h"
#include "engine/sample_set.h"
#include "scene/scene.h"

namespace vellordin {

// The straightforward serial computation over an already built sample set: the definition of
// the result that every faster path must reproduce bit for bit. options.threads is ignored.
bool ProjectTransferReference(Scene& scene, const SampleSet& samples, ProgressSink& sink,
                              const ProjectionOptions& options);

// The reference computation of one vertex of `mesh`, which must be a mesh of `scene`: its
// coefficients are overwritten; the other meshes occlude unless fast. Lets checks and
// benchmarks take a slice of a scene too large to project in full on the reference path.
void ProjectVertexReference(const Scene& scene, const Mesh& mesh, Vertex& vertex,
                            const SampleSet& samples, bool fast);

// The same with self-shadowing: every mesh of the scene blocks, from origin (SelfShadowOrigin).
void ProjectVertexReferenceSelfShadowed(const Scene& scene, Vertex& vertex, const Vec3& origin,
                                        const SampleSet& samples);

}  // namespace vellordin
