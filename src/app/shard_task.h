#pragma once

// A bake spread over processes: each process computes a share of one pass and writes it to a
// shard file (ComputeShard); a merge assembles the shards of a pass (MergeShards), into the
// usual outputs after the last pass and into a merged pass file before it, which the next
// round of shards reads. The result is the single-process bake's, bit for bit: every record is
// computed by the same code from the same samples, whichever process computes it.
#include <cstdint>
#include <string>
#include <vector>

#include "app/compute_task.h"
#include "scene/scene.h"

namespace vellordin {

struct ShardJob {
  std::uint32_t shard = 0;   // 0-based
  std::uint32_t shards = 1;  // 1 or more
  int pass = 0;              // 0: the direct pass; b: bounce b, from previousFile
  std::string previousFile;  // with pass b > 0: the merged pass b - 1
  std::string outFile;
};

// Computes the job's share of its pass over the sample set of options.seed (every shard of a
// bake must be seeded alike), and writes it to job.outFile. Logs and
// reports progress like ComputeThread; kFailed with "Task failed - <reason>" when the previous
// pass's file cannot be read or belongs to another bake.
ComputeOutcome ComputeShard(ComputeHost& host, Scene* scene, const ComputeOptions& options,
                            const ShardJob& job);

// Reads the shard files of one pass, checks that they belong to this bake (settings, seed,
// scene fingerprint and record counts as this process would compute them) and that they
// cover every record exactly once, then either writes the bake's outputs (the last pass) or
// the merged pass to passOut (an earlier one; empty: "<scene file>.pass-<P>.merged"). Writes
// nothing when any check fails.
ComputeOutcome MergeShards(ComputeHost& host, Scene* scene, const ComputeOptions& options,
                           const std::vector<std::string>& files, const std::string& passOut);

}  // namespace vellordin
