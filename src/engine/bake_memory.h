#pragma once

// What a bake holds at its peak, predicted from the scene and the options before anything is
// allocated, so that a bake that cannot fit the memory budget is refused with both numbers
// instead of being killed by the kernel half-way, and so that the stores that only save time
// (the direct pass's blockers, the bounce passes' kept hits) give way to tracing again when
// they would not fit. The figures are upper estimates of the engine's own arrays plus the
// scene's records; allocator overhead and the rest of the process are what the budget's share
// of physical memory leaves room for.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "engine/projection_options.h"
#include "scene/scene.h"

namespace vellordin {

// A bake whose records alone do not fit the budget; what() says both numbers.
class MemoryBudgetError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct BakeMemory {
  // What the run needs whichever path it takes: the scene's records, the groups, the sample
  // table, the hierarchies, each thread's scratch, the passes' values and a shard's masks.
  std::uint64_t records = 0;
  // The direct pass's blockers for the bounce passes of a whole bake: the blocking mesh of
  // every sample of every group (a byte each), or blocked or not (a bit each); 0 when no bounce
  // pass reads them.
  std::uint64_t blockerMeshes = 0;
  std::uint64_t blockerBits = 0;
};

// The prediction for a run of `groups` groups of identical records (a shard's share already
// taken) over scene on `threads` threads.
BakeMemory PredictBakeMemory(const Scene& scene, std::uint64_t groups,
                             const ProjectionOptions& options, unsigned threads);

// The bytes of `hits` kept hits of `groups` groups.
std::uint64_t KeptHitBytes(std::uint64_t hits, std::uint64_t groups);

// The byte count of one kept hit, and of a group's bookkeeping (its first hit and its count).
inline constexpr std::uint64_t kKeptHitBytes = 32;
inline constexpr std::uint64_t kKeptHitGroupBytes = 12;

// Why a store is not kept, for the log line of a fallback: "5.0 GiB, which would bring the bake
// to 5.3 GiB, over its memory budget of 4.0 GiB".
std::string ExceedsBudget(std::uint64_t store, std::uint64_t total, std::uint64_t budget);

// What a texel bake holds for `texels` texels (over every mesh baked per texel) however few of
// them its texture coordinates cover: the layout's claims and mask, the written textures'
// floats (`channels` x `coefficients` a texel) and masks, and the dilation's bookkeeping.
std::uint64_t TexelTextureBytes(std::uint64_t texels, std::uint64_t channels,
                                std::uint64_t coefficients);

// What `points` laid-out texels add once they are records: each point, its record, its frame
// and its texel index.
std::uint64_t TexelRecordBytes(std::uint64_t points);

// Refusal of a texel bake that cannot fit: "the texel bake needs 70 GiB of memory for its
// 1073741824 texels, more than its memory budget of 4.0 GiB".
std::string TexelsExceedBudget(std::uint64_t bytes, std::uint64_t texels, std::uint64_t budget);

// Refusal of a bake whose records alone need more than the budget: "the bake needs 12 GiB of
// memory for its 50000000 records, more than its memory budget of 4.0 GiB".
std::string RecordsExceedBudget(std::uint64_t bytes, std::uint64_t records, std::uint64_t budget);

}  // namespace vellordin
