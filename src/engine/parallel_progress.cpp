#include "engine/parallel_progress.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace vellordin {

ParallelProgress::ParallelProgress(ProgressSink& sink, const ProgressClock& clock)
    : reporter_(sink, clock), clock_(clock) {}

void ParallelProgress::StartClock(std::uint32_t totalVertices) {
  std::lock_guard lock(mutex_);
  frequency_ = clock_.Frequency();
  estimatedTotal_ = 0.0;
  elapsed_ = 0.0;
  doneVertices_ = 0;
  reportedPercent_ = 0;
  totalVertices_ = totalVertices;
  lastCounter_ = clock_.Now();
}

void ParallelProgress::VerticesDone(std::uint32_t count) {
  if (count == 0) return;
  std::lock_guard lock(mutex_);
  const std::int64_t now = clock_.Now();
  const double span =
      static_cast<double>(now - lastCounter_) / static_cast<double>(frequency_);
  const double dt = count == 1 ? span : span / count;
  const double total = static_cast<double>(totalVertices_);
  const double done = static_cast<double>(doneVertices_);
  // The running mean of T * dt over every finished vertex, the new ones weighing count times.
  const double sum = count == 1 ? total * dt : total * dt * count;
  estimatedTotal_ = (sum + done * estimatedTotal_) / (done + count);
  elapsed_ = elapsed_ + span;
  doneVertices_ += count;

  const double percent = std::floor(static_cast<double>(doneVertices_) * 100.0 / total);
  // The step moves by at most one per finished vertex.
  const double target = std::min(percent, static_cast<double>(doneVertices_));
  while (reportedPercent_ < target) {
    ++reportedPercent_;
    const double remaining = std::trunc(estimatedTotal_ - elapsed_);
    const double clamped = std::clamp(remaining, double(INT_MIN), double(INT_MAX));
    reporter_.ReportProgress(reportedPercent_,
                             std::isnan(clamped) ? 0 : static_cast<int>(clamped));
  }
  lastCounter_ = clock_.Now();
}

int ParallelProgress::reportedPercent() const {
  std::lock_guard lock(mutex_);
  return reportedPercent_;
}

std::uint32_t ParallelProgress::doneVertices() const {
  std::lock_guard lock(mutex_);
  return doneVertices_;
}

}  // namespace vellordin
