// Progress bar and time estimate of one projection.
//
// The estimate is the running mean of T * dt over the finished vertices, so E - S is the time
// the remaining vertices take at the average speed so far. Each interval starts after the
// previous report, so time spent waiting for the interface is charged to no vertex.
#include "engine/progress.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>

namespace vellordin {

namespace {

class SteadyClock final : public ProgressClock {
 public:
  std::int64_t Frequency() const override { return 1'000'000'000; }
  std::int64_t Now() const override {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
};

// Truncation toward zero, kept within int; a NaN estimate (no usable clock) reads as 0.
int RemainingSeconds(double seconds) {
  if (std::isnan(seconds)) return 0;
  return static_cast<int>(std::clamp(std::trunc(seconds), double{INT_MIN}, double{INT_MAX}));
}

}  // namespace

const ProgressClock& SteadyProgressClock() {
  static const SteadyClock clock;
  return clock;
}

ProgressEstimator::ProgressEstimator(ProgressSink& sink, const ProgressClock& clock)
    : sink_(sink), clock_(clock) {}

void ProgressEstimator::StartClock(std::uint64_t totalVertices) {
  frequency_ = clock_.Frequency();
  estimatedTotal_ = 0.0;
  elapsed_ = 0.0;
  doneVertices_ = 0;
  reportedPercent_ = 0;
  totalVertices_ = totalVertices;
  lastCounter_ = clock_.Now();
}

void ProgressEstimator::VerticesDone(std::uint64_t count) {
  if (count == 0) return;
  const std::int64_t now = clock_.Now();
  const double span = static_cast<double>(now - lastCounter_) / static_cast<double>(frequency_);
  const auto weight = static_cast<double>(count);
  const double dt = count == 1 ? span : span / weight;
  const auto total = static_cast<double>(totalVertices_);
  const auto done = static_cast<double>(doneVertices_);
  // The running mean of T * dt over every finished vertex, new ones weighing count times.
  const double sum = count == 1 ? total * dt : total * dt * weight;
  estimatedTotal_ = (sum + done * estimatedTotal_) / (done + weight);
  elapsed_ = elapsed_ + span;
  doneVertices_ = doneVertices_ + count;

  // The bar moves by one step per report, and by at most one step per finished vertex, so a
  // scene of fewer than 100 records ends below 100 and there are never more than 100 reports.
  const double percent = std::floor(static_cast<double>(doneVertices_) * 100.0 / total);
  const double target = std::min(percent, static_cast<double>(doneVertices_));
  while (reportedPercent_ < target) {
    reportedPercent_ = reportedPercent_ + 1;
    ReportProgress(reportedPercent_, RemainingSeconds(estimatedTotal_ - elapsed_));
  }
  lastCounter_ = clock_.Now();
}

void ProgressEstimator::ReportProgress(int percent, int seconds) {
  // floor, not truncation: a negative count still splits into minutes and seconds of 0..59.
  const int hours = static_cast<int>(std::floor(seconds / 3600.0));
  const int minutes = static_cast<int>(std::floor((seconds - 3600 * hours) / 60.0));
  const int secs = seconds - 60 * (minutes + 60 * hours);
  char text[512] = {};
  std::snprintf(text, sizeof text, "ETA: %d hours, %d minutes, %d seconds.\n", hours, minutes,
                secs);
  sink_.SetProgressCounts(doneVertices_, totalVertices_, elapsed_, seconds);
  sink_.SetProgressPosition(percent);
  sink_.SetEtaText(text);
}

}  // namespace vellordin
