#pragma once

#include <cstdio>
#include <string>

#include "app/compute_task.h"

namespace vellordin {

// The compute task's host on a terminal. Log lines go to out, one per line with the
// platform's line end, and are flushed at once so that pipelines see them as they happen.
// The progress bar goes to err, redrawn in place, and only when asked for (the caller shows
// it only when err is a terminal).
class TerminalHost : public ComputeHost {
 public:
  struct Settings {
    bool logLines = true;
    bool progressBar = false;
    bool fast = true;
    bool selfShadow = false;
  };

  TerminalHost(std::FILE* out, std::FILE* err, Settings settings);

  void SetProgressPosition(int percent) override;
  void SetEtaText(const std::string& text) override;
  void AppendLog(const std::string& text) override;
  bool IsFastModeChecked() override { return settings_.fast; }
  bool IsSelfShadowChecked() override { return settings_.selfShadow; }

  // Takes the progress bar off the screen; call when the task has ended.
  void Finish();

 private:
  void DrawBar();
  void ClearBar();

  std::FILE* out_;
  std::FILE* err_;
  Settings settings_;
  int percent_ = 0;
  std::string eta_;
  bool barShown_ = false;
};

// The text of the progress bar line (no carriage return, no line end).
std::string FormatProgressBar(int percent, const std::string& eta);

// Turns the task's CR LF line ends into the platform's and drops a trailing one, so that
// "Task complete.\r\n" becomes "Task complete.".
std::string StripLineEnd(std::string text);

}  // namespace vellordin
