#pragma once

#include <stop_token>
#include <string>

#include "engine/progress.h"
#include "scene/scene.h"

namespace vellordin {

// What a front end offers the compute task. Each call is synchronous: it returns once the
// host has applied it. Calls come from the task's thread.
class ComputeHost : public ProgressSink {
 public:
  // text carries its own line end (CR LF).
  virtual void AppendLog(const std::string& text) = 0;
  virtual bool IsFastModeChecked() = 0;
};

struct ComputeOptions {
  unsigned threads = 0;  // 0 = every hardware thread
  std::stop_token stop;  // a stop request cancels the run between vertices
};

enum class ComputeOutcome { kNoScene, kComplete, kFailed, kCancelled };

// One computation over scene (null when none is loaded): projects with the process-wide
// generator and sample set, then writes every mesh's coefficient file. Runs on the caller's
// thread; hosts start it on a thread of their own.
ComputeOutcome ComputeThread(ComputeHost& host, Scene* scene, const ComputeOptions& options);

}  // namespace vellordin
