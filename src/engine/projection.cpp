/*
 * Checks a run's sample count, draws its sample set from the seed and hands both to the parallel
 * engine; the overload without a set uses a local one, gone on return.
 */
#include "engine/projection.h"

#include <stdexcept>

#include "engine/fast_projection.h"

namespace vellordin {

bool ProjectTransfer(Scene& scene, SampleSet& samples, ProgressSink& sink,
                     const ProjectionOptions& options) {
  // 2500 gives 50; 2501 gives 0 and throws before samples or scene change.
  const int grid = SampleGridOf(options.samples);
  if (grid == 0) throw std::invalid_argument("the sample count must be k x k for k from 10 to 200");
  BuildSampleSet(samples, options.seed, grid);
  // The parallel engine gives the reference's bits (see fast_projection.h).
  return ProjectTransferFast(scene, samples, sink, options);
}

bool ProjectTransfer(Scene& scene, ProgressSink& sink, const ProjectionOptions& options) {
  SampleSet samples;
  return ProjectTransfer(scene, samples, sink, options);
}

}  // namespace vellordin
