#pragma once

#include <stop_token>
#include <string>

#include "engine/progress.h"
#include "output/coefficient_formats.h"
#include "engine/sample_set.h"
#include "scene/scene.h"

namespace vellordin {

// What a front end offers the compute task. Each call is synchronous: it returns once the
// host has applied it. Calls come from the task's thread.
class ComputeHost : public ProgressSink {
 public:
  // text carries its own line end (CR LF).
  virtual void AppendLog(const std::string& text) = 0;
  virtual bool IsFastModeChecked() = 0;
  // Read with the fast mode, and only when it is off: every mesh shadows itself too.
  virtual bool IsSelfShadowChecked() { return false; }
};

struct ComputeOptions {
  unsigned threads = 0;  // 0 = every hardware thread
  std::stop_token stop;  // a stop request cancels the run between vertices
  OutputOptions output;  // what each mesh's coefficient file holds, and in which format
  int samples = kDefaultSamples;  // directions per record: k x k, k from 10 to 200
  // For the files that describe the bake: the scene file as the user named it, and whether the
  // generator was seeded from the clock (then the seed is logged, so the bake can be repeated).
  std::string sceneFile;
  bool seedFromClock = false;
  std::string gltfPath;      // empty: no glTF file
  std::string manifestPath;  // empty: no manifest
};

enum class ComputeOutcome { kNoScene, kComplete, kFailed, kCancelled };

// One computation over scene (null when none is loaded): projects with the process-wide
// generator and sample set, then writes every mesh's coefficient file. Runs on the caller's
// thread; hosts start it on a thread of their own.
ComputeOutcome ComputeThread(ComputeHost& host, Scene* scene, const ComputeOptions& options);

}  // namespace vellordin
