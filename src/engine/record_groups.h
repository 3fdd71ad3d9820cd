#pragma once

#include <cstdint>
#include <vector>

#include "scene/scene.h"

namespace vellordin {

// One unit of work: a record of a mesh and the later records of the same mesh with the same
// position and normal bits, which receive a copy of its coefficients.
struct RecordGroup {
  std::uint32_t mesh;
  std::uint32_t leader;
  std::uint32_t copiesBegin;
  std::uint32_t copiesEnd;
};

// Groups of identical records in record order, and their copies: groups[g] is computed once,
// and copies[copiesBegin, copiesEnd) receive its coefficients. Records are identical when
// position and normal agree bit for bit, which makes their coefficients identical too.
void GroupRecords(const Scene& scene, std::vector<RecordGroup>& groups,
                  std::vector<std::uint32_t>& copies);

// GroupRecords's result, held together where it is kept for later calls on the same scene.
struct RecordGrouping {
  std::vector<RecordGroup> groups;
  std::vector<std::uint32_t> copies;
  std::vector<std::uint32_t> recordCounts;  // by mesh: the scene it was made for
};

// Groups are shared out among the shards of a bake in runs of this many, in turn: neighbouring
// records cost about the same, so each shard gets an even share of the work, and a run keeps
// the neighbourhood that the workers' memory of recent blockers relies on.
inline constexpr std::uint32_t kShareRun = 64;

// Whether group g is computed by shard `shard` (0-based) of `shards`.
inline bool InShare(std::uint32_t g, std::uint32_t shard, std::uint32_t shards) {
  return shards <= 1 || (g / kShareRun) % shards == shard;
}

}  // namespace vellordin
