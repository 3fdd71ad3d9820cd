#pragma once

#include <cstdint>
#include <mutex>

#include "engine/progress.h"

namespace vellordin {

// The progress estimate of a projection whose vertices finish on several threads at once,
// with the reporting rules of ProgressEstimator: one report per percentage step (the step
// moving by at most one per finished vertex, so T reports when T < 100 and 100 otherwise), in
// order, from one thread at a time.
//
// The interval of a vertex is the pool's wall-clock time per finished vertex: the time since
// the previous update divided by the vertices finished in it. Updates are serialised and the
// interval restarts after any report, so time spent in the sink (during which the other
// workers wait for the lock) counts toward no vertex. With one vertex per update the
// arithmetic is exactly ProgressEstimator's.
class ParallelProgress {
 public:
  ParallelProgress(ProgressSink& sink, const ProgressClock& clock = SteadyProgressClock());

  void StartClock(std::uint64_t totalVertices);
  // Thread-safe: count more vertices hold their final coefficients.
  void VerticesDone(std::uint64_t count);

  int reportedPercent() const;
  std::uint64_t doneVertices() const;

 private:
  mutable std::mutex mutex_;
  ProgressEstimator estimator_;
};

}  // namespace vellordin
