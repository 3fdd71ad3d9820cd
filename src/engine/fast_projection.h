#pragma once

#include "engine/progress.h"
#include "engine/projection_options.h"
#include "engine/sample_set.h"
#include "scene/scene.h"

namespace vellordin {

// The projection over an already built sample set on options.threads threads (0: every
// hardware thread), giving every vertex the same coefficients, bit for bit, as
// ProjectTransferReference, whatever the thread count:
// - each vertex record is computed by exactly one thread, with the reference's operations in
//   the reference's order (the 16 coefficients are summed side by side, never across samples);
// - records of one mesh with the same position and normal bits are computed once and copied;
// - occlusion uses one OccluderBvh per mesh, whose answers equal the brute-force test's.
// Progress goes to the sink through ParallelProgress. Returns false when options.stop was
// requested before the end; the coefficients are then unspecified.
bool ProjectTransferFast(Scene& scene, const SampleSet& samples, ProgressSink& sink,
                         const ProjectionOptions& options);

}  // namespace vellordin
