/*
 * Checks the serial ProgressEstimator against a clock counted in ticks of a chosen frequency. Most
 * tests go through one helper, which starts a projection, then advances the clock and finishes one
 * vertex at a time while the sink notes the percentage, the text and the vertex just finished.
 * From these records the tests verify when reports fall, how the remaining time is derived and
 * that sink time is left out. The last test calls ReportProgress directly to check how seconds are
 * split.
 */
#include "engine/progress.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vellordin {
namespace {

// A clock that only moves when the test moves it.
class FakeClock final : public ProgressClock {
 public:
  // The frequency is in ticks per second, so a clock of 2 makes one tick half a second and keeps
  // the expected times exact.
  explicit FakeClock(std::int64_t frequency) : frequency_(frequency) {}
  std::int64_t Frequency() const override { return frequency_; }
  std::int64_t Now() const override { return now_; }
  void Advance(std::int64_t ticks) { now_ += ticks; }

 private:
  std::int64_t frequency_;
  std::int64_t now_ = 1000;
};

struct Report {
  int percent;
  std::string text;
  std::uint32_t afterVertex;
};

class RecordingSink final : public ProgressSink {
 public:
  // The percentage is held back until the text arrives, so one entry stands for one pair of calls.
  // A recorded -1 would mean a text came without any position before it.
  void SetProgressPosition(int percent) override { pendingPercent_ = percent; }
  void SetEtaText(const std::string& text) override {
    reports.push_back({pendingPercent_, text, vertex});
    // The clock moves after the entry is stored, so the delay falls inside the report but cannot
    // alter the entry itself.
    if (clockToDelay) clockToDelay->Advance(delayTicks);
  }

  std::vector<Report> reports;
  std::uint32_t vertex = 0;  // set by the test before each VertexDone
  FakeClock* clockToDelay = nullptr;
  std::int64_t delayTicks = 0;

 private:
  int pendingPercent_ = -1;
};

// Units stay plural and numbers unpadded even for 1 or 0, as in "1 minutes".
std::string Eta(int hours, int minutes, int seconds) {
  return "ETA: " + std::to_string(hours) + " hours, " + std::to_string(minutes) + " minutes, " +
         std::to_string(seconds) + " seconds.\n";
}

// Runs an estimator over `total` vertices that take `ticksPerVertex` each.
std::vector<Report> RunEstimator(std::uint32_t total, std::int64_t frequency,
                                 std::int64_t ticksPerVertex, std::int64_t ticksPerReport = 0) {
  FakeClock clock(frequency);
  RecordingSink sink;
  sink.clockToDelay = &clock;
  sink.delayTicks = ticksPerReport;
  ProgressEstimator estimator(sink, clock);
  estimator.StartClock(total);
  for (std::uint32_t v = 1; v <= total; ++v) {
    clock.Advance(ticksPerVertex);
    // Must be set before VertexDone, because the sink stamps this number on a report made during
    // that call.
    sink.vertex = v;
    estimator.VertexDone();
  }
  return sink.reports;
}

// A report falls on the first vertex that reaches a whole step. For 250 vertices a step is 2.5, so
// steps 1 to 4 are reached after vertices 3, 5, 8 and 10. For 6 vertices each one is a step and
// the last report reads 6.
TEST(ProgressEstimatorTest, ReportsOncePerPercentageStep) {
  struct Case {
    std::uint32_t total;
    std::vector<std::uint32_t> firstReportsAfter;
    std::size_t reportCount;
  };
  const Case cases[] = {
      {250, {3, 5, 8, 10}, 100},
      {100, {1, 2, 3, 4}, 100},
      {6, {1, 2, 3, 4, 5, 6}, 6},
      {1000, {10, 20, 30}, 100},
      {1, {1}, 1},
  };
  for (const Case& c : cases) {
    const std::vector<Report> reports = RunEstimator(c.total, 1000, 3);
    ASSERT_EQ(reports.size(), c.reportCount) << c.total;
    for (std::size_t r = 0; r < reports.size(); ++r) {
      EXPECT_EQ(reports[r].percent, static_cast<int>(r + 1)) << c.total;
    }
    for (std::size_t r = 0; r < c.firstReportsAfter.size(); ++r) {
      EXPECT_EQ(reports[r].afterVertex, c.firstReportsAfter[r]) << c.total << " report " << r;
    }
    EXPECT_EQ(reports.back().afterVertex, c.total);
  }
}

TEST(ProgressEstimatorTest, FinalReportOfAFullProjectionIsOneHundredWithNothingLeft) {
  const std::vector<Report> reports = RunEstimator(250, 2, 1);
  EXPECT_EQ(reports.back().percent, 100);
  EXPECT_EQ(reports.back().text, Eta(0, 0, 0));
}

TEST(ProgressEstimatorTest, EstimatesTheRemainingTimeFromTheMeanInterval) {
  // T = 200, every vertex 0.5 s: after vertex 2, E = 100 and S = 1, so 99 s remain.
  const std::vector<Report> reports = RunEstimator(200, 2, 1);
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports[0].afterVertex, 2u);
  EXPECT_EQ(reports[0].percent, 1);
  EXPECT_EQ(reports[0].text, Eta(0, 1, 39));
  // After vertex 100: 100 vertices of 0.5 s remain.
  EXPECT_EQ(reports[49].afterVertex, 100u);
  EXPECT_EQ(reports[49].text, Eta(0, 0, 50));
}

TEST(ProgressEstimatorTest, TimeSpentInTheSinkCountsTowardNoVertex) {
  const std::vector<Report> quick = RunEstimator(200, 2, 1, 0);
  // 2000 ticks at 2 per second make each report last 1000 s, against half a second per vertex.
  const std::vector<Report> slow = RunEstimator(200, 2, 1, 2000);
  ASSERT_EQ(quick.size(), slow.size());
  for (std::size_t r = 0; r < quick.size(); ++r) EXPECT_EQ(quick[r].text, slow[r].text) << r;
}

// At 0.777 s per vertex the remaining time is rarely a whole second, so the texts are also checked
// where a fraction has to be dropped.
TEST(ProgressEstimatorTest, EveryEtaTextEndsInOneLineFeed) {
  for (const Report& report : RunEstimator(300, 1000, 777)) {
    ASSERT_GE(report.text.size(), 2u);
    EXPECT_EQ(report.text.substr(report.text.size() - 2), ".\n");
    EXPECT_EQ(report.text.find('\r'), std::string::npos);
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(report.text.rfind("ETA: ", 0), 0u);
  }
}

// The first projection takes 5 s per vertex, the second 0.5 s. The expected 99 s is 198 remaining
// vertices at 0.5 s, so time kept from the first run would show up as a larger estimate.
TEST(ProgressEstimatorTest, StartClockBeginsAFreshProjection) {
  FakeClock clock(10);
  RecordingSink sink;
  ProgressEstimator estimator(sink, clock);
  estimator.StartClock(6);
  for (int v = 0; v < 6; ++v) {
    clock.Advance(50);
    estimator.VertexDone();
  }
  EXPECT_EQ(estimator.reportedPercent(), 6);
  // A second projection with faster vertices starts over at 0 with a new estimate.
  estimator.StartClock(200);
  EXPECT_EQ(estimator.reportedPercent(), 0);
  // Removes the six reports of the first projection so that the size check below counts only the
  // second.
  sink.reports.clear();
  for (int v = 0; v < 2; ++v) {
    clock.Advance(5);
    estimator.VertexDone();
  }
  ASSERT_EQ(sink.reports.size(), 1u);
  EXPECT_EQ(sink.reports[0].percent, 1);
  EXPECT_EQ(sink.reports[0].text, Eta(0, 1, 39));
}

// Flooring keeps minutes and seconds between 0 and 59 for negative input too: -5 becomes -1 hours
// with 3595 s left over, which is 59 minutes 55.
TEST(ReportProgressTest, SplitsSecondsWithFloor) {
  struct Case {
    int seconds;
    int hours;
    int minutes;
    int secs;
  };
  const Case cases[] = {
      {3725, 1, 2, 5},  {0, 0, 0, 0},        {61, 0, 1, 1},
      {59, 0, 0, 59},   {3600, 1, 0, 0},     {360000, 100, 0, 0},
      {-5, -1, 59, 55}, {-3601, -2, 59, 59}, {-3600, -1, 0, 0},
  };
  for (const Case& c : cases) {
    RecordingSink sink;
    FakeClock clock(1);
    ProgressEstimator estimator(sink, clock);
    estimator.ReportProgress(42, c.seconds);
    ASSERT_EQ(sink.reports.size(), 1u);
    EXPECT_EQ(sink.reports[0].percent, 42);
    EXPECT_EQ(sink.reports[0].text, Eta(c.hours, c.minutes, c.secs)) << c.seconds;
  }
}

}  // namespace
}  // namespace vellordin
