#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>

#include "app/compute_task.h"
#include "engine/progress.h"

namespace vellordin {

// The stages of a bake as --progress=json names them.
enum class ProgressPhase { kLoad, kDirect, kBounce, kSave, kDone, kCancelled, kFailed };

// "load", "direct", "bounce", "save", "done", "cancelled" or "failed".
const char* ProgressPhaseName(ProgressPhase phase);

// One line of --progress=json: where the bake is, and how far along.
struct ProgressLine {
  ProgressPhase phase = ProgressPhase::kLoad;
  int pass = 0;    // 0 the direct pass, b bounce b
  int passes = 1;  // 1 + bounces
  // Vertex records, every pass as one bar, as the progress estimate counts them; total is 0
  // until the projection has reported for the first time.
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  int percent = 0;
  double elapsedSeconds = 0.0;    // since the baker started
  std::optional<int> etaSeconds;  // none while unknown
};

// The line as one JSON object, keys in the order of ProgressLine, without a line end; elapsed
// in whole milliseconds.
std::string FormatProgressJson(const ProgressLine& line);

// The compute task's host on a terminal. Log lines go to out, one per line with the
// platform's line end, and are flushed at once so that pipelines see them as they happen.
// The progress bar goes to err, redrawn in place, and only when asked for (the caller shows
// it only when err is a terminal). The JSON progress lines take the bar's place on err, each
// whole and flushed at once, whatever err is.
//
// Progress may come from the engine's worker threads (one at a time) while other calls come
// from the task's thread and the caller's: every call holds the host's lock for its output, so
// a bar, a log line and a JSON line never run into one another.
class TerminalHost : public ComputeHost {
 public:
  struct Settings {
    bool logLines = true;
    bool progressBar = false;
    bool fast = true;
    bool selfShadow = false;
    bool progressJson = false;
    int passes = 1;  // 1 + bounces: the JSON lines' passes until the projection says
    const ProgressClock* clock = nullptr;  // for the JSON lines' elapsed; null: the steady clock
  };

  TerminalHost(std::FILE* out, std::FILE* err, Settings settings);

  void SetProgressPosition(int percent) override;
  void SetEtaText(const std::string& text) override;
  void SetProgressCounts(std::uint64_t done, std::uint64_t total, double elapsedSeconds,
                         int etaSeconds) override;
  void AppendLog(const std::string& text) override;
  bool IsFastModeChecked() override { return settings_.fast; }
  bool IsSelfShadowChecked() override { return settings_.selfShadow; }
  void SetPass(int pass, int passes) override;
  void SetSaving() override;

  // A stage the task does not report itself: the load before it, and how the bake ended
  // (kDone, kCancelled, kFailed). Writes a JSON line when they are asked for.
  void ReportPhase(ProgressPhase phase);

  // Takes the progress bar off the screen; call when the task has ended.
  void Finish();

 private:
  void DrawBar();
  void ClearBar();
  void WriteJsonLine();

  std::mutex mutex_;
  std::FILE* out_;
  std::FILE* err_;
  Settings settings_;
  const ProgressClock& clock_;
  std::int64_t start_;
  std::string eta_;
  bool barShown_ = false;
  ProgressLine line_;  // the bar's percent too
  bool countsPending_ = false;  // a report's counts, to be written with its position
};

// The text of the progress bar line (no carriage return, no line end).
std::string FormatProgressBar(int percent, const std::string& eta);

// Turns the task's CR LF line ends into the platform's and drops a trailing one, so that
// "Task complete.\r\n" becomes "Task complete.".
std::string StripLineEnd(std::string text);

}  // namespace vellordin
