// The baker's interrupt policy, driven in this process: the signals go to the test itself,
// and the "end the process" step is replaced by one that records which signal asked for it.
#include "cli/signal_watcher.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <stop_token>

namespace vellordin {
namespace {

std::atomic<int> g_endedBy{0};

void RecordEnd(int signal) {
  g_endedBy.store(signal);
  g_endedBy.notify_all();
}

int WaitForEnd() {
  g_endedBy.wait(0);
  return g_endedBy.exchange(0);
}

// Waits until the watcher's stop request has been made.
void WaitForStop(std::stop_token token) {
  std::atomic<bool> stopped{false};
  std::stop_callback onStop(token, [&] {
    stopped.store(true);
    stopped.notify_all();
  });
  stopped.wait(false);
}

constexpr int kSignals[] = {SIGINT, SIGTERM};

TEST(SignalWatcherTest, BeforeTheRunMayBeCancelledTheFirstSignalEndsIt) {
  for (const int signal : kSignals) {
    SCOPED_TRACE(signal);
    SignalWatcher watcher(&RecordEnd);
    ASSERT_EQ(kill(getpid(), signal), 0);
    EXPECT_EQ(WaitForEnd(), signal);
    EXPECT_FALSE(watcher.token().stop_requested());
  }
}

TEST(SignalWatcherTest, OnceItMayBeCancelledTheFirstSignalStopsItAndTheSecondEndsIt) {
  for (const int first : kSignals) {
    for (const int second : kSignals) {
      SCOPED_TRACE(::testing::Message() << first << " then " << second);
      SignalWatcher watcher(&RecordEnd);
      watcher.AllowCancel();
      ASSERT_EQ(kill(getpid(), first), 0);
      WaitForStop(watcher.token());
      EXPECT_EQ(watcher.caught(), first);
      EXPECT_EQ(g_endedBy.load(), 0) << "the first signal ended the run";
      ASSERT_EQ(kill(getpid(), second), 0);
      EXPECT_EQ(WaitForEnd(), second);
      EXPECT_EQ(watcher.caught(), first);
    }
  }
}

TEST(SignalWatcherTest, WithoutASignalNothingHappens) {
  SignalWatcher watcher(&RecordEnd);
  watcher.AllowCancel();
  EXPECT_FALSE(watcher.token().stop_requested());
  EXPECT_EQ(watcher.caught(), 0);
  EXPECT_EQ(g_endedBy.load(), 0);
}

}  // namespace
}  // namespace vellordin
