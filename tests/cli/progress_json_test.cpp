// --progress=json on the host's side: the text of a line, and the lines a run produces.
#include <gtest/gtest.h>
#include <stdio.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "captured_file.h"
#include "cli/terminal_host.h"

namespace vellordin {
namespace {

using testing::Capture;

// A clock in milliseconds that only moves when the test moves it.
class FakeClock final : public ProgressClock {
 public:
  std::int64_t Frequency() const override { return 1000; }
  std::int64_t Now() const override { return now_; }
  void Advance(std::int64_t ms) { now_ += ms; }

 private:
  // Starting away from zero shows whether elapsed time is measured from the host's start: printing
  // the reading itself would give 5.0 where the tests expect 0.0.
  std::int64_t now_ = 5000;
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // The newline that ends the text adds no empty element: "a\nb\n" gives two lines. A blank line
  // in between would be kept as an empty string and so fail the comparisons.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(FormatProgressJsonTest, WritesEveryFieldInOrder) {
  struct Case {
    ProgressLine line;
    const char* expected;
  };
  // The second case has counts above 2147483647, which would turn negative in a signed 32-bit
  // integer, and an elapsed time of 12.3456 that is rounded to three decimals, 12.346. Shorter
  // fractions are not padded, yet zero keeps one decimal, 0.0. A missing estimate is null, while
  // an estimate of zero stays the number 0.
  const Case cases[] = {
      {{ProgressPhase::kLoad, 0, 1, 0, 0, 0, 0.0, std::nullopt},
       R"({"phase":"load","pass":0,"passes":1,"done":0,"total":0,"percent":0,"elapsed":0.0,)"
       R"("eta":null})"},
      {{ProgressPhase::kBounce, 2, 3, 4000000000u, 4294967295u, 93, 12.3456, 75},
       R"({"phase":"bounce","pass":2,"passes":3,"done":4000000000,"total":4294967295,)"
       R"("percent":93,"elapsed":12.346,"eta":75})"},
      {{ProgressPhase::kDone, 0, 1, 30, 30, 100, 0.5, 0},
       R"({"phase":"done","pass":0,"passes":1,"done":30,"total":30,"percent":100,"elapsed":0.5,)"
       R"("eta":0})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(FormatProgressJson(c.line), c.expected);
  }
  const std::pair<ProgressPhase, const char*> names[] = {
      {ProgressPhase::kLoad, "load"},     {ProgressPhase::kDirect, "direct"},
      {ProgressPhase::kBounce, "bounce"}, {ProgressPhase::kSave, "save"},
      {ProgressPhase::kDone, "done"},     {ProgressPhase::kCancelled, "cancelled"},
      {ProgressPhase::kFailed, "failed"}};
  // Both sides are C strings, so their characters have to be compared rather than their addresses.
  for (const auto& [phase, name] : names) EXPECT_STREQ(ProgressPhaseName(phase), name);
}

// The calls of a bake with one bounce, as the task and the engine make them: a line at each
// phase and at each report, none for the task's own positions, and the log apart on out.
TEST(TerminalHostJsonTest, WritesALinePerPhaseAndPerReport) {
  Capture out;
  Capture err;
  FakeClock clock;
  // The pass count given here already shows in the load line, which is written before the first
  // SetPass. The host holds a pointer to the clock, so the clock is declared first and outlives
  // it.
  TerminalHost host(out.file(), err.file(), {.progressJson = true, .passes = 2, .clock = &clock});
  host.ReportPhase(ProgressPhase::kLoad);
  clock.Advance(250);
  host.SetProgressPosition(0);
  host.SetEtaText("ETA: (calculating)");
  host.AppendLog("Computing spherical harmonic coefficients...\r\n");
  // Pass 0 is reported as the direct phase and later passes as bounces. The counts are still zero,
  // and the clock has moved 250 ms, hence 0.25.
  host.SetPass(0, 2);
  clock.Advance(1000);
  // The line's elapsed time comes from the clock, 250 + 1000 ms = 1.25, and not from the 0.9
  // passed here. 3 of 12 gives 25 percent.
  host.SetProgressCounts(3, 12, 0.9, 7);
  host.SetProgressPosition(25);
  host.SetEtaText("ETA: 0 hours, 0 minutes, 7 seconds.\n");
  // The new phase gets a line at once, which repeats the last counts and estimate (3 of 12, 7
  // seconds) until the next report replaces them.
  host.SetPass(1, 2);
  host.AppendLog("Computing bounce 1 of 2...\r\n");
  clock.Advance(1000);
  // The negative estimate is written as 0, so a reader of the lines never sees -1.
  host.SetProgressCounts(12, 12, 2.0, -1);  // an estimate that ran past its end
  host.SetProgressPosition(100);
  // Saving has no estimate, so eta turns to null although the counts stay at 12 of 12; the final
  // done line then has 0.
  host.SetSaving();
  host.AppendLog("Saving results to file(s)...\r\n");
  host.SetProgressPosition(100);
  host.SetEtaText("");
  host.Finish();
  host.ReportPhase(ProgressPhase::kDone);

  EXPECT_EQ(out.text(),
            "Computing spherical harmonic coefficients...\nComputing bounce 1 of 2...\n"
            "Saving results to file(s)...\n");
  const std::string head = R"({"phase":")";
  // The whole list is compared, so an extra line, such as one for a SetProgressPosition call,
  // fails the test just as a missing one does.
  EXPECT_EQ(Lines(err.text()),
            (std::vector<std::string>{
                head + R"(load","pass":0,"passes":2,"done":0,"total":0,"percent":0,)"
                       R"("elapsed":0.0,"eta":null})",
                head + R"(direct","pass":0,"passes":2,"done":0,"total":0,"percent":0,)"
                       R"("elapsed":0.25,"eta":null})",
                head + R"(direct","pass":0,"passes":2,"done":3,"total":12,"percent":25,)"
                       R"("elapsed":1.25,"eta":7})",
                head + R"(bounce","pass":1,"passes":2,"done":3,"total":12,"percent":25,)"
                       R"("elapsed":1.25,"eta":7})",
                head + R"(bounce","pass":1,"passes":2,"done":12,"total":12,"percent":100,)"
                       R"("elapsed":2.25,"eta":0})",
                head + R"(save","pass":1,"passes":2,"done":12,"total":12,"percent":100,)"
                       R"("elapsed":2.25,"eta":null})",
                head + R"(done","pass":1,"passes":2,"done":12,"total":12,"percent":100,)"
                       R"("elapsed":2.25,"eta":0})",
            }));
}

// A run that ends early keeps its counts and has no estimate; even with the bar asked for, the
// JSON lines are all there is on err.
TEST(TerminalHostJsonTest, EndsWithTheOutcomeAndNeverDrawsTheBar) {
  for (const ProgressPhase end : {ProgressPhase::kCancelled, ProgressPhase::kFailed}) {
    SCOPED_TRACE(ProgressPhaseName(end));
    Capture out;
    Capture err;
    FakeClock clock;
    TerminalHost host(out.file(), err.file(),
                      {.progressBar = true, .progressJson = true, .clock = &clock});
    host.SetPass(0, 1);
    host.SetProgressCounts(5, 40, 1.0, 30);
    host.SetProgressPosition(12);
    host.SetEtaText("ETA: 0 hours, 0 minutes, 30 seconds.\n");
    host.SetEtaText("");
    host.Finish();
    host.ReportPhase(end);
    const std::vector<std::string> lines = Lines(err.text());
    // One line each comes from SetPass, SetProgressCounts and ReportPhase. The check must stop the
    // test on failure, because lines.back() needs a line to be there.
    ASSERT_EQ(lines.size(), 3u) << err.text();
    const nlohmann::json last = nlohmann::json::parse(lines.back());
    EXPECT_EQ(last["phase"], ProgressPhaseName(end));
    EXPECT_EQ(last["done"], 5);
    EXPECT_EQ(last["total"], 40);
    // 5 of 40 is 12.5 percent, which is expected as 12, the same as the position set above.
    EXPECT_EQ(last["percent"], 12);
    // The estimate of 30 seconds given earlier must not be carried into the last line.
    EXPECT_TRUE(last["eta"].is_null());
    // Each drawing of the bar starts with a carriage return, so finding none shows that it was not
    // drawn.
    EXPECT_EQ(err.text().find('\r'), std::string::npos);
  }
}

// Reports from several threads at once, with log lines in between: every line stays whole.
TEST(TerminalHostJsonTest, LinesFromSeveralThreadsStayWhole) {
  Capture out;
  Capture err;
  TerminalHost host(out.file(), err.file(), {.progressJson = true});
  constexpr int kThreads = 4;
  constexpr int kReports = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The host is shared by reference and must outlive the threads, which the joins below ensure;
    // t is copied because the loop goes on changing it.
    threads.emplace_back([&host, t] {
      for (int i = 1; i <= kReports; ++i) {
        host.SetProgressCounts(static_cast<std::uint32_t>(i), kReports, 0.0, t);
        host.SetProgressPosition(i % 100);
        host.SetEtaText("ETA: 0 hours, 0 minutes, 1 seconds.\n");
      }
    });
  }
  for (int i = 0; i < kReports; ++i) host.AppendLog("Computing bounce 1 of 1...\r\n");
  // The captured text may be read only after the joins, when nothing writes to the streams any
  // more.
  for (std::thread& thread : threads) thread.join();

  for (const std::string& line : Lines(err.text())) {
    // With exceptions turned off, a line broken by another thread comes back as a discarded value,
    // and the message can then show it.
    const nlohmann::json parsed = nlohmann::json::parse(line, nullptr, false);
    ASSERT_FALSE(parsed.is_discarded()) << line;
    EXPECT_EQ(parsed.size(), 8u) << line;
  }
  // The threads make 4 x 200 = 800 reports, but only 200 lines are asked for, so the test does not
  // insist on one line per report.
  EXPECT_GE(Lines(err.text()).size(), std::size_t{kReports});
  for (const std::string& line : Lines(out.text())) EXPECT_EQ(line, "Computing bounce 1 of 1...");
}

}  // namespace
}  // namespace vellordin
