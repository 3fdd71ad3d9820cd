#pragma once

// What the passes of one ProjectTransferFast call share once its set-up is done: the scene and
// the groups this call computes, the samples, the hierarchies, the options, the pool's size,
// the progress, and the memory the run planned for. Each pass (direct_pass.h, bounce_pass.h,
// shard_bounce_pass.h) reads it; none outlives the call.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/bake_memory.h"
#include "engine/occluders.h"
#include "engine/parallel_progress.h"
#include "engine/projection_options.h"
#include "engine/record_groups.h"
#include "engine/sample_table.h"
#include "scene/scene.h"

namespace vellordin {

// Groups of records handed to a worker at a time in shadowed mode: neighbouring vertices in a
// row, so that each thread's memory of recent blockers stays useful (4 at a time cost a seventh
// more time on two threads), and still small enough for prompt progress, cancellation and an
// even end. Fast mode takes kFastBatch at a time, the batch its accumulation works on.
inline constexpr std::uint32_t kGroupsPerGrab = 64;

struct ProjectionRun {
  Scene& scene;
  const HoistedSamples& table;
  const std::vector<RecordGroup>& groups;  // a shard's own only
  const std::vector<std::uint32_t>& copies;
  const Occluders& occluders;  // none in fast mode
  const ProjectionOptions& options;
  unsigned threads = 1;
  ParallelProgress& progress;
  BakeMemory memory;
  std::uint64_t budget = 0;
  int bounces = 0;  // none in fast mode

  // A line for the log, when the budget made the run trace again instead of keeping a store.
  void Log(const std::string& line) const {
    if (options.onLog) options.onLog(line);
  }
};

}  // namespace vellordin
