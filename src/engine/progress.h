#pragma once

#include <cstdint>
#include <string>

namespace vellordin {

// Where progress goes: the progress bar (percent, 0 to 100) and the "ETA:" line.
class ProgressSink {
 public:
  virtual ~ProgressSink() = default;
  virtual void SetProgressPosition(int percent) = 0;
  virtual void SetEtaText(const std::string& text) = 0;
  // The numbers behind a report, for sinks that pass them on to other programs: vertex records
  // done and in all (every pass of the projection as one bar), the seconds the estimate counts
  // as spent, and the seconds it expects are left (the ETA line's figure). Called just before
  // SetProgressPosition; the default ignores them.
  virtual void SetProgressCounts(std::uint64_t /*done*/, std::uint64_t /*total*/,
                                 double /*elapsedSeconds*/, int /*etaSeconds*/) {}
};

// A monotonic counter with a fixed rate. Replaceable so tests can drive the estimator.
class ProgressClock {
 public:
  virtual ~ProgressClock() = default;
  virtual std::int64_t Frequency() const = 0;  // ticks per second
  virtual std::int64_t Now() const = 0;
};

// std::chrono::steady_clock in nanoseconds.
const ProgressClock& SteadyProgressClock();

// Turns per-vertex timings into a percentage and a time estimate, reporting at most once per
// percentage step (at most 100 times per projection).
class ProgressEstimator {
 public:
  ProgressEstimator(ProgressSink& sink, const ProgressClock& clock = SteadyProgressClock());

  void StartClock(std::uint64_t totalVertices);
  void VertexDone() { VerticesDone(1); }
  // count vertices finished since the last call, as one interval of the whole pool: each
  // counts for the interval divided by count. With count 1 this is the per-vertex estimate.
  void VerticesDone(std::uint64_t count);
  // Formats "ETA: %d hours, %d minutes, %d seconds.\n" and updates the sink.
  void ReportProgress(int percent, int seconds);

  int reportedPercent() const { return reportedPercent_; }
  std::uint64_t doneVertices() const { return doneVertices_; }

 private:
  ProgressSink& sink_;
  const ProgressClock& clock_;
  std::int64_t frequency_ = 1;
  std::int64_t lastCounter_ = 0;
  // 64 bits: a large scene baked with bounces passes 2^32 records well before memory runs out.
  std::uint64_t totalVertices_ = 0;
  std::uint64_t doneVertices_ = 0;
  double estimatedTotal_ = 0.0;
  double elapsed_ = 0.0;
  int reportedPercent_ = 0;
};

}  // namespace vellordin
