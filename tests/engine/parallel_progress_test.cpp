/*
 * Drives ParallelProgress from one thread and from four, using a clock that moves only when told
 * to and a sink that records what it is given. A report reaches the sink as two calls, the
 * position first and the ETA text second, and the recording relies on that order. Most tests call
 * StartClock with a total, advance the clock, hand in finished vertices one by one or in batches,
 * and then compare the recorded percentages with an unbroken run from 1. The serial
 * ProgressEstimator serves as the yardstick for single-vertex updates.
 */
#include "engine/parallel_progress.h"

#include "engine/bounce.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vellordin {
namespace {

// One tick is a millisecond. The counter is atomic because the concurrent test moves it from
// several workers while progress code may be reading it.
class FakeClock : public ProgressClock {
 public:
  std::int64_t Frequency() const override { return 1000; }
  std::int64_t Now() const override { return now.load(); }
  // The cast drops any fraction of a tick, so 0.75 s adds exactly 750 ticks, while 0.0005 s would
  // add nothing.
  void AdvanceSeconds(double seconds) { now += static_cast<std::int64_t>(seconds * 1000.0); }
  std::atomic<std::int64_t> now{5000};
};

// The defaulted equality lets whole report vectors be compared, so a differing ETA text fails a
// test just as a differing percentage does.
struct Report {
  int percent;
  std::string eta;
  bool operator==(const Report&) const = default;
};

// Records reports and notices any two sink calls that overlap in time.
class RecordingSink : public ProgressSink {
 public:
  // Opens a report that stays open until SetEtaText clears the flag. If the exchange finds the
  // flag already set, another report has begun before the last one ended, which counts as an
  // overlap. The mutex only protects the vector; it would not reveal such interleaving.
  void SetProgressPosition(int percent) override {
    if (busy_.exchange(true)) overlaps.fetch_add(1);
    std::lock_guard lock(mutex_);
    reports.push_back({percent, {}});
  }
  void SetEtaText(const std::string& text) override {
    {
      std::lock_guard lock(mutex_);
      // Fills in the entry that SetProgressPosition pushed, so the position call must come first;
      // on an empty vector back() would be undefined.
      reports.back().eta = text;
    }
    // The clock moves while the report is still open and after the lock is released, imitating a
    // sink that is slow to return.
    if (clockToDelay != nullptr) clockToDelay->AdvanceSeconds(1000.0);
    busy_.store(false);
  }

  std::vector<Report> reports;
  std::atomic<int> overlaps{0};
  FakeClock* clockToDelay = nullptr;  // when set, each report "takes" 1000 seconds

 private:
  std::atomic<bool> busy_{false};
  std::mutex mutex_;
};

std::vector<int> Percents(const std::vector<Report>& reports) {
  std::vector<int> percents;
  for (const Report& r : reports) percents.push_back(r.percent);
  return percents;
}

std::vector<int> OneTo(int last) {
  std::vector<int> values;
  for (int i = 1; i <= last; ++i) values.push_back(i);
  return values;
}

TEST(ParallelProgressTest, OneVertexPerUpdateReportsExactlyAsTheSerialEstimator) {
  for (std::uint32_t total : {250u, 100u, 6u, 200u}) {
    FakeClock serialClock, parallelClock;
    RecordingSink serialSink, parallelSink;
    ProgressEstimator serial(serialSink, serialClock);
    ParallelProgress parallel(parallelSink, parallelClock);
    serial.StartClock(total);
    parallel.StartClock(total);
    for (std::uint32_t v = 0; v < total; ++v) {
      // Intervals cycle through 0.5, 0.75 and 1.0 s, which are whole tick counts, so both clocks
      // stay in step and the ETA texts can be compared exactly.
      const double interval = 0.5 + 0.25 * (v % 3);
      serialClock.AdvanceSeconds(interval);
      parallelClock.AdvanceSeconds(interval);
      serial.VertexDone();
      parallel.VerticesDone(1);
    }
    EXPECT_EQ(parallelSink.reports, serialSink.reports) << "T = " << total;
    // With fewer than 100 vertices the steps are the vertices themselves: a total of 6 ends at 6,
    // not at 100.
    EXPECT_EQ(Percents(parallelSink.reports), OneTo(total < 100 ? int(total) : 100));
  }
}

// One percent of 200 is two vertices, so the first stays silent. After the second, 1 s has passed
// for 2 vertices, and the other 198 at 0.5 s each take 99 s, or 1 minute 39.
TEST(ParallelProgressTest, HalfSecondVerticesOfTwoHundredGiveTheFirstReportAfterTheSecond) {
  FakeClock clock;
  RecordingSink sink;
  ParallelProgress progress(sink, clock);
  progress.StartClock(200);
  clock.AdvanceSeconds(0.5);
  progress.VerticesDone(1);
  EXPECT_TRUE(sink.reports.empty());
  clock.AdvanceSeconds(0.5);
  progress.VerticesDone(1);
  ASSERT_EQ(sink.reports.size(), 1u);
  EXPECT_EQ(sink.reports[0], (Report{1, "ETA: 0 hours, 1 minutes, 39 seconds.\n"}));
}

TEST(ParallelProgressTest, BatchesReportEveryStepInOrderAtMostOnePerVertex) {
  // In the 2^32 + 100 case a 32-bit count would wrap to 0 after the second batch; five times 2^32
  // is itself 0 in 32 bits.
  constexpr std::uint64_t k32 = std::uint64_t{1} << 32;
  struct Case {
    std::uint64_t total;
    std::vector<std::uint64_t> batches;
    int reports;
  };
  const Case cases[] = {
      {6, {3, 3}, 6},          // fewer than 100 vertices: one step per vertex
      {6, {6}, 6},
      {250, {250}, 100},       // one batch crossing every step
      {250, {2, 1, 100, 147}, 100},
      {1000, {9, 1, 990}, 100},
      {k32 + 100, {k32 - 1, 1, 100}, 100},  // past what 32 bits count
      {5 * k32, {k32, k32, k32, k32, k32}, 100},
  };
  for (const Case& c : cases) {
    FakeClock clock;
    RecordingSink sink;
    ParallelProgress progress(sink, clock);
    progress.StartClock(c.total);
    for (std::uint64_t batch : c.batches) {
      clock.AdvanceSeconds(1.0);
      progress.VerticesDone(batch);
    }
    EXPECT_EQ(Percents(sink.reports), OneTo(c.reports)) << "T = " << c.total;
    EXPECT_EQ(progress.doneVertices(), c.total);
  }
}

// A bake of three billion records with eight bounces counts 27 billion record-passes: the
// counts reach the sink whole, and the bar moves with them step by step to 100.
TEST(ParallelProgressTest, CountsPastThirtyTwoBitsReachTheSinkWhole) {
  class CountingSink : public RecordingSink {
   public:
    void SetProgressCounts(std::uint64_t done, std::uint64_t total, double, int) override {
      counts.emplace_back(done, total);
    }
    std::vector<std::pair<std::uint64_t, std::uint64_t>> counts;
  };
  const std::uint64_t total = ProgressTotal(3'000'000'000, 8);
  ASSERT_EQ(total, 27'000'000'000u);
  FakeClock clock;
  CountingSink sink;
  ParallelProgress progress(sink, clock);
  progress.StartClock(total);
  // Each batch is 3,000,000,000, which still fits in 32 unsigned bits, while the sum of two no
  // longer does.
  const std::uint64_t batch = total / 9;
  for (int pass = 0; pass < 9; ++pass) {
    clock.AdvanceSeconds(60.0);
    progress.VerticesDone(batch);
    // Integer division rounds down, so the passes end at 11, 22, 33 and so on up to 100.
    EXPECT_EQ(progress.reportedPercent(), 100 * (pass + 1) / 9) << pass;
  }
  EXPECT_EQ(progress.doneVertices(), total);
  EXPECT_EQ(Percents(sink.reports), OneTo(100));
  ASSERT_FALSE(sink.counts.empty());
  // The first count is already the full batch, although that batch crosses eleven steps: the sink
  // sees the count after the update, not the count at each step.
  EXPECT_EQ(sink.counts.front(), std::make_pair(batch, total));
  EXPECT_EQ(sink.counts.back(), std::make_pair(total, total));
  EXPECT_EQ(sink.reports.back().eta, "ETA: 0 hours, 0 minutes, 0 seconds.\n");
}

TEST(ParallelProgressTest, IntervalIsThePoolsWallClockTimePerFinishedVertex) {
  FakeClock clock;
  RecordingSink sink;
  ParallelProgress progress(sink, clock);
  progress.StartClock(100);
  // Two vertices per second across the pool: 0.5 s per vertex, so after 4 of 100 vertices
  // the remaining 96 take 48 seconds.
  clock.AdvanceSeconds(1.0);
  progress.VerticesDone(2);
  clock.AdvanceSeconds(1.0);
  progress.VerticesDone(2);
  // Each of the 100 vertices is one step, so the second batch yields reports 3 and 4, and index 3
  // is the one checked.
  ASSERT_EQ(sink.reports.size(), 4u);
  EXPECT_EQ(sink.reports[3].eta, "ETA: 0 hours, 0 minutes, 48 seconds.\n");
}

// Each slow report moves the clock 1000 s against 2 s per vertex, so any sink time leaking into
// the mean would change the texts.
TEST(ParallelProgressTest, TimeSpentInTheSinkDoesNotInflateTheEstimate) {
  std::vector<Report> withoutDelay, withDelay;
  for (bool slowSink : {false, true}) {
    FakeClock clock;
    RecordingSink sink;
    if (slowSink) sink.clockToDelay = &clock;
    ParallelProgress progress(sink, clock);
    progress.StartClock(300);
    for (int v = 0; v < 300; ++v) {
      clock.AdvanceSeconds(2.0);
      progress.VerticesDone(1);
    }
    (slowSink ? withDelay : withoutDelay) = sink.reports;
  }
  EXPECT_EQ(withDelay, withoutDelay);
}

TEST(ParallelProgressTest, ConcurrentWorkersGetOrderedReportsOneAtATime) {
  for (std::uint32_t perThread : {10u, 1000u}) {
    const unsigned threads = 4;
    FakeClock clock;
    RecordingSink sink;
    ParallelProgress progress(sink, clock);
    const std::uint32_t total = perThread * threads;
    progress.StartClock(total);
    {
      // Leaving this scope joins the threads, so the checks below can read the reports without the
      // sink's mutex.
      std::vector<std::jthread> pool;
      for (unsigned t = 0; t < threads; ++t) {
        pool.emplace_back([&] {
          for (std::uint32_t v = 0; v < perThread; ++v) {
            clock.now.fetch_add(3);
            progress.VerticesDone(1);
          }
        });
      }
    }
    EXPECT_EQ(Percents(sink.reports), OneTo(total < 100 ? int(total) : 100));
    EXPECT_EQ(sink.overlaps.load(), 0);
    EXPECT_EQ(progress.doneVertices(), total);
    for (const Report& r : sink.reports) {
      // An entry starts with an empty text, so this catches a position that got no ETA. The values
      // depend on thread timing, hence only their form is checked.
      ASSERT_FALSE(r.eta.empty());
      EXPECT_EQ(r.eta.back(), '\n');
    }
  }
}

}  // namespace
}  // namespace vellordin
