#include "engine/projection.h"

#include "engine/fast_projection.h"

namespace vellordin {

bool ProjectTransfer(Scene& scene, SampleSet& samples, JitterGenerator& jitter, ProgressSink& sink,
                     const ProjectionOptions& options) {
  BuildSampleSet(samples, jitter);
  // The parallel engine gives the reference's bits (see fast_projection.h).
  return ProjectTransferFast(scene, samples, sink, options);
}

}  // namespace vellordin
