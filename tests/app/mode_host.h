#pragma once

#include <string>

#include "app/compute_task.h"

namespace vellordin::testing {

// A host that answers the mode questions as set and keeps the log: for the tasks' tests, which
// look at what a run logged and wrote, not at its progress.
class ModeHost : public ComputeHost {
 public:
  ModeHost(bool fast, bool selfShadow) : fast_(fast), selfShadow_(selfShadow) {}
  void SetProgressPosition(int) override {}
  void SetEtaText(const std::string&) override {}
  void AppendLog(const std::string& text) override { log += text; }
  bool IsFastModeChecked() override { return fast_; }
  bool IsSelfShadowChecked() override { return selfShadow_; }
  std::string log;

 private:
  bool fast_;
  bool selfShadow_;
};

}  // namespace vellordin::testing
