#include "engine/parallel_progress.h"

namespace vellordin {

ParallelProgress::ParallelProgress(ProgressSink& sink, const ProgressClock& clock)
    : estimator_(sink, clock) {}

void ParallelProgress::StartClock(std::uint64_t totalVertices) {
  std::lock_guard lock(mutex_);
  estimator_.StartClock(totalVertices);
}

// The other workers wait on the lock while one reports; the estimator restarts its interval
// after the report, so that wait is charged to no vertex.
void ParallelProgress::VerticesDone(std::uint64_t count) {
  std::lock_guard lock(mutex_);
  estimator_.VerticesDone(count);
}

int ParallelProgress::reportedPercent() const {
  std::lock_guard lock(mutex_);
  return estimator_.reportedPercent();
}

std::uint64_t ParallelProgress::doneVertices() const {
  std::lock_guard lock(mutex_);
  return estimator_.doneVertices();
}

}  // namespace vellordin
