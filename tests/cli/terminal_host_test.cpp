// What the baker's host puts on standard output and on the terminal's progress line.
#include "cli/terminal_host.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include <cstdlib>
#include <string>

#include "captured_file.h"

namespace vellordin {
namespace {

using testing::Capture;

// Only the last line end is removed; one inside the text stays but loses its carriage return, as
// "one\r\ntwo\r\n" shows.
TEST(StripLineEndTest, TurnsTaskLinesIntoPlainLines) {
  EXPECT_EQ(StripLineEnd("Task complete.\r\n"), "Task complete.");
  EXPECT_EQ(StripLineEnd("ETA: 0 hours, 1 minutes, 5 seconds.\n"),
            "ETA: 0 hours, 1 minutes, 5 seconds.");
  EXPECT_EQ(StripLineEnd("one\r\ntwo\r\n"), "one\ntwo");
  EXPECT_EQ(StripLineEnd(""), "");
}

// The bar is 30 cells wide, so 50 percent fills 15. The number is padded to three places, which
// keeps the ETA in the same column, and an empty ETA leaves no trailing blanks.
TEST(FormatProgressBarTest, ShowsPercentAndEta) {
  EXPECT_EQ(FormatProgressBar(0, "ETA: (calculating)"),
            "[..............................]   0%  ETA: (calculating)");
  EXPECT_EQ(FormatProgressBar(50, "ETA: 0 hours, 0 minutes, 7 seconds."),
            "[###############...............]  50%  ETA: 0 hours, 0 minutes, 7 seconds.");
  EXPECT_EQ(FormatProgressBar(100, ""), "[##############################] 100%");
}

TEST(TerminalHostTest, LogLinesGoToOutputWithPlainLineEnds) {
  Capture out;
  Capture err;
  // Going by the results in these tests, the three flags switch on the log lines, the progress bar
  // and fast mode. With the second one off, positions and ETA texts leave no trace on err.
  TerminalHost host(out.file(), err.file(), {true, false, true});
  host.SetProgressPosition(0);
  host.SetEtaText("ETA: (calculating)");
  host.AppendLog("Computing spherical harmonic coefficients...\r\n");
  host.AppendLog("Task complete.\r\n");
  host.Finish();
  EXPECT_EQ(out.text(), "Computing spherical harmonic coefficients...\nTask complete.\n");
  EXPECT_EQ(err.text(), "");
}

TEST(TerminalHostTest, QuietShowsNothing) {
  Capture out;
  Capture err;
  TerminalHost host(out.file(), err.file(), {false, false, true});
  host.SetProgressPosition(40);
  host.AppendLog("Task complete.\r\n");
  EXPECT_EQ(out.text(), "");
  EXPECT_EQ(err.text(), "");
}

TEST(TerminalHostTest, ProgressBarIsRedrawnInPlaceAndMakesWayForLogLines) {
  Capture out;
  Capture err;
  TerminalHost host(out.file(), err.file(), {true, true, true});
  host.SetProgressPosition(7);
  // The line end given here must not reach the terminal: a newline would move the cursor down, and
  // the next carriage return could no longer return to the bar's line.
  host.SetEtaText("ETA: 0 hours, 2 minutes, 3 seconds.\n");
  host.AppendLog("Saving results to file(s)...\r\n");
  host.Finish();
  EXPECT_EQ(out.text(), "Saving results to file(s)...\n");
  // Drawn at 7 %, redrawn with the ETA, cleared for the log line, redrawn, cleared at the end.
  const std::string erase = "\x1b[K";
  const std::string eta = "ETA: 0 hours, 2 minutes, 3 seconds.";
  std::string expected;
  for (const std::string& piece :
       {std::string("\r"), FormatProgressBar(7, ""), erase, std::string("\r"),
        FormatProgressBar(7, eta), erase, std::string("\r"), erase, std::string("\r"),
        FormatProgressBar(7, eta), erase, std::string("\r"), erase}) {
    expected += piece;
  }
  EXPECT_EQ(err.text(), expected);
  EXPECT_EQ(err.text().find('\n'), std::string::npos);
}

TEST(TerminalHostTest, FastModeFollowsTheSettings) {
  Capture out;
  Capture err;
  EXPECT_TRUE(TerminalHost(out.file(), err.file(), {true, false, true}).IsFastModeChecked());
  EXPECT_FALSE(TerminalHost(out.file(), err.file(), {true, false, false}).IsFastModeChecked());
}

}  // namespace
}  // namespace vellordin
