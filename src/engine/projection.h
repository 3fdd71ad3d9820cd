#pragma once

// The projection's entry point: what the compute task calls. The definition of the result is
// the serial reference (reference_projection.h); the parallel engine (fast_projection.h)
// reproduces it bit for bit.
#include "engine/progress.h"
#include "engine/projection_options.h"
#include "engine/sample_set.h"
#include "engine/transfer_terms.h"
#include "scene/scene.h"

namespace vellordin {

// Builds the sample set from the generator, then computes the 16 transfer coefficients of
// every vertex of every mesh and reports progress to the sink. Returns false when stopped
// before the end; the coefficients are then unspecified.
bool ProjectTransfer(Scene& scene, SampleSet& samples, JitterGenerator& jitter, ProgressSink& sink,
                     const ProjectionOptions& options);

}  // namespace vellordin
