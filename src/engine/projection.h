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

// Draws the sample set from options.seed, then computes the transfer coefficients of every
// vertex of every mesh and reports progress to the sink. Returns false when stopped before the
// end; the coefficients are then unspecified. Everything a run changes is its own (the scene's
// coefficients, the set it draws), so runs over different scenes may go side by side.
bool ProjectTransfer(Scene& scene, ProgressSink& sink, const ProjectionOptions& options);
// The same, leaving the set it integrated over in samples for callers that use its directions.
bool ProjectTransfer(Scene& scene, SampleSet& samples, ProgressSink& sink,
                     const ProjectionOptions& options);

}  // namespace vellordin
